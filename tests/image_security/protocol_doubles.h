// Test doubles of the outside protocols the driver asks: each is the protocol's interface
// record first, then what the test sets and what the double saw.
#pragma once
#include <string>
#include <vector>

#include "uefi/fv.h"
#include "uefi/protocols/block_io.h"
#include "uefi/protocols/block_io2.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/protocols/firmware_volume_block.h"
#include "uefi/protocols/image_measure.h"
#include "uefi/protocols/load_file.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/protocols/platform_image_check.h"
#include "uefi/status.h"

namespace image_security_test {

// Only present: the driver never calls into a firmware volume's file protocol or a load-file
// device.
struct Fv2Double {
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol{};
};
struct LoadFileDouble {
  EFI_LOAD_FILE_PROTOCOL protocol{};
};

struct PciIoDouble {
  EFI_PCI_IO_PROTOCOL protocol{};
  UINT64 attributes = 0;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION> operations;

  explicit PciIoDouble(UINT64 Attributes = 0) : attributes(Attributes) { protocol.Attributes = &Answer; }
  static EFI_STATUS EFIAPI Answer(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                  UINT64 Attributes, UINT64* Result) {
    auto* self = reinterpret_cast<PciIoDouble*>(This);
    self->operations.push_back(Operation);
    if (Attributes != 0 || Result == nullptr) return EFI_INVALID_PARAMETER;
    *Result = self->attributes;
    return self->status;
  }
};

struct BlockIoDouble {
  EFI_BLOCK_IO_PROTOCOL protocol{};
  EFI_BLOCK_IO_MEDIA media{};
  explicit BlockIoDouble(bool Removable) {
    media.RemovableMedia = Removable ? TRUE : FALSE;
    media.MediaPresent = TRUE;
    media.BlockSize = 512;
    protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
    protocol.Media = &media;
  }
};

struct BlockIo2Double {
  EFI_BLOCK_IO2_PROTOCOL protocol{};
  EFI_BLOCK_IO_MEDIA media{};
  explicit BlockIo2Double(bool Removable) {
    media.RemovableMedia = Removable ? TRUE : FALSE;
    media.MediaPresent = TRUE;
    media.BlockSize = 512;
    protocol.Media = &media;
  }
};

}  // namespace image_security_test
