// Finding the PCI bridge right above a controller in the controller's device path.
#include "nvme_feature_policy/drive_selection.h"
#include "platform/unaligned.h"
#include "uefi/device_path_nodes.h"

namespace {

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) { return ReadUnaligned16(Node->Length); }

bool IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// A PCI node long enough to hold its function and device bytes.
const PCI_DEVICE_PATH* AsPciNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (Node->Type != HARDWARE_DEVICE_PATH || Node->SubType != HW_PCI_DP) return nullptr;
  if (NodeLength(Node) < sizeof(PCI_DEVICE_PATH)) return nullptr;
  return reinterpret_cast<const PCI_DEVICE_PATH*>(Node);
}

}  // namespace

EFI_STATUS FindParentPciNode(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINT8* ParentDevice, UINT8* ParentFunction,
                             UINTN ControllerDevice, UINTN ControllerFunction) {
  if (DevicePath == nullptr || ParentDevice == nullptr || ParentFunction == nullptr) return EFI_INVALID_PARAMETER;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = DevicePath;;) {
    // A path that is only its end node, or a node too short to step over (it would never
    // advance, or step into its own header): the walk ends here.
    if (IsEndOfPath(node) || NodeLength(node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return EFI_NOT_FOUND;
    const auto* next =
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) + NodeLength(node));
    if (IsEndOfPath(next)) return EFI_NOT_FOUND;
    const PCI_DEVICE_PATH* parent = AsPciNode(node);
    const PCI_DEVICE_PATH* child = AsPciNode(next);
    if (parent != nullptr && child != nullptr && child->Device == ControllerDevice &&
        child->Function == ControllerFunction) {
      *ParentDevice = parent->Device;
      *ParentFunction = parent->Function;
      return EFI_SUCCESS;
    }
    node = next;
  }
}
