#include "image_security/origin_classifiers.h"

#include "image_security/path_nodes.h"
#include "image_security/trusted_fv_list.h"
#include "support/services/guid_halves.h"
#include "uefi/device_path_nodes.h"
#include "uefi/guids.h"
#include "uefi/protocols/block_io.h"
#include "uefi/protocols/block_io2.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/protocols/load_file.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/status.h"

namespace {

// The node behind Node, stepping past every firmware-volume node that follows, so that a chain
// of nested volumes counts as one. Null when the path ends first.
const EFI_DEVICE_PATH_PROTOCOL* SkipNestedVolumes(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const EFI_DEVICE_PATH_PROTOCOL* next = NodeAfter(Node);
  while (next != nullptr && NodeIs(next, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP)) next = NodeAfter(next);
  return next;
}

// The media a block device on the path describes; null when no such device gives one.
const EFI_BLOCK_IO_MEDIA* BlockIoMedia(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  PathLocation disk;
  if (EFI_ERROR(LocateOnPath(Path, EFI_BLOCK_IO_PROTOCOL_GUID, &disk)) || disk.Interface == nullptr) return nullptr;
  return static_cast<const EFI_BLOCK_IO_PROTOCOL*>(disk.Interface)->Media;
}

const EFI_BLOCK_IO_MEDIA* BlockIo2Media(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  PathLocation disk;
  if (EFI_ERROR(LocateOnPath(Path, EFI_BLOCK_IO2_PROTOCOL_GUID, &disk)) || disk.Interface == nullptr) return nullptr;
  return static_cast<const EFI_BLOCK_IO2_PROTOCOL*>(disk.Interface)->Media;
}

}  // namespace

ImageOrigin ClassifyFirmwareVolumeFile(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  PathLocation volume;
  if (EFI_ERROR(LocateOnPath(Path, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &volume))) return OriginUnclassified;
  // The volume's handle is the path up to the file, and the file ends the path.
  const EFI_DEVICE_PATH_PROTOCOL* file = SkipNestedVolumes(Node);
  if (file == nullptr || volume.Rest != file) return OriginUnclassified;
  if (!NodeIs(file, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) || !NodeIsEndOfPath(NodeAfter(file))) {
    return OriginUnclassified;
  }
  return IsTrustedFvListed(volume.Handle) ? OriginFirmware : OriginUnclassified;
}

ImageOrigin ClassifyOptionRom(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  PathLocation device;
  if (EFI_ERROR(LocateOnPath(Path, EFI_PCI_IO_PROTOCOL_GUID, &device)) || device.Interface == nullptr) {
    return OriginUnclassified;
  }
  // The ROM node follows the device and ends the path.
  if (device.Rest != Node || !NodeIsEndOfPath(NodeAfter(Node))) return OriginUnclassified;
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(device.Interface);
  UINT64 attributes = 0;
  if (EFI_ERROR(pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &attributes))) return OriginUnclassified;
  return (attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0 ? OriginFirmware : OriginOptionRom;
}

ImageOrigin ClassifyMemoryMappedImage(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  if (ImageOrigin rom = ClassifyOptionRom(Path, Node); rom != OriginUnclassified) return rom;
  return ClassifyFirmwareVolumeFile(Path, Node);
}

ImageOrigin ClassifyBlockMediaFile(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const EFI_BLOCK_IO_MEDIA* media = BlockIoMedia(Path);
  if (media == nullptr) media = BlockIo2Media(Path);
  if (media == nullptr) return OriginUnclassified;
  return media->RemovableMedia ? OriginRemovableMedia : OriginFixedMedia;
}

ImageOrigin ClassifyFirmwareLoadFile(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // Only a path that starts with the firmware's own vendor node, without vendor data.
  if (Node != Path || DevPathNodeLength(Node) != sizeof(VENDOR_DEVICE_PATH)) return OriginUnclassified;
  if (!GuidHalvesEqual(reinterpret_cast<const EFI_GUID*>(DevPathNodeData(Node)), &FwLoadFileVendorGuid)) {
    return OriginUnclassified;
  }
  PathLocation loader;
  if (EFI_ERROR(LocateOnPath(Path, EFI_LOAD_FILE_PROTOCOL_GUID, &loader))) return OriginUnclassified;
  const EFI_DEVICE_PATH_PROTOCOL* next = NodeAfter(Node);
  if (loader.Rest != next) return OriginUnclassified;
  // At most one firmware file behind the vendor node, then the end.
  if (NodeIs(next, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) next = NodeAfter(next);
  return NodeIsEndOfPath(next) ? OriginFirmware : OriginUnclassified;
}

ImageOrigin ClassifyNetworkImage(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return OriginRemovableMedia;
}
