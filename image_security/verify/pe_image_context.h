// The header check of an image about to be measured or verified: PE/COFF (PE32 and PE32+,
// behind a DOS header or not) and the terse form of the boot phases. Every byte comes through
// the caller's read function, so the check never trusts an offset the image states.
#pragma once
#include "uefi/base_types.h"
#include "uefi/pe_coff.h"

// Reads *ReadSize bytes at FileOffset of the image behind ReadHandle into Buffer. A read has
// failed when the status is an error or *ReadSize comes back changed.
using PE_IMAGE_READ = EFI_STATUS (*)(void* ReadHandle, UINTN FileOffset, UINTN* ReadSize, void* Buffer);

// ErrorCode values.
inline constexpr UINT32 PeErrorNone = 0;
inline constexpr UINT32 PeErrorReadFailed = 1;
inline constexpr UINT32 PeErrorUnknownFormat = 3;  // no known signature or optional-header magic
inline constexpr UINT32 PeErrorInconsistentHeaders = 11;

// Zero-filled by the caller, who sets ReadImage and ReadHandle; the rest is what the check
// learned. A field the check did not reach stays 0.
struct PeImageContext {
  PE_IMAGE_READ ReadImage;
  void* ReadHandle;         // in this driver, the address of the image's bytes
  UINT64 PreferredBase;     // the link-time base address
  UINT64 ImageSpan;         // bytes the image occupies when loaded
  UINT32 SectionAlign;      // SectionAlignment; 0 for a terse image
  UINT32 HeaderOffset;      // file offset of the PE signature or the terse header
  UINT64 HeadersSize;       // the headers' size as the image states it
  UINT32 CodeViewEntryRva;  // the CodeView debug-directory entry, 0 when none was found
  UINT32 ErrorCode;
  UINT16 MachineType;
  UINT16 SubsystemType;
  BOOLEAN RelocsStripped;
  BOOLEAN IsTerse;
};

// The first 264 bytes at HeaderOffset, as whichever header they hold.
union PeHeaderBuffer {
  EFI_IMAGE_NT_HEADERS32 Pe32;
  EFI_IMAGE_NT_HEADERS64 Pe32Plus;
  EFI_TE_IMAGE_HEADER Terse;
  UINT8 Bytes[264];
};
static_assert(sizeof(PeHeaderBuffer) == 264);

// Finds and checks the headers and the section table; leaves the bytes at HeaderOffset in
// *Header. EFI_UNSUPPORTED with ErrorCode set for a header that is unknown or inconsistent,
// or for a read that came back short (ErrorCode 1); a failed read's own status otherwise.
// An unknown Machine is EFI_UNSUPPORTED with ErrorCode left as it was.
EFI_STATUS ReadPeHeaders(PeImageContext* Context, PeHeaderBuffer* Header);

// ReadPeHeaders, then the preferred base, the relocation flag and the CodeView entry. The
// failures are those of ReadPeHeaders and of the debug-directory reads.
EFI_STATUS GetPeImageInfo(PeImageContext* Context);

// The read function over an image in memory: ReadHandle is the image's first byte, and its
// size is ImageVerifyState.ImageByteSize, which the caller sets before the check. Serves only
// reads that lie wholly within the image (an offset below the size, the end not beyond it,
// nor beyond 4 GiB); any other read, or a null argument, is EFI_INVALID_PARAMETER.
// *ReadSize is never changed.
EFI_STATUS ReadImageBounded(void* ReadHandle, UINTN FileOffset, UINTN* ReadSize, void* Buffer);
