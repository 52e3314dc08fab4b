/*
 * Finds the firmware volume handle whose device path ends in a volume node carrying a given GUID.
 * FindFvByName lists the handles and fetches each path, and PathNamesVolume judges it by its last
 * node. The first match in handle order wins.
 */
#include "image_security/guid_arg.h"
#include "image_security/path_nodes.h"
#include "image_security/trusted_firmware_volumes.h"
#include "support/services/guid_halves.h"
#include "support/services/service_globals.h"
#include "uefi/device_path_nodes.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/status.h"

namespace {

// The volume node that ends the first instance of Path names the volume.
bool PathNamesVolume(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_GUID* Name) {
  if (NodeEndsInstance(Path)) return false;  // a path of its end node alone names nothing
  const EFI_DEVICE_PATH_PROTOCOL* last = Path;
  // The variable last trails one node behind the walk: for a path of nodes A, B and an end node it
  // stops at B.
  for (const EFI_DEVICE_PATH_PROTOCOL* node = DevPathNextNode(Path); !NodeEndsInstance(node);
       node = DevPathNextNode(node)) {
    last = node;
  }
  // The order matters: type and length are checked before the GUID is read, so a short node is not
  // read past its end.
  return NodeIs(last, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP) &&
         DevPathNodeLength(last) >= sizeof(MEDIA_FW_VOL_DEVICE_PATH) &&
         GuidHalvesEqual(reinterpret_cast<const EFI_GUID*>(DevPathNodeData(last)), Name);
}

}  // namespace

EFI_HANDLE FindFvByName(const EFI_GUID* Name) {
  UINTN count = 0;
  EFI_HANDLE* volumes = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, GuidArg(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID), nullptr, &count,
                                        &volumes))) {
    return nullptr;
  }
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    void* path = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(volumes[i], GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &path)) || path == nullptr) {
      continue;  // a volume without a path cannot be named
    }
    if (PathNamesVolume(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path), Name)) found = volumes[i];
  }
  (void)gBS->FreePool(volumes);
  // The handle was copied out of the buffer, so it outlives the free; null means no volume
  // matched.
  return found;
}
