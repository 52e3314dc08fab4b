// Checks of an ELF file before it is handed to the dynamic loader, which trusts what it reads
// and follows every address the file states: a 64-bit little-endian x86-64 shared object whose
// headers and segments lie inside the file and map without overlapping, whose dynamic section
// locates every table inside the loaded segments (strings, symbols, hashes, versions,
// relocations and the start and end functions, each checked as the loader walks it), with no
// SONAME (the loader would hand a second load with the same SONAME the first load's globals) and
// no library search path of its own.
#pragma once
#include <span>
#include <string_view>

#include "uefi/base_types.h"

namespace sim {

// Throws ImageError (EFI_LOAD_ERROR) naming the first fault. With an entry symbol, also checks
// what the image loader uses of a driver object: the entry symbol is a function in the
// object's code, and the hardware table slot (when the object has one) is writable data that
// stays writable after relocation.
void CheckElfSharedObject(std::span<const UINT8> elf, std::string_view entrySymbol = {});

// Whether the dynamic symbol table defines `name` (a checked ELF; false when it has no table).
bool ElfExportsSymbol(std::span<const UINT8> elf, std::string_view name);

}  // namespace sim
