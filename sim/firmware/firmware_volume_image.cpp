/*
 * Turns a volume's spec into the exact bytes of its flash image. The constructor appends each file
 * to one growing buffer, contents first and header after, because sizes, checksums and the choice
 * of header depend on the contents; the volume header comes last, once the length is settled. Only
 * offsets from the volume's start are recorded, since growth can move the buffer. At the end the
 * bytes are copied into words_, which nothing resizes afterwards, and the accessors cut their
 * spans from there by those offsets.
 */
#include "sim/firmware/firmware_volume_image.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/unaligned.h"
#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"
#include "uefi/guids.h"

namespace sim {
namespace {

constexpr UINT8 kErased = 0xFF;  // erase polarity 1
// Read enabled, write disabled and locked; memory-mapped; 8-byte alignment.
constexpr EFI_FVB_ATTRIBUTES_2 kVolumeAttributes =
    EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_DISABLED_CAP | EFI_FVB2_LOCK_STATUS |
    EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY | EFI_FVB2_WRITE_LOCK_CAP | EFI_FVB2_WRITE_LOCK_STATUS |
    EFI_FVB2_ALIGNMENT_8;
// The header with a block map of one run of blocks and its terminating entry.
constexpr size_t kHeaderLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
// The extended header follows the block map directly, at 56 + 16 = 72; its 20 bytes end at 92, so
// the first file starts at 96.
constexpr size_t kExtHeaderOffset = kHeaderLength;
constexpr size_t kMaxSize24 = 0xFFFFFF;
// A volume is memory of the host: a length beyond any flash part is a mistake, not a volume.
constexpr UINT64 kMaxLength = UINT64{1} << 30;

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

void Write24(UINT8* at, size_t value) {
  at[0] = static_cast<UINT8>(value);
  at[1] = static_cast<UINT8>(value >> 8);
  at[2] = static_cast<UINT8>(value >> 16);
}

EFI_FV_FILETYPE FileTypeOf(FirmwareFileType type) {
  switch (type) {
    case FirmwareFileType::Driver:
      return EFI_FV_FILETYPE_DRIVER;
    case FirmwareFileType::Application:
      return EFI_FV_FILETYPE_APPLICATION;
    case FirmwareFileType::Raw:
      break;
  }
  return EFI_FV_FILETYPE_RAW;
}

// The user interface section's text: the display name in UTF-16 with its terminator.
std::vector<UINT8> UserInterfaceName(const std::string& displayName) {
  std::u16string name = Utf8ToUtf16(displayName).value_or(u"");
  // The zero fill supplies the terminator, so the loop writes only the characters: a name of 3
  // units takes 8 bytes.
  std::vector<UINT8> bytes((name.size() + 1) * 2, 0);
  for (size_t i = 0; i < name.size(); ++i) WriteUnaligned16(bytes.data() + 2 * i, name[i]);
  return bytes;
}

// Lays the volume out in `out`, which holds the volume from its start.
class Layout {
 public:
  explicit Layout(std::vector<UINT8>& out) : out_(out) {}

  // Appends one section to `file` and records where it lies. Alignment counts from the file's
  // start, not the volume's: in a file at 96 with contents from 128, a PE32 section of 4 + 10
  // bytes ends at 142 and the next starts at 144. `data` must not point into the buffer, which the
  // resize may move.
  void Section(FirmwareVolumeImage::File& file, EFI_SECTION_TYPE type, std::span<const UINT8> data) {
    Pad(AlignUp(out_.size() - file.offset, 4) + file.offset);
    // A total of exactly 0xFFFFFF is the mark of a large section and cannot stand for a plain
    // size, so 0xFFFFFB bytes of data already take the larger header.
    const bool large = sizeof(EFI_COMMON_SECTION_HEADER) + data.size() >= kMaxSize24;
    const size_t header = large ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER);
    const size_t at = out_.size();
    out_.resize(at + header + data.size());
    UINT8* bytes = out_.data() + at;
    Write24(bytes, large ? kMaxSize24 : header + data.size());
    bytes[3] = type;
    // A size past 32 bits would be cut here, but such a volume is above kMaxLength and the
    // constructor throws before it is used.
    if (large) WriteUnaligned32(bytes + 4, static_cast<UINT32>(header + data.size()));
    if (!data.empty()) std::memcpy(bytes + header, data.data(), data.size());
    file.sections.push_back({type, at, at + header, data.size()});
  }

  void Pad(size_t size) {
    if (out_.size() < size) out_.resize(size, kErased);
  }

 private:
  std::vector<UINT8>& out_;
};

}  // namespace

FirmwareVolumeImage::FirmwareVolumeImage(const FirmwareVolumeSpec& spec) {
  const std::string what = "firmware volume " + GuidToString(spec.name);
  std::vector<UINT8> out(kHeaderLength + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER), 0);
  Layout layout(out);
  bool largeFiles = false;

  for (const FirmwareFileSpec& fileSpec : spec.files) {
    layout.Pad(AlignUp(out.size(), 8));
    File file;
    file.name = fileSpec.name;
    file.type = FileTypeOf(fileSpec.type);
    file.offset = out.size();
    // The header's size is known only once the sections are laid: leave room for the larger one.
    out.resize(out.size() + sizeof(EFI_FFS_FILE_HEADER2), 0);
    file.contentsOffset = out.size();
    if (fileSpec.type == FirmwareFileType::Raw) {
      out.insert(out.end(), fileSpec.bytes.begin(), fileSpec.bytes.end());
    } else {
      // The PE32 section goes first: FirmwareVolumes::Resolve takes the front section as the
      // image, and treats a file without sections as raw.
      layout.Section(file, EFI_SECTION_PE32, fileSpec.bytes);
      layout.Section(file, EFI_SECTION_USER_INTERFACE, UserInterfaceName(fileSpec.displayName));
    }
    file.contentsSize = out.size() - file.contentsOffset;
    // Measured with the smaller header: contents of 0xFFFFE7 bytes make 24 + 0xFFFFE7 = 0xFFFFFF,
    // which still fits; one byte more needs the larger header.
    const bool large = sizeof(EFI_FFS_FILE_HEADER) + file.contentsSize > kMaxSize24;
    if (!large) {
      // Move the contents down behind the smaller header, the recorded offsets with them.
      const size_t shift = sizeof(EFI_FFS_FILE_HEADER2) - sizeof(EFI_FFS_FILE_HEADER);
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(file.offset + sizeof(EFI_FFS_FILE_HEADER)),
                out.begin() + static_cast<std::ptrdiff_t>(file.contentsOffset));
      file.contentsOffset -= shift;
      for (auto& section : file.sections) {
        section.offset -= shift;
        section.dataOffset -= shift;
      }
    }
    largeFiles = largeFiles || large;

    // Taken only now, as the inserts above may have moved the buffer. The header bytes are still
    // zero, which the sum below relies on for IntegrityCheck and State.
    UINT8* header = out.data() + file.offset;
    const size_t headerSize = large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    std::memcpy(header, &file.name, sizeof file.name);
    header[offsetof(EFI_FFS_FILE_HEADER, Type)] = file.type;
    header[offsetof(EFI_FFS_FILE_HEADER, Attributes)] = large ? FFS_ATTRIB_LARGE_FILE : 0;
    // A large file's 3-byte Size stays zero; ExtendedSize carries the whole length.
    if (large)
      WriteUnaligned64(header + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize), headerSize + file.contentsSize);
    else
      Write24(header + offsetof(EFI_FFS_FILE_HEADER, Size), headerSize + file.contentsSize);
    // The header checksum makes the header's bytes sum to zero, State and the file checksum
    // counted as 0; the file checksum is the fixed value of a file without FFS_ATTRIB_CHECKSUM.
    UINT8 sum = 0;
    for (size_t i = 0; i < headerSize; ++i) sum = static_cast<UINT8>(sum + header[i]);
    // A sum of 0x30 gives the checksum 0xD0; a sum of 0 gives 0x100, cut to 0.
    header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck)] = static_cast<UINT8>(0x100 - sum);
    header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = FFS_FIXED_CHECKSUM;
    // The state bits are set by clearing them, erase polarity being 1.
    header[offsetof(EFI_FFS_FILE_HEADER, State)] =
        static_cast<UINT8>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
    files_.push_back(std::move(file));
  }

  const size_t used = out.size();
  // A spec length of 0 asks for the fewest blocks that fit: 5000 bytes used become two blocks,
  // 8192.
  length_ = spec.length != 0 ? spec.length : AlignUp(used, kBlockSize);
  if (length_ < used)
    throw std::invalid_argument(what + ": length " + std::to_string(spec.length) + " is below the " +
                                std::to_string(used) + " bytes its files take");
  if (length_ % kBlockSize != 0)
    throw std::invalid_argument(what + ": length " + std::to_string(spec.length) + " is not a whole number of " +
                                std::to_string(kBlockSize) + "-byte blocks");
  // Checked before the padding below, so an absurd length throws instead of being allocated.
  if (length_ > kMaxLength)
    throw std::invalid_argument(what + ": length " + std::to_string(length_) + " is above the " +
                                std::to_string(kMaxLength) + " bytes a volume may have");
  layout.Pad(length_);

  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = largeFiles ? EFI_FIRMWARE_FILE_SYSTEM3_GUID : EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  header.FvLength = length_;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = kVolumeAttributes;
  header.HeaderLength = kHeaderLength;
  header.ExtHeaderOffset = kExtHeaderOffset;
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<UINT32>(length_ / kBlockSize), kBlockSize};
  std::memcpy(out.data(), &header, sizeof header);
  std::memset(out.data() + sizeof header, 0, kHeaderLength - sizeof header);  // the map's terminator
  // Sums the 16-bit words up to kHeaderLength while Checksum is still zero, so every other header
  // field has to be in place by now. The extended header lies beyond that range and can follow.
  UINT16 sum = 0;
  for (size_t i = 0; i < kHeaderLength; i += 2) sum = static_cast<UINT16>(sum + ReadUnaligned16(out.data() + i));
  WriteUnaligned16(out.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), static_cast<UINT16>(0x10000 - sum));
  const EFI_FIRMWARE_VOLUME_EXT_HEADER ext{spec.name, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
  std::memcpy(out.data() + kExtHeaderOffset, &ext, sizeof ext);

  words_.resize(length_ / 8);
  std::memcpy(words_.data(), out.data(), length_);
}

UINT32 FirmwareVolumeImage::Attributes() const { return kVolumeAttributes; }

const FirmwareVolumeImage::File* FirmwareVolumeImage::FindFile(const EFI_GUID& name) const {
  for (const File& file : files_)
    if (GuidEquals(file.name, name)) return &file;
  return nullptr;
}

}  // namespace sim
