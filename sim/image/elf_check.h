// Checks of an ELF file before it is handed to the dynamic loader, which trusts what it reads:
// a 64-bit little-endian x86-64 shared object whose headers and segments lie inside the file,
// with a dynamic segment and no SONAME (the dynamic loader would hand a second load with the
// same SONAME the first load's globals).
#pragma once
#include <span>
#include <string_view>

#include "uefi/base_types.h"

namespace sim {

// Throws ImageError (EFI_LOAD_ERROR) naming the first fault.
void CheckElfSharedObject(std::span<const UINT8> elf);

// Whether the dynamic symbol table defines `name` (a checked ELF; false when it has no table).
bool ElfExportsSymbol(std::span<const UINT8> elf, std::string_view name);

}  // namespace sim
