#include "sim/image/elf_check.h"

#include <elf.h>

#include <cstring>
#include <string>

#include "sim/image/file_bytes.h"
#include "sim/image/image_error.h"

namespace sim {
namespace {

[[noreturn]] void Bad(const std::string& what) { throw ImageError(EFI_LOAD_ERROR, "embedded ELF: " + what); }

}  // namespace

void CheckElfSharedObject(std::span<const UINT8> elf) {
  const UINT64 size = elf.size();
  if (size < sizeof(Elf64_Ehdr)) Bad("file of " + std::to_string(size) + " bytes is too short for an ELF header");
  const auto eh = ReadAt<Elf64_Ehdr>(elf, 0);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) Bad("no ELF magic");
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ident[EI_VERSION] != EV_CURRENT)
    Bad("not a 64-bit little-endian ELF file");
  if (eh.e_type != ET_DYN) Bad("not a shared object (e_type " + std::to_string(eh.e_type) + ")");
  if (eh.e_machine != EM_X86_64) Bad("machine " + std::to_string(eh.e_machine) + " is not x86-64");
  if (eh.e_ehsize != sizeof(Elf64_Ehdr) || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
      eh.e_phnum == PN_XNUM)
    Bad("unexpected header sizes or no program headers");
  if (!Inside(eh.e_phoff, UINT64{eh.e_phnum} * sizeof(Elf64_Phdr), size))
    Bad("program headers run past the end of the file (" + std::to_string(size) + " bytes)");
  if (eh.e_shnum != 0 &&
      (eh.e_shentsize != sizeof(Elf64_Shdr) || !Inside(eh.e_shoff, UINT64{eh.e_shnum} * sizeof(Elf64_Shdr), size)))
    Bad("section headers run past the end of the file (" + std::to_string(size) + " bytes)");

  int loads = 0;
  bool haveDynamic = false;
  Elf64_Phdr dyn{};
  for (UINT32 i = 0; i < eh.e_phnum; ++i) {
    const auto ph = ReadAt<Elf64_Phdr>(elf, eh.e_phoff + UINT64{i} * sizeof(Elf64_Phdr));
    if (ph.p_type == PT_NULL) continue;
    if (!Inside(ph.p_offset, ph.p_filesz, size))
      Bad("segment " + std::to_string(i) + " runs past the end of the file (" + std::to_string(size) + " bytes)");
    if (ph.p_type == PT_LOAD) {
      ++loads;
      if (ph.p_filesz > ph.p_memsz) Bad("segment " + std::to_string(i) + " holds more file bytes than memory");
    }
    if (ph.p_type == PT_DYNAMIC) {
      if (haveDynamic) Bad("more than one dynamic segment");
      dyn = ph;
      haveDynamic = true;
    }
  }
  if (loads == 0) Bad("no loadable segment");
  if (!haveDynamic) Bad("no dynamic segment");

  for (UINT64 off = 0; off + sizeof(Elf64_Dyn) <= dyn.p_filesz; off += sizeof(Elf64_Dyn)) {
    const auto d = ReadAt<Elf64_Dyn>(elf, dyn.p_offset + off);
    if (d.d_tag == DT_NULL) return;
    if (d.d_tag == DT_SONAME) Bad("has a SONAME; two loads of it would share one image's globals");
  }
  Bad("dynamic segment has no end entry");
}

bool ElfExportsSymbol(std::span<const UINT8> elf, std::string_view name) {
  const auto eh = ReadAt<Elf64_Ehdr>(elf, 0);
  for (UINT32 i = 0; i < eh.e_shnum; ++i) {
    const auto sh = ReadAt<Elf64_Shdr>(elf, eh.e_shoff + UINT64{i} * sizeof(Elf64_Shdr));
    if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= eh.e_shnum || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
    const auto strtab = ReadAt<Elf64_Shdr>(elf, eh.e_shoff + UINT64{sh.sh_link} * sizeof(Elf64_Shdr));
    if (!Inside(sh.sh_offset, sh.sh_size, elf.size()) || !Inside(strtab.sh_offset, strtab.sh_size, elf.size()))
      return false;
    for (UINT64 off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      const auto sym = ReadAt<Elf64_Sym>(elf, sh.sh_offset + off);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strtab.sh_size) continue;
      const char* text = reinterpret_cast<const char*>(elf.data() + strtab.sh_offset + sym.st_name);
      const UINT64 room = strtab.sh_size - sym.st_name;
      const size_t length = strnlen(text, room);
      if (length < room && std::string_view(text, length) == name) return true;
    }
  }
  return false;
}

}  // namespace sim
