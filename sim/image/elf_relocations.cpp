/*
 * Walks an object's relocation tables as one sequence and checks each entry. ForEachRelocation
 * decodes the packed and the ordinary format into the same ElfRelocation and hands it to a
 * callback; CheckRelocations is such a callback, and ends the walk by throwing. Types are looked
 * up in a single table, so one that is absent there is refused. Decoding turns an unreadable entry
 * into zeros instead of failing, so the tables' ranges must have been checked beforehand.
 */
#include "sim/image/elf_relocations.h"

#include <string>

namespace sim {
namespace {

// The relocation types the x86-64 loader applies to a shared object, and how many bytes each
// writes at its offset. A copy relocation belongs to executables; any other type is refused.
// type, name, bytes written
struct RelocationType {
  UINT32 type;
  const char* name;
  UINT32 width;
};
constexpr RelocationType kRelocationTypes[] = {
    {R_X86_64_NONE, "R_X86_64_NONE", 0},
    {R_X86_64_64, "R_X86_64_64", 8},
    {R_X86_64_PC32, "R_X86_64_PC32", 4},
    {R_X86_64_GLOB_DAT, "R_X86_64_GLOB_DAT", 8},
    {R_X86_64_JUMP_SLOT, "R_X86_64_JUMP_SLOT", 8},
    {R_X86_64_RELATIVE, "R_X86_64_RELATIVE", 8},
    {R_X86_64_32, "R_X86_64_32", 4},
    {R_X86_64_DTPMOD64, "R_X86_64_DTPMOD64", 8},
    {R_X86_64_DTPOFF64, "R_X86_64_DTPOFF64", 8},
    {R_X86_64_TPOFF64, "R_X86_64_TPOFF64", 8},
    {R_X86_64_SIZE32, "R_X86_64_SIZE32", 4},
    {R_X86_64_SIZE64, "R_X86_64_SIZE64", 8},
    {R_X86_64_TLSDESC, "R_X86_64_TLSDESC", 16},
    {R_X86_64_IRELATIVE, "R_X86_64_IRELATIVE", 8},
};
static_assert(std::size(kRelocationTypes) == 14);

const RelocationType* FindType(UINT32 type) {
  for (const auto& t : kRelocationTypes)
    if (t.type == type) return &t;
  return nullptr;
}

std::string Which(const ElfRelocation& r) {
  return std::string(r.table) + " relocation " + std::to_string(r.index) + " (at " + ElfHex(r.offset) + ")";
}

void VisitRela(const ElfLayout& layout, const char* table, UINT64 address, UINT64 size,
               const std::function<void(const ElfRelocation&)>& visit) {
  for (UINT64 i = 0; i < size / sizeof(Elf64_Rela); ++i) {
    // The zero entry used when the read fails decodes as R_X86_64_NONE, which writes nothing.
    const Elf64_Rela r = layout.Read<Elf64_Rela>(address + i * sizeof(Elf64_Rela)).value_or(Elf64_Rela{});
    visit({table, i, r.r_offset, static_cast<UINT32>(ELF64_R_TYPE(r.r_info)), static_cast<UINT32>(ELF64_R_SYM(r.r_info)),
           r.r_addend, false});
  }
}

}  // namespace

// Since 0 covers both an unknown type and one that writes nothing, CheckRelocations calls FindType
// itself to tell them apart.
UINT32 RelocationWidth(UINT32 type) {
  const RelocationType* t = FindType(type);
  return t == nullptr ? 0 : t->width;
}

// DT_RELR: an even entry is an address to relocate, and the next word after it; an odd entry
// is a bitmap whose bits 1..63 relocate the 63 words that follow the last address.
void ForEachRelocation(const ElfLayout& layout, const ElfDynamic& dynamic,
                       const std::function<void(const ElfRelocation&)>& visit) {
  if (auto relr = dynamic.Value(DT_RELR)) {
    // The size tag is dereferenced untested, here and for the two tables below: it must be present
    // whenever the address tag is.
    const UINT64 entries = *dynamic.Value(DT_RELRSZ) / sizeof(Elf64_Relr);
    UINT64 next = 0;
    for (UINT64 i = 0; i < entries; ++i) {
      const Elf64_Relr entry = layout.Read<Elf64_Relr>(*relr + i * sizeof(Elf64_Relr)).value_or(0);
      if ((entry & 1) == 0) {
        // The addend is passed as 0 because the real one is the word already stored at the
        // address; callbacks recognize this case by the packed flag.
        visit({"DT_RELR", i, entry, R_X86_64_RELATIVE, 0, 0, true});
        next = entry + sizeof(Elf64_Addr);
        continue;
      }
      if (i == 0) ElfFault("DT_RELR starts with a bitmap, before any address");
      // Bit 1 stands for the word at `next`. After the address 0x3000, `next` is 0x3008, and the
      // bitmap 0xB (bits 0, 1 and 3) relocates 0x3008 and 0x3018.
      for (UINT32 bit = 1; bit < 64; ++bit)
        if ((entry >> bit) & 1) visit({"DT_RELR", i, next + (bit - 1) * sizeof(Elf64_Addr), R_X86_64_RELATIVE, 0, 0, true});
      // A bitmap covers 63 words whether or not their bits are set, so a following bitmap
      // continues from there: 0x3008 moves on to 0x3200.
      next += 63 * sizeof(Elf64_Addr);
    }
  }
  if (auto rela = dynamic.Value(DT_RELA)) VisitRela(layout, "DT_RELA", *rela, *dynamic.Value(DT_RELASZ), visit);
  if (auto jmprel = dynamic.Value(DT_JMPREL)) VisitRela(layout, "DT_JMPREL", *jmprel, *dynamic.Value(DT_PLTRELSZ), visit);
}

void CheckRelocations(const ElfLayout& layout, const ElfDynamic& dynamic, const ElfSymbols& symbols,
                      std::span<const ElfRange> loaderTables) {
  // The loader applies the first DT_RELACOUNT entries of DT_RELA as relative without looking.
  const UINT64 relativeCount = dynamic.ValueOr(DT_RELACOUNT, 0);
  ForEachRelocation(layout, dynamic, [&](const ElfRelocation& r) {
    const RelocationType* type = FindType(r.type);
    if (type == nullptr)
      ElfFault(Which(r) + " has type " + std::to_string(r.type) +
               (r.type == R_X86_64_COPY ? ", a copy relocation, which only executables have"
                                        : ", which the loader does not apply to a shared object"));
    // The string_view makes this compare the text of the names; two plain char pointers would
    // compare by address.
    if (!r.packed && r.table == std::string_view("DT_RELA") && r.index < relativeCount && r.type != R_X86_64_RELATIVE)
      ElfFault(Which(r) + " is counted by DT_RELACOUNT but is a " + type->name);
    // Entries that use no symbol carry index 0 and are tested too, so the symbol table must hold
    // at least one entry.
    if (r.symbol >= symbols.Count())
      ElfFault(Which(r) + " names symbol " + std::to_string(r.symbol) + " of a table of " +
               std::to_string(symbols.Count()));
    if (r.type == R_X86_64_IRELATIVE && !layout.IsCode(static_cast<UINT64>(r.addend)))
      ElfFault(Which(r) + " calls a resolver at " + ElfHex(static_cast<UINT64>(r.addend)) +
               ", outside the image's code");
    // An entry that writes nothing has no target, so its offset is left unchecked, but its type
    // and symbol have been tested by now.
    if (type->width == 0) return;
    // The whole width must fit in one segment: an 8-byte write starting 4 bytes before the
    // segment's end is refused.
    const ElfSegment* target = layout.SegmentHolding(r.offset, type->width);
    if (target == nullptr) ElfFault(Which(r) + " writes outside the loadable segments");
    if (!target->Writable() && !dynamic.TextRelocations())
      ElfFault(Which(r) + " writes a read-only segment, and the object has no DT_TEXTREL");
    // One shared byte is enough to refuse. For a table starting at 0x3000, an 8-byte write at
    // 0x2FFC overlaps it, while one at 0x2FF8 ends just before it.
    for (const ElfRange& table : loaderTables)
      if (table.Overlaps(r.offset, type->width))
        ElfFault(Which(r) + " writes a table the loader reads ([" + ElfHex(table.start) + ", " + ElfHex(table.end) + "))");
  });
}

}  // namespace sim
