// The dynamic section of a checked ELF layout, read as the dynamic loader reads it (by address,
// up to its end entry). Read checks what the entries say about each other and where the tables
// they locate by address and size lie: every such table inside one loadable segment, with the
// entry sizes this machine's loader assumes. Tags the loader ignores are ignored here too.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/image/elf_layout.h"

namespace sim {

// "DT_STRTAB", or the tag in hex for one without a name here.
std::string DynamicTagName(Elf64_Sxword tag);

// The readable loadable segment holding [address, address + size) of the table `what` names;
// throws ImageError when none does.
const ElfSegment& CheckTable(const ElfLayout& layout, const std::string& what, UINT64 address, UINT64 size);

class ElfDynamic {
 public:
  // Throws ImageError naming the first fault.
  static ElfDynamic Read(const ElfLayout& layout);

  // The value of a tag the loader acts on, when the section has it.
  std::optional<UINT64> Value(Elf64_Sxword tag) const;
  UINT64 ValueOr(Elf64_Sxword tag, UINT64 fallback) const { return Value(tag).value_or(fallback); }
  // The string-table offsets of the names of the objects the loader loads with this one
  // (DT_NEEDED, DT_FILTER, DT_AUXILIARY), with the tag of each.
  struct LoadedName {
    Elf64_Sxword tag;
    UINT64 offset;
  };
  const std::vector<LoadedName>& LoadedNames() const { return loaded_; }
  // The tables located here that the loader reads (string table, relocation tables).
  const std::vector<ElfRange>& LoaderTables() const { return tables_; }
  // Relocations may write read-only segments (DT_TEXTREL or DF_TEXTREL).
  bool TextRelocations() const { return textRelocations_; }
  // Symbols resolve to the object's own definitions first (DT_SYMBOLIC or DF_SYMBOLIC).
  bool Symbolic() const { return symbolic_; }

 private:
  static constexpr size_t kTracked = 32;
  std::array<std::optional<UINT64>, kTracked> values_{};
  std::vector<LoadedName> loaded_;
  std::vector<ElfRange> tables_;
  bool textRelocations_ = false;
  bool symbolic_ = false;
};

}  // namespace sim
