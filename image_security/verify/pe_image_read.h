// One read of the header check, through the caller's read function.
#pragma once
#include "image_security/verify/pe_image_context.h"

// Reads Size bytes at FileOffset into Buffer. A failed read sets ErrorCode to
// PeErrorReadFailed and gives EFI_UNSUPPORTED when the size came back changed, else the read's
// own error status.
EFI_STATUS PeImageRead(PeImageContext* Context, UINT64 FileOffset, UINTN Size, void* Buffer);
