// A firmware volume laid out in memory as flash holds it: the volume header (FvLength, the
// block map, erase polarity 1), the extended header with the volume's name, then each file with
// its FFS header and sections (a driver or application: its PE32 image and its name in a user
// interface section; a raw file: its bytes), the rest erased. The memory is the volume's
// physical address; it does not move while the image lives.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "sim/machine/firmware_volume_spec.h"
#include "uefi/fv.h"

namespace sim {

class FirmwareVolumeImage {
 public:
  static constexpr UINT32 kBlockSize = 0x1000;

  struct Section {
    EFI_SECTION_TYPE type = 0;
    size_t offset = 0;      // of its header, from the volume's start
    size_t dataOffset = 0;  // of its data
    size_t dataSize = 0;
  };
  struct File {
    EFI_GUID name{};
    EFI_FV_FILETYPE type = 0;
    size_t offset = 0;          // of its FFS header
    size_t contentsOffset = 0;  // of what follows the header: the sections, or a raw file's bytes
    size_t contentsSize = 0;
    std::vector<Section> sections;
  };

  // Throws std::invalid_argument when the volume's given length is below the laid-out size, is not a
  // whole number of blocks or is above 1 GiB.
  explicit FirmwareVolumeImage(const FirmwareVolumeSpec& spec);

  EFI_PHYSICAL_ADDRESS Address() const { return reinterpret_cast<EFI_PHYSICAL_ADDRESS>(words_.data()); }
  std::span<const UINT8> Bytes() const { return {reinterpret_cast<const UINT8*>(words_.data()), length_}; }
  UINT64 Length() const { return length_; }  // FvLength
  UINT32 Attributes() const;                 // the header's EFI_FVB_ATTRIBUTES_2
  const std::vector<File>& Files() const { return files_; }
  const File* FindFile(const EFI_GUID& name) const;
  std::span<const UINT8> Contents(const File& file) const {
    return Bytes().subspan(file.contentsOffset, file.contentsSize);
  }
  std::span<const UINT8> Data(const Section& section) const {
    return Bytes().subspan(section.dataOffset, section.dataSize);
  }

 private:
  std::vector<UINT64> words_;  // 8-byte aligned, as flash volumes are
  size_t length_ = 0;
  std::vector<File> files_;
};

}  // namespace sim
