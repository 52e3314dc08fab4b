/*
 * Wraps one block of data, such as a certificate, in a newly allocated signature list with a
 * single entry, which the caller must free.
 */
#include "image_security/execution_info_table.h"
#include "platform/unaligned.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "uefi/status.h"

namespace {
constexpr UINTN kOneEntryOverhead = sizeof(EFI_SIGNATURE_LIST) + sizeof(EFI_GUID);  // 44
constexpr UINTN kLargestListSize = 0xFFFFFFFF;
}  // namespace

EFI_STATUS MakeSignatureList(const void* Data, UINTN Size, const EFI_GUID& SignatureType, EFI_SIGNATURE_LIST** List,
                             UINTN* ListSize) {
  *List = nullptr;
  // The list's size fields are 32 bits wide; subtracting on the constant side keeps the check
  // itself from wrapping.
  if (Size > kLargestListSize - kOneEntryOverhead) return EFI_INVALID_PARAMETER;
  const UINTN listSize = Size + kOneEntryOverhead;
  auto* bytes = static_cast<UINT8*>(PoolAllocZeroed(listSize));
  if (bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  MemCopy(bytes, &SignatureType, sizeof SignatureType);
  WriteUnaligned32(bytes + __builtin_offsetof(EFI_SIGNATURE_LIST, SignatureListSize), static_cast<UINT32>(listSize));
  WriteUnaligned32(bytes + __builtin_offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize), 0);
  // For 100 bytes of data the entry takes 16 + 100 = 116 bytes and the whole list 28 + 116 = 144.
  WriteUnaligned32(bytes + __builtin_offsetof(EFI_SIGNATURE_LIST, SignatureSize),
                   static_cast<UINT32>(sizeof(EFI_GUID) + Size));
  // The owner stays all zeros; the data follows it.
  if (Size != 0) MemCopy(bytes + kOneEntryOverhead, Data, Size);
  *List = reinterpret_cast<EFI_SIGNATURE_LIST*>(bytes);
  *ListSize = listSize;
  return EFI_SUCCESS;
}
