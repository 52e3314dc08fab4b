// Reading UEFI variables into pool buffers.
#pragma once
#include "uefi/base_types.h"

// Reads Name/Guid into the caller's buffer *Buffer of *DataSize bytes (or into nothing when
// *Buffer is null). When it is too small, it is freed and replaced by a PoolAlloc buffer of the
// size needed, and the read is repeated. The caller owns *Buffer whatever the result.
// Statuses of GetVariable other than EFI_BUFFER_TOO_SMALL come back unchanged;
// EFI_OUT_OF_RESOURCES (with *Buffer null) when the new buffer cannot be had.
// Carried by ImageSecurityDriver.
EFI_STATUS ReadVariableSized(const CHAR16* Name, const EFI_GUID* Guid, UINTN* DataSize, void** Buffer);

// Reads the EFI_GLOBAL_VARIABLE Name into a new pool buffer that the caller owns, and its size
// into *DataSize when DataSize is not null. On any failure *Buffer is null and the size 0;
// EFI_NOT_FOUND for an absent variable.
// Carried by CapsuleUpdateDriver.
EFI_STATUS ReadGlobalVariable(const CHAR16* Name, void** Buffer, UINTN* DataSize);
