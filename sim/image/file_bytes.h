// Bounded reads of the files the loader checks (PE images, the ELF objects they carry): every
// offset comes from the file itself, so a reader tests the range with Inside before it copies a
// header out with ReadAt.
#pragma once
#include <cstring>
#include <span>

#include "uefi/base_types.h"

namespace sim {

// True when [offset, offset + size) lies inside a buffer of `limit` bytes.
constexpr bool Inside(UINT64 offset, UINT64 size, UINT64 limit) { return offset <= limit && size <= limit - offset; }

// A copy of the T at `offset`, a range the caller has checked; the file need not align it.
template <typename T>
T ReadAt(std::span<const UINT8> bytes, UINT64 offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace sim
