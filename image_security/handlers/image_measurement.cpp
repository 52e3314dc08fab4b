#include "image_security/guid_arg.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_origin.h"
#include "image_security/image_security_state.h"
#include "image_security/path_nodes.h"
#include "image_security/pcd_tokens.h"
#include "image_security/verify/pe_image_context.h"
#include "support/device_path/device_path.h"
#include "support/pcd/pcd_service_get.h"
#include "support/primitives/memory.h"
#include "support/services/service_globals.h"
#include "uefi/pe_coff.h"
#include "uefi/protocols/block_io.h"
#include "uefi/protocols/image_measure.h"
#include "uefi/protocols/tcg.h"
#include "uefi/status.h"

namespace {

// Located on first use; while it cannot be located, every request tries again.
ImageMeasureProtocol* ImageMeasureGet() {
  if (gImageSecurity.ImageMeasure == nullptr) {
    void* interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(GuidArg(ImageMeasureProtocolGuid), nullptr, &interface))) return nullptr;
    gImageSecurity.ImageMeasure = static_cast<ImageMeasureProtocol*>(interface);
  }
  return gImageSecurity.ImageMeasure;
}

// The image's link-time base and subsystem; fields the header check does not reach stay 0.
void ReadImageInfo(PeImageContext* Context, void* FileBuffer, UINTN FileSize) {
  MemZero(Context, sizeof *Context);
  Context->ReadImage = ReadImageBounded;
  Context->ReadHandle = FileBuffer;
  gImageSecurity.VerifyState.ImageByteSize = FileSize;
  (void)GetPeImageInfo(Context);  // an image that cannot be parsed is measured all the same
}

// The partition table is measured with a TPM 1.2 protocol present, or when the platform asks
// for it without one.
bool PartitionTableWanted() {
  void* tcg = nullptr;
  const bool tcgPresent = !EFI_ERROR(gBS->LocateProtocol(GuidArg(EFI_TCG_PROTOCOL_GUID), nullptr, &tcg));
  PCD_SERVICE_PROTOCOL* pcd = PcdServiceGet();
  const bool asked = pcd != nullptr && pcd->GetBool(PcdMeasurePartitionTableWithoutTcg) != FALSE;
  return tcgPresent || asked;
}

// Cuts the image's path at each partition node in turn, until the part before one names a
// block device whose partition table the service measures.
void MeasurePartitionTable(ImageMeasureProtocol* Measure, const EFI_DEVICE_PATH_PROTOCOL* ImagePath) {
  EFI_DEVICE_PATH_PROTOCOL* disk = DevPathDuplicate(ImagePath);
  if (disk == nullptr) return;
  for (EFI_DEVICE_PATH_PROTOCOL* node = disk; !DevPathIsEndOfPath(node);
       node = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevPathNextNode(node))) {
    if (!NodeIs(node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) continue;
    // The path now ends at the partition and names the whole disk; the node keeps its Length.
    node->Type = END_DEVICE_PATH_TYPE;
    node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    EFI_DEVICE_PATH_PROTOCOL* rest = disk;
    EFI_HANDLE device = nullptr;
    if (!EFI_ERROR(gBS->LocateDevicePath(GuidArg(EFI_BLOCK_IO_PROTOCOL_GUID), &rest, &device)) &&
        !EFI_ERROR(Measure->MeasurePartitionTable(disk))) {
      break;
    }
    node->Type = MEDIA_DEVICE_PATH;
    node->SubType = MEDIA_HARDDRIVE_DP;
  }
  (void)gBS->FreePool(disk);
}

// Firmware images are measured only as applications, and without their path.
void MeasureFirmwareImage(ImageMeasureProtocol* Measure, void* FileBuffer, UINTN FileSize,
                          const PeImageContext& Context) {
  if (Context.SubsystemType != IMAGE_SUBSYSTEM_EFI_APPLICATION) return;
  (void)Measure->MeasureImage(0, FileBuffer, FileSize, Context.PreferredBase, IMAGE_SUBSYSTEM_EFI_APPLICATION, 0,
                              nullptr);  // the service's status is not relied on
}

void MeasureOtherImage(ImageMeasureProtocol* Measure, const EFI_DEVICE_PATH_PROTOCOL* File, void* FileBuffer,
                       UINTN FileSize, const PeImageContext& Context) {
  EFI_DEVICE_PATH_PROTOCOL* path = DevPathDuplicate(File);  // null for a null or malformed path
  if (FileBuffer != nullptr) {
    if (PartitionTableWanted()) MeasurePartitionTable(Measure, path);
    (void)Measure->MeasureImage(0, FileBuffer, FileSize, Context.PreferredBase, Context.SubsystemType, 0,
                                path);  // the service's status is not relied on
  }
  if (path != nullptr) (void)gBS->FreePool(path);
}

}  // namespace

EFI_STATUS ImageMeasurementHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File, void* FileBuffer,
                                   UINTN FileSize, BOOLEAN BootPolicy) {
  ImageMeasureProtocol* measure = ImageMeasureGet();
  if (measure == nullptr) return EFI_SUCCESS;  // images run unmeasured
  PeImageContext context;
  ReadImageInfo(&context, FileBuffer, FileSize);
  if (File != nullptr && ClassifyImageOrigin(File) == OriginFirmware) {
    MeasureFirmwareImage(measure, FileBuffer, FileSize, context);
  } else {
    MeasureOtherImage(measure, File, FileBuffer, FileSize, context);
  }
  return EFI_SUCCESS;
}
