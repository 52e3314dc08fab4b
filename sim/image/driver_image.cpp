/*
 * Wraps an ELF shared object in a PE32+ file and gets it back out. BuildDriverImage checks the
 * name and the ELF, settles the whole layout before it allocates the output, then fills in
 * headers, stub and payload, with the checksum last. FindDriverPayload reads the same payload
 * header back, bounds its offsets and repeats the name and ELF checks, so an image from elsewhere
 * meets the same rules. The ELF it returns is a view of the caller's file bytes, which must
 * outlive it.
 */
#include "sim/image/driver_image.h"

#include <cstring>

#include "platform/unaligned.h"
#include "sim/image/elf_check.h"
#include "sim/image/file_bytes.h"
#include "sim/image/image_error.h"

namespace sim {
namespace {

constexpr UINT8 kSignature[8] = {'D', 'X', 'E', '-', 'E', 'L', 'F', 0};

// The header at the start of the ".dxeelf" section (see driver_image.h).
struct DriverPayloadHeader {
  UINT8 Signature[8];
  UINT32 Version;
  UINT32 EntryNameOffset;
  UINT32 EntryNameSize;
  UINT32 ElfOffset;
  UINT32 ElfSize;
  UINT32 Reserved;
};
// The struct is copied to and from the file as raw bytes, so its size and field order are the
// format itself.
static_assert(sizeof(DriverPayloadHeader) == 32);
constexpr UINT32 kPayloadHeaderSize = sizeof(DriverPayloadHeader);
constexpr UINT32 kFileAlignment = 0x200;
constexpr UINT32 kSectionAlignment = 0x1000;
constexpr UINT64 kImageBase = 0x10000000;
// The NT headers follow the DOS header directly, with no DOS program between them.
constexpr UINT32 kPeOffset = sizeof(EFI_IMAGE_DOS_HEADER);
constexpr UINT32 kSectionCount = 2;
// mov rax, EFI_UNSUPPORTED; ret
constexpr UINT8 kEntryStub[] = {0x48, 0xB8, 0x03, 0, 0, 0, 0, 0, 0, 0x80, 0xC3};

// The alignment must be a power of two: 0x201 at 0x200 gives (0x201 + 0x1FF) & ~0x1FF = 0x400. The
// mask is widened before it is inverted, as a 32-bit one would clear the upper half of the value.
constexpr UINT32 AlignUp(UINT64 value, UINT32 alignment) {
  return static_cast<UINT32>((value + alignment - 1) & ~UINT64{alignment - 1});
}

bool IsIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!alpha && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Overwrites bytes in place and does not grow the vector, so `out` must already hold offset +
// sizeof value bytes. The copy works at offsets that are not aligned for T.
template <typename T>
void PutStruct(std::vector<UINT8>& out, size_t offset, const T& value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

EFI_IMAGE_SECTION_HEADER Section(const char* name, UINT32 rva, UINT32 virtualSize, UINT32 rawOffset, UINT32 rawSize,
                                 UINT32 characteristics) {
  EFI_IMAGE_SECTION_HEADER h{};
  // The PE name field has 8 bytes and needs no terminator when full, so a name may have at most 8
  // characters; the zeroed header pads a shorter one.
  std::memcpy(h.Name, name, std::strlen(name));
  h.Misc.VirtualSize = virtualSize;
  h.VirtualAddress = rva;
  h.SizeOfRawData = rawSize;
  h.PointerToRawData = rawOffset;
  h.Characteristics = characteristics;
  return h;
}

}  // namespace

std::vector<UINT8> BuildDriverImage(std::span<const UINT8> elf, std::string_view entrySymbol) {
  if (!IsIdentifier(entrySymbol))
    throw ImageError(EFI_INVALID_PARAMETER, "entry symbol \"" + std::string(entrySymbol) + "\" is not a C identifier");
  CheckElfSharedObject(elf, entrySymbol);

  // The payload: header, entry name, ELF.
  const UINT32 nameOffset = kPayloadHeaderSize;
  const UINT32 nameSize = static_cast<UINT32>(entrySymbol.size());
  // The extra byte is the name's terminator: a 10-character name ends at 32 + 10 + 1 = 43, so the
  // ELF starts at 48.
  const UINT32 elfOffset = AlignUp(nameOffset + nameSize + 1, 16);
  const UINT64 payloadSize64 = UINT64{elfOffset} + elf.size();
  // The sum is made in 64 bits so that it cannot wrap below the limit. The four alignments held
  // back cover the headers' page, the stub's page and the rounding of the image's end, and keep
  // the later 32-bit sizes in range.
  if (payloadSize64 > kMaxImageSize - 4 * kSectionAlignment)
    throw ImageError(EFI_OUT_OF_RESOURCES, "ELF of " + std::to_string(elf.size()) + " bytes is too large for an image");
  const UINT32 payloadSize = static_cast<UINT32>(payloadSize64);

  // File layout: headers, .text, .dxeelf; each at file and section alignment.
  const UINT32 headersEnd = kPeOffset + sizeof(EFI_IMAGE_NT_HEADERS64) + kSectionCount * sizeof(EFI_IMAGE_SECTION_HEADER);
  const UINT32 sizeOfHeaders = AlignUp(headersEnd, kFileAlignment);
  const UINT32 textRva = AlignUp(sizeOfHeaders, kSectionAlignment);
  const UINT32 textRaw = sizeOfHeaders;
  const UINT32 textRawSize = AlignUp(sizeof kEntryStub, kFileAlignment);
  // Addresses advance by whole 0x1000 pages but file offsets by 0x200, so the 11-byte stub puts
  // the payload at address 0x2000 and file offset 0x400.
  const UINT32 elfRva = textRva + AlignUp(sizeof kEntryStub, kSectionAlignment);
  const UINT32 elfRaw = textRaw + textRawSize;
  const UINT32 elfRawSize = AlignUp(payloadSize, kFileAlignment);
  const UINT32 sizeOfImage = AlignUp(UINT64{elfRva} + payloadSize, kSectionAlignment);

  // The zero fill supplies the padding, the entry name's terminator and a checksum field of 0.
  std::vector<UINT8> out(UINT64{elfRaw} + elfRawSize, 0);

  EFI_IMAGE_DOS_HEADER dos{};
  dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = kPeOffset;
  PutStruct(out, 0, dos);

  EFI_IMAGE_NT_HEADERS64 nt{};
  nt.Signature = EFI_IMAGE_NT_SIGNATURE;
  nt.FileHeader.Machine = IMAGE_FILE_MACHINE_X64;
  nt.FileHeader.NumberOfSections = kSectionCount;
  nt.FileHeader.SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER64);
  nt.FileHeader.Characteristics = EFI_IMAGE_FILE_EXECUTABLE_IMAGE | EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE;
  auto& oh = nt.OptionalHeader;
  oh.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  oh.SizeOfCode = textRawSize;
  oh.SizeOfInitializedData = elfRawSize;
  oh.AddressOfEntryPoint = textRva;
  oh.BaseOfCode = textRva;
  oh.ImageBase = kImageBase;
  oh.SectionAlignment = kSectionAlignment;
  oh.FileAlignment = kFileAlignment;
  oh.SizeOfImage = sizeOfImage;
  oh.SizeOfHeaders = sizeOfHeaders;
  oh.Subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  oh.DllCharacteristics = EFI_IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | EFI_IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
  oh.SizeOfStackReserve = 0x100000;
  oh.SizeOfStackCommit = 0x1000;
  oh.SizeOfHeapReserve = 0x100000;
  oh.SizeOfHeapCommit = 0x1000;
  oh.NumberOfRvaAndSizes = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES;
  PutStruct(out, kPeOffset, nt);

  const size_t table = kPeOffset + sizeof(EFI_IMAGE_NT_HEADERS64);
  PutStruct(out, table, Section(".text", textRva, sizeof kEntryStub, textRaw, textRawSize,
                                EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_MEM_READ));
  // VirtualSize holds the exact payload size and the raw size the padded one; FindDriverPayload
  // uses the first to cut the padding off again.
  PutStruct(out, table + sizeof(EFI_IMAGE_SECTION_HEADER),
            Section(".dxeelf", elfRva, payloadSize, elfRaw, elfRawSize,
                    EFI_IMAGE_SCN_CNT_INITIALIZED_DATA | EFI_IMAGE_SCN_MEM_READ));

  std::memcpy(out.data() + textRaw, kEntryStub, sizeof kEntryStub);

  DriverPayloadHeader header{};
  std::memcpy(header.Signature, kSignature, sizeof kSignature);
  header.Version = kDriverPayloadVersion;
  header.EntryNameOffset = nameOffset;
  header.EntryNameSize = nameSize;
  header.ElfOffset = elfOffset;
  header.ElfSize = static_cast<UINT32>(elf.size());
  PutStruct(out, elfRaw, header);
  std::memcpy(out.data() + elfRaw + nameOffset, entrySymbol.data(), nameSize);
  std::memcpy(out.data() + elfRaw + elfOffset, elf.data(), elf.size());

  // The checksum depends on the file's contents, so it comes after the last of the other writes; a
  // later change to the bytes would make it stale.
  const UINT32 checkSumOffset = kPeOffset + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.CheckSum);
  WriteUnaligned32(out.data() + checkSumOffset, PeChecksum(out, checkSumOffset));
  return out;
}

std::optional<DriverPayload> FindDriverPayload(std::span<const UINT8> file, const PeImage& image) {
  const PeSection* section = image.FindSection(kDriverSectionName);
  if (section == nullptr) return std::nullopt;
  // The section's meaningful bytes: its VirtualSize, within the raw data (the rest is padding).
  auto data = SectionData(file, *section);
  // A VirtualSize of 0, or one at least as large as the raw data, leaves the raw data whole.
  if (section->virtualSize != 0 && section->virtualSize < data.size()) data = data.first(section->virtualSize);
  auto bad = [](const std::string& what) { return ImageError(EFI_LOAD_ERROR, "section .dxeelf: " + what); };
  // The size must be known to cover the header before the header is read.
  if (data.size() < kPayloadHeaderSize) throw bad("too short for its header (" + std::to_string(data.size()) + " bytes)");
  const auto header = ReadAt<DriverPayloadHeader>(data, 0);
  if (std::memcmp(header.Signature, kSignature, sizeof kSignature) != 0) throw bad("no \"DXE-ELF\" signature");
  if (header.Version != kDriverPayloadVersion) throw bad("version " + std::to_string(header.Version) + " is not 1");
  if (!Inside(header.EntryNameOffset, header.EntryNameSize, data.size()) || header.EntryNameSize == 0)
    throw bad("entry name lies outside the section");
  if (!Inside(header.ElfOffset, header.ElfSize, data.size()))
    throw bad("ELF of " + std::to_string(header.ElfSize) + " bytes at offset " + std::to_string(header.ElfOffset) +
              " runs past the section's " + std::to_string(data.size()) + " bytes");
  DriverPayload payload;
  // The stored size leaves out the terminator, so the name is taken by length; a NUL within it
  // then fails the identifier check.
  payload.entrySymbol.assign(reinterpret_cast<const char*>(data.data() + header.EntryNameOffset), header.EntryNameSize);
  if (!IsIdentifier(payload.entrySymbol)) throw bad("entry name is not a C identifier");
  payload.elf = data.subspan(header.ElfOffset, header.ElfSize);
  // Passing the name as well makes the check cover the entry symbol and the hardware table slot,
  // not just the ELF's structure.
  CheckElfSharedObject(payload.elf, payload.entrySymbol);
  return payload;
}

}  // namespace sim
