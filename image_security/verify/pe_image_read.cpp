/*
 * Passes one header-check read to the caller's callback and records a failure in ErrorCode.
 */
#include "image_security/verify/pe_image_read.h"

#include "uefi/status.h"

EFI_STATUS PeImageRead(PeImageContext* Context, UINT64 FileOffset, UINTN Size, void* Buffer) {
  UINTN readSize = Size;
  EFI_STATUS status = Context->ReadImage(Context->ReadHandle, FileOffset, &readSize, Buffer);
  if (!EFI_ERROR(status) && readSize == Size) return EFI_SUCCESS;
  Context->ErrorCode = PeErrorReadFailed;
  // A changed size can come with a success status, which must not be returned here.
  return readSize != Size ? EFI_UNSUPPORTED : status;
}
