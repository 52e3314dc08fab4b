// The fields of a PE header that the check reads, whichever optional-header form it has.
#pragma once
#include "image_security/verify/pe_image_context.h"

struct PeHeaderView {
  UINT32 OptionalHeaderMinimum;  // bytes of the optional header before its data directories
  UINT32 NumberOfRvaAndSizes;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 SectionAlignment;
  UINT16 Subsystem;
  UINT64 ImageBase;
  // Sixteen entries lie in the header buffer; only the first NumberOfRvaAndSizes are the image's.
  const EFI_IMAGE_DATA_DIRECTORY* DataDirectory;
};

// The view of either optional-header form; Minimum is its size before the data directories.
template <typename OptionalHeader>
inline PeHeaderView PeHeaderViewFrom(const OptionalHeader& Header, UINT32 Minimum) {
  return {
      Minimum,          Header.NumberOfRvaAndSizes, Header.SizeOfImage,  Header.SizeOfHeaders, Header.SectionAlignment,
      Header.Subsystem, Header.ImageBase,           Header.DataDirectory};
}

// Fills *View from a PE32 or PE32+ header; false for any other optional-header magic.
inline bool PeHeaderViewOf(const PeHeaderBuffer& Header, PeHeaderView* View) {
  if (Header.Pe32.OptionalHeader.Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    *View = PeHeaderViewFrom(Header.Pe32.OptionalHeader, EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE32);
    return true;
  }
  if (Header.Pe32Plus.OptionalHeader.Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    *View = PeHeaderViewFrom(Header.Pe32Plus.OptionalHeader, EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE64);
    return true;
  }
  return false;
}

// File offset of the section table: behind the signature, the file header and the optional
// header. Computed in 64 bits, so that a HeaderOffset near 4 GiB cannot wrap it.
inline UINT64 PeSectionTableOffset(const PeImageContext& Context, const PeHeaderBuffer& Header) {
  return UINT64{Context.HeaderOffset} + sizeof(UINT32) + sizeof(EFI_IMAGE_FILE_HEADER) +
         Header.Pe32.FileHeader.SizeOfOptionalHeader;
}

// Bytes a terse header's section and debug addresses are lowered by: the stripped PE header
// less the terse header that replaced it.
inline INT64 TerseAddressLowering(const EFI_TE_IMAGE_HEADER& Terse) {
  return INT64{Terse.StrippedSize} - static_cast<INT64>(sizeof(EFI_TE_IMAGE_HEADER));
}
