/*
 * Serves the header check's reads from the image in memory, refusing any range that leaves it.
 */
#include "image_security/image_security_state.h"
#include "image_security/verify/pe_image_context.h"
#include "support/primitives/memory.h"
#include "uefi/status.h"

namespace {
constexpr UINT64 kFourGiB = 0x100000000ull;
}  // namespace

EFI_STATUS ReadImageBounded(void* ReadHandle, UINTN FileOffset, UINTN* ReadSize, void* Buffer) {
  if (ReadHandle == nullptr || ReadSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 imageSize = gImageSecurity.VerifyState.ImageByteSize;
  const UINTN size = *ReadSize;
  // Each bound is tested on its own first, so that FileOffset + size cannot wrap.
  if (FileOffset >= kFourGiB || size >= kFourGiB || FileOffset + size >= kFourGiB) return EFI_INVALID_PARAMETER;
  // For a 1000-byte image, offset 996 with size 4 passes, as the end may equal the image size;
  // offset 1000 fails even with size 0.
  if (FileOffset >= imageSize || FileOffset + size > imageSize) return EFI_INVALID_PARAMETER;
  const UINT8* source = static_cast<const UINT8*>(ReadHandle) + FileOffset;
  // A caller may pass the source itself as Buffer, and then there is nothing to copy.
  if (size != 0 && source != Buffer) MemCopy(Buffer, source, size);
  return EFI_SUCCESS;
}
