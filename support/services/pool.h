// Boot-services pool memory. The caller owns what these return and releases it with FreePool.
// Failure is a null result.
#pragma once
#include "uefi/memory.h"

// EfiBootServicesData pool of Size bytes.
// Carried by every driver.
void* PoolAlloc(UINTN Size);

// As PoolAlloc, zero-filled.
// Carried by every driver.
void* PoolAllocZeroed(UINTN Size);

// A pool buffer of PoolType holding a copy of Size bytes of Source.
// Carried by ImageSecurityDriver.
void* PoolAllocCopy(EFI_MEMORY_TYPE PoolType, UINTN Size, const void* Source);

// The copy carried by drivers whose copies are always EfiBootServicesData: the pool type is
// fixed rather than passed.
// Carried by BoardConfigDriver, NvmeFeaturePolicyDriver.
void* PoolAllocCopy(UINTN Size, const void* Source);

// A zero-filled buffer of NewSize holding the first min(OldSize, NewSize) bytes of OldBuffer,
// which is then freed; growing a table leaves its new tail zeroed. OldBuffer may be null. On
// failure the result is null and OldBuffer stays valid and owned by the caller.
// Carried by ImageSecurityDriver, BoardConfigDriver, NvmeFeaturePolicyDriver.
void* PoolRealloc(UINTN OldSize, UINTN NewSize, void* OldBuffer);
