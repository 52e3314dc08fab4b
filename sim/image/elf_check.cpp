/*
 * Decides whether an ELF file may go to the dynamic loader. The steps run in order of need: the
 * layout is parsed first, the dynamic section is read through it, the symbols through both, and
 * the relocation and start function checks use all three. ElfExportsSymbol stands apart: it walks
 * the section headers itself and expects an ELF that has passed the check.
 */
#include "sim/image/elf_check.h"

#include <elf.h>

#include <cstring>
#include <string>

#include "platform/hw_ops.h"
#include "sim/image/elf_layout.h"
#include "sim/image/elf_relocations.h"
#include "sim/image/elf_start_functions.h"
#include "sim/image/elf_symbols.h"
#include "sim/image/file_bytes.h"

namespace sim {
namespace {

// The entry point and the hardware slot, as dlsym will find them: every definition of the name
// must do, whichever the loader picks.
void CheckDriverSymbols(const ElfLayout& layout, const ElfSymbols& symbols, std::string_view entry) {
  // An absolute symbol is refused even with a fitting value, because that value is not an address
  // within the image.
  for (const Elf64_Sym& s : symbols.Definitions(entry))
    if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_ABS || !layout.IsCode(s.st_value))
      ElfFault("entry symbol " + std::string(entry) + " at " + ElfHex(s.st_value) + " is not a function in the image's code");
  // The loader writes the hardware table's address into the slot once the object is mapped.
  const std::string_view slot = PLATFORM_HW_OPS_SLOT_SYMBOL;
  // An object without the slot passes, as there is then no definition to check.
  for (const Elf64_Sym& s : symbols.Definitions(slot)) {
    const ElfSegment* holder = layout.SegmentHolding(s.st_value, sizeof(void*));
    const auto relro = layout.Relro();
    // The loader makes the RELRO range read-only after relocation, so a slot touching it could not
    // take the later write, though its segment is writable.
    if (s.st_shndx == SHN_ABS || holder == nullptr || !holder->Writable() ||
        (relro && relro->Overlaps(s.st_value, sizeof(void*))))
      ElfFault(std::string(slot) + " at " + ElfHex(s.st_value) + " is not writable data of the image");
  }
}

}  // namespace

void CheckElfSharedObject(std::span<const UINT8> elf, std::string_view entrySymbol) {
  const ElfLayout layout = ElfLayout::Parse(elf);
  const ElfDynamic dynamic = ElfDynamic::Read(layout);
  const ElfSymbols symbols = ElfSymbols::Read(layout, dynamic);
  std::vector<ElfRange> loaderTables = layout.LoaderTables();
  // ElfDynamic leaves the function arrays out of its list, because relocations write them.
  loaderTables.insert(loaderTables.end(), dynamic.LoaderTables().begin(), dynamic.LoaderTables().end());
  loaderTables.insert(loaderTables.end(), symbols.LoaderTables().begin(), symbols.LoaderTables().end());
  CheckRelocations(layout, dynamic, symbols, loaderTables);
  CheckStartFunctions(layout, dynamic, symbols);
  // Without an entry name the file is checked only as a shared object.
  if (!entrySymbol.empty()) CheckDriverSymbols(layout, symbols, entrySymbol);
}

bool ElfExportsSymbol(std::span<const UINT8> elf, std::string_view name) {
  const auto eh = ReadAt<Elf64_Ehdr>(elf, 0);
  for (UINT32 i = 0; i < eh.e_shnum; ++i) {
    const auto sh = ReadAt<Elf64_Shdr>(elf, eh.e_shoff + UINT64{i} * sizeof(Elf64_Shdr));
    if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= eh.e_shnum || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
    const auto strtab = ReadAt<Elf64_Shdr>(elf, eh.e_shoff + UINT64{sh.sh_link} * sizeof(Elf64_Shdr));
    if (!Inside(sh.sh_offset, sh.sh_size, elf.size()) || !Inside(strtab.sh_offset, strtab.sh_size, elf.size()))
      return false;
    // Only whole entries are read: with 24-byte symbols, a size of 50 gives offsets 0 and 24.
    for (UINT64 off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      const auto sym = ReadAt<Elf64_Sym>(elf, sh.sh_offset + off);
      // An undefined symbol is an import, not a definition.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strtab.sh_size) continue;
      const char* text = reinterpret_cast<const char*>(elf.data() + strtab.sh_offset + sym.st_name);
      const UINT64 room = strtab.sh_size - sym.st_name;
      const size_t length = strnlen(text, room);
      // A length equal to the room means the name has no terminator inside the string table, so it
      // does not count as a match.
      if (length < room && std::string_view(text, length) == name) return true;
    }
  }
  return false;
}

}  // namespace sim
