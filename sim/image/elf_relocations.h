// The relocations of a checked ELF object, as the dynamic loader applies them: the packed
// relative ones (DT_RELR) first, then DT_RELA, then the PLT's (DT_JMPREL). Each writes a word
// of the object's writable memory, names a symbol of its table, and is of a type the loader
// applies; none writes a table the loader reads.
#pragma once
#include <functional>
#include <span>

#include "sim/image/elf_symbols.h"

namespace sim {

struct ElfRelocation {
  const char* table;  // "DT_RELR", "DT_RELA" or "DT_JMPREL"
  UINT64 index;       // in its table
  UINT64 offset;      // the address written
  UINT32 type;        // DT_RELR entries: R_X86_64_RELATIVE, adding the load address to the word
  UINT32 symbol;
  INT64 addend;
  bool packed;  // from DT_RELR
};

// The bytes a relocation of `type` writes: 0 for R_X86_64_NONE and for types not applied.
UINT32 RelocationWidth(UINT32 type);

// Visits every relocation of the tables ElfDynamic checked, in the loader's order. Throws
// ImageError for a DT_RELR table that starts with a bitmap (no address to apply it at).
void ForEachRelocation(const ElfLayout& layout, const ElfDynamic& dynamic,
                       const std::function<void(const ElfRelocation&)>& visit);

// Throws ImageError naming the first relocation that is wrong. `loaderTables` are the ranges
// the loader reads while and after it relocates.
void CheckRelocations(const ElfLayout& layout, const ElfDynamic& dynamic, const ElfSymbols& symbols,
                      std::span<const ElfRange> loaderTables);

}  // namespace sim
