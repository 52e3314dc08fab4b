/*
 * Builds copied and joined device paths in newly allocated pool memory, leaving the inputs
 * unchanged. Callers must check for null, which reports a path without a usable size or a failed
 * allocation.
 */
#include "support/device_path/device_path.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"

namespace {
constexpr UINT8 kEndOfPath[END_DEVICE_PATH_LENGTH] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                                      END_DEVICE_PATH_LENGTH, 0};
}  // namespace

EFI_DEVICE_PATH_PROTOCOL* DevPathDuplicate(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN size = DevPathSize(Path);
  if (size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(EfiBootServicesData, size, Path));
}

EFI_DEVICE_PATH_PROTOCOL* DevPathAppend(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second) {
  // A null operand counts as an empty path, so two nulls give a lone end node, not null.
  if (First == nullptr) {
    if (Second != nullptr) return DevPathDuplicate(Second);
    return DevPathDuplicate(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kEndOfPath));
  }
  if (Second == nullptr) return DevPathDuplicate(First);
  if (!DevPathIsValid(First) || !DevPathIsValid(Second)) return nullptr;

  UINTN firstSize = DevPathSize(First);
  UINTN secondSize = DevPathSize(Second);
  // Only one end node is kept: paths of 20 and 12 bytes need 28, the second starting at offset 16.
  // Copying them in the other order would leave the first path's end node in the middle.
  auto* joined = static_cast<UINT8*>(PoolAlloc(firstSize + secondSize - END_DEVICE_PATH_LENGTH));
  if (joined == nullptr) return nullptr;
  // The second path overwrites the first one's end node.
  MemCopy(joined, First, firstSize);
  MemCopy(joined + firstSize - END_DEVICE_PATH_LENGTH, Second, secondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(joined);
}
