// The checked shape of an ELF shared object as the dynamic loader will map it: the header, the
// program headers, and the loadable segments in address order. Everything the loader reads after
// mapping it reads by virtual address, so the later checks read the object the same way, through
// Read, which sees each segment as mapped (its file bytes, then zeros up to its memory size).
#pragma once
#include <elf.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// Throws ImageError (EFI_LOAD_ERROR) with "embedded ELF: " and `what`.
[[noreturn]] void ElfFault(const std::string& what);

// "0x1A2B".
std::string ElfHex(UINT64 value);

// [start, end) of virtual addresses.
struct ElfRange {
  UINT64 start = 0;
  UINT64 end = 0;
  bool Overlaps(UINT64 address, UINT64 size) const { return address < end && start < address + size; }
};

// A loadable segment. Its memory range is [vaddr, vaddr + memsz); the first filesz bytes of it
// come from the file at offset.
struct ElfSegment {
  UINT64 vaddr = 0;
  UINT64 memsz = 0;
  UINT64 offset = 0;
  UINT64 filesz = 0;
  UINT32 flags = 0;  // PF_R, PF_W, PF_X

  bool Readable() const { return (flags & PF_R) != 0; }
  bool Writable() const { return (flags & PF_W) != 0; }
  bool Executable() const { return (flags & PF_X) != 0; }
};

class ElfLayout {
 public:
  // Checks the header and the program headers; throws ImageError naming the first fault.
  static ElfLayout Parse(std::span<const UINT8> elf);

  std::span<const UINT8> File() const { return elf_; }
  const Elf64_Ehdr& Header() const { return header_; }
  const std::vector<Elf64_Phdr>& ProgramHeaders() const { return phdrs_; }
  const std::vector<ElfSegment>& Segments() const { return segments_; }
  const Elf64_Phdr& Dynamic() const { return phdrs_[dynamicIndex_]; }
  // The pages made read-only after relocation (PT_GNU_RELRO), when there are any.
  std::optional<ElfRange> Relro() const { return relro_; }
  // What the loader reads of the mapped object while and after it relocates (the dynamic
  // section, the program headers): no relocation may write it.
  std::vector<ElfRange> LoaderTables() const;

  // The loadable segment whose memory range holds all of [vaddr, vaddr + size), or null.
  const ElfSegment* SegmentHolding(UINT64 vaddr, UINT64 size) const;
  // The same, but only a segment mapped readable: where the loader can read a table.
  const ElfSegment* ReadableHolding(UINT64 vaddr, UINT64 size) const;
  // Whether `vaddr` is an instruction byte: inside an executable segment's file bytes.
  bool IsCode(UINT64 vaddr) const;

  // Copies `size` bytes at `vaddr` as the loader maps them; false unless one readable segment
  // holds them.
  bool Read(UINT64 vaddr, void* out, UINT64 size) const;
  template <typename T>
  std::optional<T> Read(UINT64 vaddr) const {
    T value;
    if (!Read(vaddr, &value, sizeof value)) return std::nullopt;
    return value;
  }

 private:
  std::span<const UINT8> elf_;
  Elf64_Ehdr header_{};
  std::vector<Elf64_Phdr> phdrs_;
  std::vector<ElfSegment> segments_;  // PT_LOAD, ascending and disjoint
  size_t dynamicIndex_ = 0;
  std::optional<ElfRange> relro_;
};

}  // namespace sim
