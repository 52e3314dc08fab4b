// Edits of the ELF object inside a host driver image, for building damaged images: the
// program headers, the dynamic section and the tables it points at, addressed as the dynamic
// loader addresses them (by virtual address through the loadable segments).
#pragma once
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/sim/image/probe_fixture.h"

namespace sim::test {

class ElfEdit {
 public:
  explicit ElfEdit(std::vector<UINT8>& file) : file_(file) {
    const Layout l = LayoutOf(file);
    UINT32 elfOffset;
    std::memcpy(&elfOffset, file.data() + l.elfPayload + 20, 4);
    base_ = l.elfPayload + elfOffset;
  }

  template <typename T>
  T Get(size_t elfOffset) const {
    T value;
    std::memcpy(&value, file_.data() + base_ + elfOffset, sizeof value);
    return value;
  }
  template <typename T>
  void Put(size_t elfOffset, const T& value) {
    std::memcpy(file_.data() + base_ + elfOffset, &value, sizeof value);
  }

  Elf64_Ehdr Header() const { return Get<Elf64_Ehdr>(0); }
  size_t PhdrOffset(int index) const { return Header().e_phoff + index * sizeof(Elf64_Phdr); }
  Elf64_Phdr Phdr(int index) const { return Get<Elf64_Phdr>(PhdrOffset(index)); }
  void SetPhdr(int index, const Elf64_Phdr& ph) { Put(PhdrOffset(index), ph); }
  // The index of the n-th program header of `type`, or -1.
  int PhdrIndex(UINT32 type, int n = 0) const {
    for (int i = 0; i < Header().e_phnum; ++i)
      if (Phdr(i).p_type == type && n-- == 0) return i;
    return -1;
  }

  // The file offset of a virtual address inside a loadable segment's file bytes (0 if none).
  size_t FileOffset(UINT64 vaddr) const {
    for (int i = 0; i < Header().e_phnum; ++i) {
      const Elf64_Phdr ph = Phdr(i);
      if (ph.p_type == PT_LOAD && vaddr >= ph.p_vaddr && vaddr < ph.p_vaddr + ph.p_filesz)
        return ph.p_offset + (vaddr - ph.p_vaddr);
    }
    ADD_FAILURE() << "address " << vaddr << " is not in a segment's file bytes";
    return 0;
  }

  // The file offset of the dynamic entry with `tag` (the n-th one), or 0.
  size_t DynOffset(Elf64_Sxword tag, int n = 0) const {
    const Elf64_Phdr dyn = Phdr(PhdrIndex(PT_DYNAMIC));
    for (size_t off = 0; off + sizeof(Elf64_Dyn) <= dyn.p_filesz; off += sizeof(Elf64_Dyn)) {
      const auto d = Get<Elf64_Dyn>(dyn.p_offset + off);
      if (d.d_tag == tag && n-- == 0) return dyn.p_offset + off;
      if (d.d_tag == DT_NULL) break;
    }
    ADD_FAILURE() << "no dynamic entry with tag " << tag;
    return 0;
  }
  UINT64 Dyn(Elf64_Sxword tag) const { return Get<Elf64_Dyn>(DynOffset(tag)).d_un.d_val; }
  void SetDyn(Elf64_Sxword tag, UINT64 value) {
    const size_t at = DynOffset(tag);
    Put(at, Elf64_Dyn{tag, {value}});
  }
  void SetDynTag(Elf64_Sxword tag, Elf64_Sxword newTag) {
    const size_t at = DynOffset(tag);
    Put(at, Elf64_Dyn{newTag, {Get<Elf64_Dyn>(at).d_un.d_val}});
  }
  // Takes the entry out by moving the later ones up (the end entry included).
  void RemoveDyn(Elf64_Sxword tag) {
    const Elf64_Phdr dyn = Phdr(PhdrIndex(PT_DYNAMIC));
    const size_t end = dyn.p_offset + dyn.p_filesz;
    for (size_t at = DynOffset(tag); at + 2 * sizeof(Elf64_Dyn) <= end; at += sizeof(Elf64_Dyn))
      Put(at, Get<Elf64_Dyn>(at + sizeof(Elf64_Dyn)));
  }

  // The n-th entry of the RELA table (DT_RELA) or of the PLT relocations (DT_JMPREL).
  size_t RelaOffset(Elf64_Sxword tableTag, int n) const { return FileOffset(Dyn(tableTag)) + n * sizeof(Elf64_Rela); }
  Elf64_Rela Rela(Elf64_Sxword tableTag, int n) const { return Get<Elf64_Rela>(RelaOffset(tableTag, n)); }
  void SetRela(Elf64_Sxword tableTag, int n, const Elf64_Rela& r) { Put(RelaOffset(tableTag, n), r); }
  // The index of the first relocation in the table that writes `vaddr`, or -1.
  int RelaWriting(Elf64_Sxword tableTag, UINT64 vaddr) const {
    const UINT64 count = Dyn(tableTag == DT_RELA ? DT_RELASZ : DT_PLTRELSZ) / sizeof(Elf64_Rela);
    for (UINT64 i = 0; i < count; ++i)
      if (Rela(tableTag, static_cast<int>(i)).r_offset == vaddr) return static_cast<int>(i);
    return -1;
  }

  // The n-th symbol of the dynamic symbol table.
  size_t SymOffset(int n) const { return FileOffset(Dyn(DT_SYMTAB)) + n * sizeof(Elf64_Sym); }
  Elf64_Sym Sym(int n) const { return Get<Elf64_Sym>(SymOffset(n)); }
  void SetSym(int n, const Elf64_Sym& s) { Put(SymOffset(n), s); }
  // The index of the dynamic symbol called `name`, or -1.
  int SymIndex(const char* name) const {
    const size_t strtab = FileOffset(Dyn(DT_STRTAB));
    const int count = static_cast<int>(Get<UINT32>(FileOffset(Dyn(DT_HASH)) + 4));  // nchain: one per symbol
    for (int i = 1; i < count; ++i) {
      const Elf64_Sym s = Sym(i);
      if (s.st_name >= Dyn(DT_STRSZ)) break;
      if (std::strcmp(reinterpret_cast<const char*>(file_.data() + base_ + strtab + s.st_name), name) == 0) return i;
    }
    ADD_FAILURE() << "no dynamic symbol " << name;
    return -1;
  }

  // A virtual address that no loadable segment covers.
  static constexpr UINT64 kNowhere = 0x7FFF0000;

 private:
  std::vector<UINT8>& file_;
  size_t base_ = 0;
};

}  // namespace sim::test
