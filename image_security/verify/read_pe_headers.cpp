// The header check. Sums of 32-bit header fields are taken in 64 bits, so that the limits an
// image must keep (an end within 4 GiB, a section behind the headers) cannot be passed by a
// sum that wraps.
#include "image_security/verify/pe_header_view.h"
#include "image_security/verify/pe_image_context.h"
#include "image_security/verify/pe_image_read.h"
#include "uefi/status.h"

namespace {

constexpr UINT64 kLargestFileEnd = 0xFFFFFFFFull;

// Machine types an image may be built for.
constexpr UINT16 kSupportedMachines[] = {IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_X64, IMAGE_FILE_MACHINE_EBC,
                                         IMAGE_FILE_MACHINE_ARM64};

EFI_STATUS Inconsistent(PeImageContext* Context) {
  Context->ErrorCode = PeErrorInconsistentHeaders;
  return EFI_UNSUPPORTED;
}

// The image reaches at least to FileOffset: one byte there can be read.
EFI_STATUS ReadOneByte(PeImageContext* Context, UINT64 FileOffset) {
  UINT8 byte = 0;
  return PeImageRead(Context, FileOffset, sizeof byte, &byte);
}

// The headers start at e_lfanew behind a DOS header, else at the start of the file.
EFI_STATUS LocateHeaders(PeImageContext* Context) {
  EFI_IMAGE_DOS_HEADER dos;
  if (EFI_STATUS s = PeImageRead(Context, 0, sizeof dos, &dos); EFI_ERROR(s)) return s;
  Context->HeaderOffset = dos.e_magic == EFI_IMAGE_DOS_SIGNATURE ? dos.e_lfanew : 0;
  return EFI_SUCCESS;
}

EFI_STATUS CheckTerseHeader(PeImageContext* Context, const EFI_TE_IMAGE_HEADER& Terse) {
  Context->IsTerse = TRUE;
  Context->MachineType = Terse.Machine;
  Context->SubsystemType = Terse.Subsystem;
  Context->ImageSpan = 0;
  Context->SectionAlign = 0;
  // The terse header replaced more than itself, and the code lies behind what was stripped.
  if (Terse.StrippedSize <= sizeof(EFI_TE_IMAGE_HEADER) || Terse.BaseOfCode <= Terse.StrippedSize) {
    return Inconsistent(Context);
  }
  Context->HeadersSize = UINT64{Terse.BaseOfCode} - Terse.StrippedSize + sizeof(EFI_TE_IMAGE_HEADER);
  if (EFI_STATUS s = ReadOneByte(Context, Context->HeadersSize - 1); EFI_ERROR(s)) return s;
  for (const EFI_IMAGE_DATA_DIRECTORY& directory : Terse.DataDirectory) {
    if (directory.Size != 0 && directory.VirtualAddress == 0) return Inconsistent(Context);
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckPeHeader(PeImageContext* Context, const PeHeaderBuffer& Header) {
  Context->IsTerse = FALSE;
  const EFI_IMAGE_FILE_HEADER& file = Header.Pe32.FileHeader;
  Context->MachineType = file.Machine;
  PeHeaderView view;
  if (!PeHeaderViewOf(Header, &view)) {
    Context->ErrorCode = PeErrorUnknownFormat;
    return EFI_UNSUPPORTED;
  }
  const UINT64 sectionTable = PeSectionTableOffset(*Context, Header);

  // The optional header holds exactly its data directories.
  if (view.NumberOfRvaAndSizes > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES ||
      file.SizeOfOptionalHeader != UINT64{view.OptionalHeaderMinimum} + 8ull * view.NumberOfRvaAndSizes) {
    return Inconsistent(Context);
  }
  // The image has room for more section headers than it declares.
  if (view.SizeOfImage <= sectionTable ||
      (view.SizeOfImage - sectionTable) / sizeof(EFI_IMAGE_SECTION_HEADER) <= file.NumberOfSections) {
    return Inconsistent(Context);
  }
  // The headers hold the section table and end inside the image.
  if (view.SizeOfHeaders <= sectionTable || view.SizeOfHeaders >= view.SizeOfImage ||
      (view.SizeOfHeaders - sectionTable) / sizeof(EFI_IMAGE_SECTION_HEADER) < file.NumberOfSections) {
    return Inconsistent(Context);
  }
  if (EFI_STATUS s = ReadOneByte(Context, UINT64{view.SizeOfHeaders} - 1); EFI_ERROR(s)) return s;

  // The certificate table, when there is one, ends within the file.
  if (view.NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) {
    const EFI_IMAGE_DATA_DIRECTORY& certificates = view.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY];
    if (certificates.Size != 0) {
      const UINT64 end = UINT64{certificates.VirtualAddress} + certificates.Size;
      if (end > kLargestFileEnd) return Inconsistent(Context);
      if (EFI_STATUS s = ReadOneByte(Context, end - 1); EFI_ERROR(s)) return s;
    }
  }

  Context->SubsystemType = view.Subsystem;
  Context->ImageSpan = view.SizeOfImage;
  Context->SectionAlign = view.SectionAlignment;
  Context->HeadersSize = view.SizeOfHeaders;
  return EFI_SUCCESS;
}

bool IsSupportedMachine(UINT16 Machine) {
  for (UINT16 supported : kSupportedMachines) {
    if (supported == Machine) return true;
  }
  return false;
}

// Every section with file data lies behind the headers and within the file.
EFI_STATUS CheckSectionHeaders(PeImageContext* Context, const PeHeaderBuffer& Header) {
  UINT64 offset = 0;
  UINT32 count = 0;
  INT64 lowering = 0;
  if (Context->IsTerse) {
    offset = sizeof(EFI_TE_IMAGE_HEADER);
    count = Header.Terse.NumberOfSections;
    lowering = TerseAddressLowering(Header.Terse);
  } else {
    offset = PeSectionTableOffset(*Context, Header);
    count = Header.Pe32.FileHeader.NumberOfSections;
  }
  const INT64 headersEnd = static_cast<INT64>(Context->HeadersSize);
  for (UINT32 index = 0; index < count; ++index, offset += sizeof(EFI_IMAGE_SECTION_HEADER)) {
    EFI_IMAGE_SECTION_HEADER section;
    if (EFI_STATUS s = PeImageRead(Context, offset, sizeof section, &section); EFI_ERROR(s)) return s;
    if (section.SizeOfRawData == 0) continue;  // no bytes in the file, nothing to bound
    const INT64 address = INT64{section.VirtualAddress} - lowering;
    const INT64 raw = INT64{section.PointerToRawData} - lowering;
    if (address < headersEnd || raw < headersEnd) return Inconsistent(Context);
    const UINT64 end = static_cast<UINT64>(raw) + section.SizeOfRawData;
    if (end > kLargestFileEnd) return Inconsistent(Context);
    if (EFI_STATUS s = ReadOneByte(Context, end - 1); EFI_ERROR(s)) return s;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadPeHeaders(PeImageContext* Context, PeHeaderBuffer* Header) {
  if (EFI_STATUS s = LocateHeaders(Context); EFI_ERROR(s)) return s;
  if (EFI_STATUS s = PeImageRead(Context, Context->HeaderOffset, sizeof(Header->Bytes), Header->Bytes); EFI_ERROR(s)) {
    return s;
  }
  EFI_STATUS status = EFI_SUCCESS;
  if (Header->Terse.Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    status = CheckTerseHeader(Context, Header->Terse);
  } else if (Header->Pe32.Signature == EFI_IMAGE_NT_SIGNATURE) {
    status = CheckPeHeader(Context, *Header);
  } else {
    Context->ErrorCode = PeErrorUnknownFormat;
    status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(status)) return status;
  if (!IsSupportedMachine(Context->MachineType)) return EFI_UNSUPPORTED;
  return CheckSectionHeaders(Context, *Header);
}
