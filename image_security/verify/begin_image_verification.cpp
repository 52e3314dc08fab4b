/*
 * Prepares an image file for hashing: it records the buffer in the shared verification state, has
 * the headers parsed, and then locates the PE header there. ComputeImageDigest relies on these
 * fields, so this must succeed first, and the buffer must stay allocated, since only pointers into
 * it are kept.
 */
#include "image_security/image_security_state.h"
#include "image_security/verify/image_digest.h"
#include "platform/unaligned.h"
#include "support/primitives/memory.h"
#include "uefi/pe_coff.h"
#include "uefi/status.h"

EFI_STATUS BeginImageVerification(const void* FileBuffer, UINTN FileSize, PeImageContext* Context) {
  ImageVerifyState& state = gImageSecurity.VerifyState;
  state.ImageBytes = static_cast<const UINT8*>(FileBuffer);
  state.ImageByteSize = FileSize;
  MemZero(Context, sizeof *Context);
  Context->ReadHandle = const_cast<void*>(FileBuffer);  // read only, through ReadImageBounded
  Context->ReadImage = ReadImageBounded;
  if (EFI_STATUS s = GetPeImageInfo(Context); EFI_ERROR(s)) return s;

  // The digest reads the headers in place: they must lie within the file.
  if (FileSize < sizeof(EFI_IMAGE_DOS_HEADER)) return EFI_UNSUPPORTED;
  const UINT8* bytes = state.ImageBytes;
  // Without a DOS header the PE header is taken to start at offset 0.
  state.PeHeaderOffset = ReadUnaligned16(bytes) == EFI_IMAGE_DOS_SIGNATURE
                             ? ReadUnaligned32(bytes + __builtin_offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew))
                             : 0;
  // The sum is taken in 64 bits: an e_lfanew of 0xFFFFFFFF would wrap to a small offset in 32 bits
  // and pass.
  if (UINT64{state.PeHeaderOffset} + sizeof(EFI_IMAGE_NT_HEADERS32) > FileSize) return EFI_UNSUPPORTED;
  state.PeHeader = bytes + state.PeHeaderOffset;
  // A terse image, which GetPeImageInfo can parse, ends here for lack of this signature.
  if (ReadUnaligned32(state.PeHeader) != EFI_IMAGE_NT_SIGNATURE) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}
