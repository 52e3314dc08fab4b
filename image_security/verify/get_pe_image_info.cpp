// What the loader and the measurement need beyond the header check: the preferred base, whether
// relocations were stripped, and the image's CodeView debug entry.
#include "image_security/verify/pe_header_view.h"
#include "image_security/verify/pe_image_context.h"
#include "image_security/verify/pe_image_read.h"
#include "uefi/status.h"

namespace {

bool SectionHolds(const EFI_IMAGE_SECTION_HEADER& Section, UINT64 Address) {
  return Section.VirtualAddress <= Address && Address < UINT64{Section.VirtualAddress} + Section.Misc.VirtualSize;
}

// Walks the debug directory at FileOffset to its first CodeView entry. For a PE image, an entry
// whose data is only in the file adds that data to the image's span.
EFI_STATUS FindCodeViewEntry(PeImageContext* Context, UINT64 FileOffset, const EFI_IMAGE_DATA_DIRECTORY& Debug,
                             bool SpanCountsFileOnlyData) {
  constexpr UINT64 entrySize = sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
  for (UINT64 index = 0; entrySize * index < Debug.Size; ++index) {
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY entry;
    if (EFI_STATUS s = PeImageRead(Context, FileOffset + entrySize * index, sizeof entry, &entry); EFI_ERROR(s)) {
      return s;
    }
    if (entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;  // another kind of debug data
    Context->CodeViewEntryRva = static_cast<UINT32>(Debug.VirtualAddress + entrySize * index);
    if (SpanCountsFileOnlyData && entry.AddressOfRawData == 0 && entry.PointerToRawData != 0) {
      Context->ImageSpan += entry.SizeOfData;
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PeImageInfo(PeImageContext* Context, const PeHeaderBuffer& Header) {
  PeHeaderView view;
  (void)PeHeaderViewOf(Header, &view);  // the header check has accepted its magic
  const EFI_IMAGE_FILE_HEADER& file = Header.Pe32.FileHeader;
  Context->PreferredBase = view.ImageBase;
  Context->RelocsStripped = (file.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0 ? TRUE : FALSE;
  if (view.NumberOfRvaAndSizes <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) return EFI_SUCCESS;

  // The debug directory is found by its address through the section that holds it.
  const EFI_IMAGE_DATA_DIRECTORY& debug = view.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  UINT64 offset = PeSectionTableOffset(*Context, Header);
  for (UINT32 index = 0; index < file.NumberOfSections; ++index, offset += sizeof(EFI_IMAGE_SECTION_HEADER)) {
    EFI_IMAGE_SECTION_HEADER section;
    if (EFI_STATUS s = PeImageRead(Context, offset, sizeof section, &section); EFI_ERROR(s)) return s;
    if (!SectionHolds(section, debug.VirtualAddress)) continue;
    const UINT64 fileOffset = UINT64{debug.VirtualAddress} - section.VirtualAddress + section.PointerToRawData;
    if (fileOffset == 0) return EFI_SUCCESS;
    return FindCodeViewEntry(Context, fileOffset, debug, true);
  }
  return EFI_SUCCESS;
}

EFI_STATUS TerseImageInfo(PeImageContext* Context, const EFI_TE_IMAGE_HEADER& Terse) {
  const INT64 lowering = TerseAddressLowering(Terse);
  const EFI_IMAGE_DATA_DIRECTORY& relocations = Terse.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  const EFI_IMAGE_DATA_DIRECTORY& debug = Terse.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
  Context->PreferredBase = Terse.ImageBase + static_cast<UINT64>(lowering);
  Context->RelocsStripped = relocations.VirtualAddress == 0 && relocations.Size == 0 ? TRUE : FALSE;

  // The section that holds the debug directory gives its file offset; the last section gives
  // the image's span, so the walk skips from the first to the last.
  const UINT32 count = Terse.NumberOfSections;
  INT64 fileOffset = 0;
  bool found = false;
  for (UINT32 index = 0; index < count;) {
    EFI_IMAGE_SECTION_HEADER section;
    const UINT64 at = sizeof(EFI_TE_IMAGE_HEADER) + UINT64{index} * sizeof(EFI_IMAGE_SECTION_HEADER);
    if (EFI_STATUS s = PeImageRead(Context, at, sizeof section, &section); EFI_ERROR(s)) return s;
    const bool last = index + 1 == count;
    if (last) {
      Context->ImageSpan =
          static_cast<UINT64>(INT64{section.VirtualAddress} + INT64{section.Misc.VirtualSize} - lowering);
    }
    if (!found && SectionHolds(section, debug.VirtualAddress)) {
      found = true;
      fileOffset = INT64{debug.VirtualAddress} - section.VirtualAddress + section.PointerToRawData - lowering;
      if (!last) {
        index = count - 1;
        continue;
      }
    }
    ++index;
  }
  if (fileOffset == 0) return EFI_SUCCESS;
  return FindCodeViewEntry(Context, static_cast<UINT64>(fileOffset), debug, false);
}

}  // namespace

EFI_STATUS GetPeImageInfo(PeImageContext* Context) {
  Context->ErrorCode = PeErrorNone;
  PeHeaderBuffer header;
  if (EFI_STATUS s = ReadPeHeaders(Context, &header); EFI_ERROR(s)) return s;
  return Context->IsTerse ? TerseImageInfo(Context, header.Terse) : PeImageInfo(Context, header);
}
