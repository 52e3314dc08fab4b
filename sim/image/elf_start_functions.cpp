#include "sim/image/elf_start_functions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/image/elf_relocations.h"

namespace sim {
namespace {

// What a word of a function array holds once relocated, as far as it can be known before the
// object is mapped: an address as it stands, the load address plus an offset, or neither (a
// symbol of another object, a resolver's result, a partial write).
struct Slot {
  enum class Kind { Absolute, Relative, Unknown };
  Kind kind = Kind::Absolute;
  UINT64 value = 0;
};

// A relocation that writes a part of some array, and its place in the loader's order.
struct ArrayWrite {
  ElfRelocation relocation;
  UINT32 width;
  size_t sequence;
};

// The arrays, in the order the loader calls them.
// address tag, size tag
struct FunctionArray {
  Elf64_Sxword address;
  Elf64_Sxword size;
};
constexpr FunctionArray kArrays[] = {
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
};

// A symbol relocation's value: the symbol's own definition when the object binds to itself, as
// the loader resolves it; unknown when another object may provide it.
Slot SymbolValue(const ElfDynamic& dynamic, const ElfSymbols& symbols, const ElfRelocation& r, INT64 addend) {
  const Elf64_Sym s = symbols.Symbol(r.symbol);
  const bool bindsHere = ELF64_ST_BIND(s.st_info) == STB_LOCAL || ELF64_ST_VISIBILITY(s.st_other) != STV_DEFAULT ||
                         dynamic.Symbolic();
  const UINT32 type = ELF64_ST_TYPE(s.st_info);
  if (s.st_shndx == SHN_UNDEF || !bindsHere || type == STT_GNU_IFUNC || type == STT_TLS) return {Slot::Kind::Unknown, 0};
  const UINT64 value = s.st_value + static_cast<UINT64>(addend);
  return {s.st_shndx == SHN_ABS ? Slot::Kind::Absolute : Slot::Kind::Relative, value};
}

Slot Apply(const ElfDynamic& dynamic, const ElfSymbols& symbols, Slot slot, const ElfRelocation& r) {
  if (r.packed) return slot.kind == Slot::Kind::Absolute ? Slot{Slot::Kind::Relative, slot.value} : Slot{Slot::Kind::Unknown, 0};
  switch (r.type) {
    case R_X86_64_RELATIVE:
      return {Slot::Kind::Relative, static_cast<UINT64>(r.addend)};
    case R_X86_64_64:
      return SymbolValue(dynamic, symbols, r, r.addend);
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
      return SymbolValue(dynamic, symbols, r, 0);
    default:
      return {Slot::Kind::Unknown, 0};
  }
}

std::string Describe(const Slot& slot) {
  switch (slot.kind) {
    case Slot::Kind::Absolute:
      return "it holds " + ElfHex(slot.value) + " and no relocation makes it an address of the image";
    case Slot::Kind::Relative:
      return "it holds the load address + " + ElfHex(slot.value);
    case Slot::Kind::Unknown:
      break;
  }
  return "a relocation makes it an address the image does not define";
}

}  // namespace

void CheckStartFunctions(const ElfLayout& layout, const ElfDynamic& dynamic, const ElfSymbols& symbols) {
  for (Elf64_Sxword tag : {DT_INIT, DT_FINI})
    if (auto function = dynamic.Value(tag); function && !layout.IsCode(*function))
      ElfFault(DynamicTagName(tag) + " " + ElfHex(*function) + " does not point into the image's code");

  std::vector<ElfRange> arrays;
  for (const FunctionArray& a : kArrays)
    if (auto address = dynamic.Value(a.address)) arrays.push_back({*address, *address + *dynamic.Value(a.size)});
  if (arrays.empty()) return;

  std::vector<ArrayWrite> writes;
  size_t sequence = 0;
  ForEachRelocation(layout, dynamic, [&](const ElfRelocation& r) {
    const UINT32 width = RelocationWidth(r.type);
    ++sequence;
    if (width == 0) return;
    for (const ElfRange& array : arrays)
      if (array.Overlaps(r.offset, width)) {
        writes.push_back({r, width, sequence});
        return;
      }
  });
  std::stable_sort(writes.begin(), writes.end(),
                   [](const ArrayWrite& a, const ArrayWrite& b) { return a.relocation.offset < b.relocation.offset; });

  constexpr UINT64 kWidest = 16;  // R_X86_64_TLSDESC
  std::vector<const ArrayWrite*> touching;
  for (const FunctionArray& a : kArrays) {
    const auto address = dynamic.Value(a.address);
    if (!address) continue;
    const UINT64 entries = *dynamic.Value(a.size) / sizeof(Elf64_Addr);
    for (UINT64 j = 0; j < entries; ++j) {
      const UINT64 at = *address + j * sizeof(Elf64_Addr);
      Slot slot{Slot::Kind::Absolute, layout.Read<UINT64>(at).value_or(0)};
      // The writes that touch this word, in the loader's order.
      touching.clear();
      const UINT64 from = at >= kWidest ? at - kWidest + 1 : 0;
      auto it = std::lower_bound(writes.begin(), writes.end(), from,
                                 [](const ArrayWrite& w, UINT64 v) { return w.relocation.offset < v; });
      for (; it != writes.end() && it->relocation.offset < at + sizeof(Elf64_Addr); ++it)
        if (it->relocation.offset + it->width > at) touching.push_back(&*it);
      std::sort(touching.begin(), touching.end(),
                [](const ArrayWrite* x, const ArrayWrite* y) { return x->sequence < y->sequence; });
      for (const ArrayWrite* w : touching)
        slot = (w->relocation.offset == at && w->width == sizeof(Elf64_Addr)) ? Apply(dynamic, symbols, slot, w->relocation)
                                                                              : Slot{Slot::Kind::Unknown, 0};
      if (slot.kind != Slot::Kind::Relative || !layout.IsCode(slot.value))
        ElfFault(DynamicTagName(a.address) + " entry " + std::to_string(j) + " (at " + ElfHex(at) +
                 ") does not point into the image's code: " + Describe(slot));
    }
  }
}

}  // namespace sim
