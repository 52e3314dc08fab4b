// Memory types and allocation types (UEFI 2.10, section 7.2).
#pragma once
#include "uefi/base_types.h"

// Gives memory its type numbers, allocation modes and the descriptor that makes up a memory map.
// The enumerators take their values from their order, so EfiConventionalMemory is 7 and
// EfiMaxMemoryType, a bound and not a type, is 16; inserting one in the middle would renumber the
// rest.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
};

enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType };

struct EFI_MEMORY_DESCRIPTOR {
  // Four bytes of padding follow, putting PhysicalStart at offset 8.
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// Memory attributes of a descriptor (the few the simulator reports).
constexpr UINT64 EFI_MEMORY_WB = 0x0000000000000008ULL;
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;
