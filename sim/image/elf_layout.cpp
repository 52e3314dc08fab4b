/*
 * Turns the bytes of an ELF shared object into an ElfLayout, or throws at the first check that
 * fails. Parse goes over the program headers twice: the first pass validates the loadable segments
 * and collects them, the second places the other segments against that finished list. The address
 * lookups rest on one binary search, which needs the ascending, disjoint order the first pass
 * enforces. Read builds on them to show memory as mapped, and the note walk already uses it on the
 * layout Parse is still filling.
 */
#include "sim/image/elf_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sim/image/file_bytes.h"
#include "sim/image/image_error.h"
#include "sim/image/pe_image.h"

namespace sim {
namespace {

constexpr UINT64 kPageSize = 0x1000;

constexpr UINT64 PageDown(UINT64 v) { return v & ~(kPageSize - 1); }
// The sum wraps for a v within a page of the top of the address space, so Parse tests its end
// address before rounding it. 0x1001 gives 0x2000, while 0x1000 stays as it is.
constexpr UINT64 PageUp(UINT64 v) { return PageDown(v + kPageSize - 1); }
constexpr bool IsPowerOfTwo(UINT64 v) { return v != 0 && (v & (v - 1)) == 0; }

std::string Segment(size_t i, const Elf64_Phdr& ph) {
  return "segment " + std::to_string(i) + " (type " + ElfHex(ph.p_type) + ", [" + ElfHex(ph.p_vaddr) + ", +" +
         ElfHex(ph.p_memsz) + "))";
}

// Runs before any program header is read: the loop in Parse takes the table's position, count and
// entry size from the header as they stand.
void CheckHeader(std::span<const UINT8> elf, const Elf64_Ehdr& eh) {
  const UINT64 size = elf.size();
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) ElfFault("no ELF magic");
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ident[EI_VERSION] != EV_CURRENT)
    ElfFault("not a 64-bit little-endian ELF file");
  if (eh.e_type != ET_DYN) ElfFault("not a shared object (e_type " + std::to_string(eh.e_type) + ")");
  if (eh.e_machine != EM_X86_64) ElfFault("machine " + std::to_string(eh.e_machine) + " is not x86-64");
  // PN_XNUM is an escape value saying that the real count is stored elsewhere, so it must not be
  // used as a count.
  if (eh.e_ehsize != sizeof(Elf64_Ehdr) || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
      eh.e_phnum == PN_XNUM)
    ElfFault("unexpected header sizes or no program headers");
  if (!Inside(eh.e_phoff, UINT64{eh.e_phnum} * sizeof(Elf64_Phdr), size))
    ElfFault("program headers run past the end of the file (" + std::to_string(size) + " bytes)");
  // Section headers are optional here: with a count of 0 their offset and entry size are not
  // looked at.
  if (eh.e_shnum != 0 &&
      (eh.e_shentsize != sizeof(Elf64_Shdr) || !Inside(eh.e_shoff, UINT64{eh.e_shnum} * sizeof(Elf64_Shdr), size)))
    ElfFault("section headers run past the end of the file (" + std::to_string(size) + " bytes)");
}

// The notes of a note segment, each header, name and descriptor inside it, as the loader walks
// them (it reads only segments aligned to 4 or 8 bytes).
void CheckNotes(const ElfLayout& layout, size_t index, const Elf64_Phdr& ph) {
  if (ph.p_align != 4 && ph.p_align != 8) return;
  const UINT64 align = ph.p_align;
  auto up = [align](UINT64 v) { return (v + align - 1) & ~(align - 1); };
  UINT64 at = 0;
  // Leftover bytes too few for a note header end the walk without a fault. Since a note's length
  // is tested against what remains, `at` never passes p_memsz and the subtraction below cannot
  // wrap.
  while (at + sizeof(Elf64_Nhdr) <= ph.p_memsz) {
    const auto note = layout.Read<Elf64_Nhdr>(ph.p_vaddr + at);
    if (!note) ElfFault("note at " + ElfHex(ph.p_vaddr + at) + " lies outside " + Segment(index, ph));
    // Header and name are padded together, then the descriptor. With alignment 4, a 4-byte name
    // and a 16-byte descriptor take 16 + 16 = 32 bytes. The sums are 64-bit, so huge 32-bit
    // lengths cannot wrap to a small one, and the header alone keeps the length above zero, so the
    // loop advances.
    const UINT64 length = up(sizeof(Elf64_Nhdr) + UINT64{note->n_namesz}) + up(note->n_descsz);
    if (length > ph.p_memsz - at)
      ElfFault("note at " + ElfHex(ph.p_vaddr + at) + " (name " + std::to_string(note->n_namesz) + " bytes, data " +
               std::to_string(note->n_descsz) + " bytes) runs past the end of " + Segment(index, ph));
    at += length;
  }
}

}  // namespace

void ElfFault(const std::string& what) { throw ImageError(EFI_LOAD_ERROR, "embedded ELF: " + what); }

std::string ElfHex(UINT64 value) {
  // The longest text is "0x", 16 digits and the terminator, 19 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

ElfLayout ElfLayout::Parse(std::span<const UINT8> elf) {
  ElfLayout layout;
  // This is a view, not a copy: the caller's bytes must outlive the layout, because Read copies
  // from them later.
  layout.elf_ = elf;
  const UINT64 size = elf.size();
  if (size < sizeof(Elf64_Ehdr)) ElfFault("file of " + std::to_string(size) + " bytes is too short for an ELF header");
  layout.header_ = ReadAt<Elf64_Ehdr>(elf, 0);
  const Elf64_Ehdr& eh = layout.header_;
  CheckHeader(elf, eh);

  layout.phdrs_.reserve(eh.e_phnum);
  for (UINT32 i = 0; i < eh.e_phnum; ++i)
    layout.phdrs_.push_back(ReadAt<Elf64_Phdr>(elf, eh.e_phoff + UINT64{i} * sizeof(Elf64_Phdr)));

  // The loadable segments: inside the file, page-congruent, ascending and disjoint, so that the
  // loader's one reservation holds every mapping it makes.
  int dynamics = 0, phdrs = 0, tls = 0, relros = 0;
  for (size_t i = 0; i < layout.phdrs_.size(); ++i) {
    const Elf64_Phdr& ph = layout.phdrs_[i];
    if (ph.p_type == PT_NULL) continue;
    if (!Inside(ph.p_offset, ph.p_filesz, size))
      ElfFault("segment " + std::to_string(i) + " runs past the end of the file (" + std::to_string(size) + " bytes)");
    // Once this holds, p_vaddr + p_memsz can be computed without wrapping, here and in the second
    // pass.
    if (ph.p_memsz > std::numeric_limits<UINT64>::max() - ph.p_vaddr)
      ElfFault(Segment(i, ph) + " wraps around the address space");
    dynamics += ph.p_type == PT_DYNAMIC;
    phdrs += ph.p_type == PT_PHDR;
    tls += ph.p_type == PT_TLS;
    relros += ph.p_type == PT_GNU_RELRO;
    if (ph.p_type != PT_LOAD) continue;
    // Read counts on this: it fills whatever lies past filesz with zeros up to memsz.
    if (ph.p_filesz > ph.p_memsz) ElfFault("segment " + std::to_string(i) + " holds more file bytes than memory");
    if (ph.p_memsz == 0) ElfFault(Segment(i, ph) + " is a loadable segment without memory");
    if (ph.p_align > 1 && !IsPowerOfTwo(ph.p_align))
      ElfFault(Segment(i, ph) + " has alignment " + ElfHex(ph.p_align) + ", not a power of two");
    // The unsigned difference may wrap, but its remainder stays right because the page size
    // divides 2^64. Address 0x3010 with offset 0x2010 passes; with offset 0x2000 it leaves 0x10
    // and fails.
    if ((ph.p_vaddr - ph.p_offset) % kPageSize != 0)
      ElfFault(Segment(i, ph) + " lies at another page offset in memory than in the file (" + ElfHex(ph.p_offset) + ")");
    if (!layout.segments_.empty()) {
      const ElfSegment& last = layout.segments_.back();
      // Comparing with the last segment alone is enough, as that one already follows all earlier
      // ones. Exact addresses are compared, so two segments may touch or share a page.
      if (ph.p_vaddr < last.vaddr + last.memsz)
        ElfFault(Segment(i, ph) + " overlaps or precedes the loadable segment before it");
    }
    layout.segments_.push_back({ph.p_vaddr, ph.p_memsz, ph.p_offset, ph.p_filesz, ph.p_flags});
  }
  if (layout.segments_.empty()) ElfFault("no loadable segment");
  if (dynamics == 0) ElfFault("no dynamic segment");
  if (dynamics > 1) ElfFault("more than one dynamic segment");
  if (phdrs > 1 || tls > 1 || relros > 1) ElfFault("more than one program header segment, TLS or RELRO segment");
  const UINT64 start = PageDown(layout.segments_.front().vaddr);
  const UINT64 end = layout.segments_.back().vaddr + layout.segments_.back().memsz;
  // The first test must come first, since it keeps PageUp from wrapping. The size is measured in
  // whole pages: segments from 0x10 to 0x1801 count as 0x2000 bytes.
  if (end > std::numeric_limits<UINT64>::max() - kPageSize || PageUp(end) - start > kMaxImageSize)
    ElfFault("the loadable segments span " + ElfHex(end - start) + " bytes, more than the " + ElfHex(kMaxImageSize) +
             " an image may take");

  // Every other segment the loader, the unwinder or a debugger reads lies in what is mapped.
  for (size_t i = 0; i < layout.phdrs_.size(); ++i) {
    const Elf64_Phdr& ph = layout.phdrs_[i];
    switch (ph.p_type) {
      case PT_DYNAMIC: {
        const ElfSegment* holder = layout.ReadableHolding(ph.p_vaddr, ph.p_memsz);
        if (holder == nullptr || ph.p_memsz < sizeof(Elf64_Dyn))
          ElfFault("dynamic " + Segment(i, ph) + " lies outside the readable loadable segments");
        // The loader writes the relocated addresses into the dynamic section (older loaders
        // whatever its flags say).
        if (!holder->Writable())
          ElfFault("dynamic " + Segment(i, ph) + " lies in a read-only segment; the loader writes into it");
        // The first pass found exactly one dynamic segment, so this index is set once before Parse
        // returns.
        layout.dynamicIndex_ = i;
        break;
      }
      case PT_PHDR: {
        // The loader and the unwinder read the program headers here, as mapped: they must be
        // the very table checked above.
        const UINT64 bytes = UINT64{eh.e_phnum} * sizeof(Elf64_Phdr);
        const ElfSegment* holder = layout.ReadableHolding(ph.p_vaddr, bytes);
        // The table must lie within the holder's file bytes, not just its memory, as the rest is
        // mapped as zeros. The address is then translated back to a file offset: in a segment with
        // address 0x1000 and offset 0, 0x1040 gives 0x40, which must equal e_phoff.
        if (holder == nullptr || ph.p_vaddr + bytes > holder->vaddr + holder->filesz ||
            holder->offset + (ph.p_vaddr - holder->vaddr) != eh.e_phoff)
          ElfFault("program header " + Segment(i, ph) + " does not map the program headers at file offset " +
                   ElfHex(eh.e_phoff) + " into a readable segment");
        break;
      }
      case PT_TLS:
        // Only the initial p_filesz bytes must be mapped; the rest of p_memsz is zeroed in each
        // thread's own block, so it is bounded by size alone.
        if (ph.p_filesz > ph.p_memsz || ph.p_memsz > kMaxImageSize || (ph.p_align > 1 && !IsPowerOfTwo(ph.p_align)) ||
            (ph.p_filesz != 0 && layout.ReadableHolding(ph.p_vaddr, ph.p_filesz) == nullptr))
          ElfFault("thread-local storage " + Segment(i, ph) + " lies outside the readable loadable segments or is malformed");
        break;
      case PT_GNU_RELRO:
        // The pages it covers are made read-only after relocation: they must be the image's.
        if (ph.p_vaddr < start || ph.p_vaddr + ph.p_memsz > PageUp(end))
          ElfFault("read-only-after-relocation " + Segment(i, ph) + " lies outside the loadable segments");
        // Both ends round down, so a partly covered last page stays writable: [0x3D10, 0x4800)
        // becomes [0x3000, 0x4000). A range within one page becomes empty.
        layout.relro_ = ElfRange{PageDown(ph.p_vaddr), PageDown(ph.p_vaddr + ph.p_memsz)};
        break;
      case PT_NOTE:
      case PT_GNU_PROPERTY:
        if (ph.p_memsz == 0) break;
        if (layout.ReadableHolding(ph.p_vaddr, ph.p_memsz) == nullptr)
          ElfFault("note " + Segment(i, ph) + " lies outside the readable loadable segments");
        CheckNotes(layout, i, ph);
        break;
      case PT_GNU_EH_FRAME:
        if (ph.p_memsz != 0 && layout.ReadableHolding(ph.p_vaddr, ph.p_memsz) == nullptr)
          ElfFault("unwind table " + Segment(i, ph) + " lies outside the readable loadable segments");
        break;
      default:
        break;  // not read by the loader (PT_INTERP of a shared object, PT_GNU_STACK, ...)
    }
  }
  return layout;
}

const ElfSegment* ElfLayout::SegmentHolding(UINT64 vaddr, UINT64 size) const {
  // This finds the first segment starting after vaddr, so the one before it is the only candidate.
  // A range that runs from one segment into the next gets null, even when the two touch.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), vaddr,
                             [](UINT64 v, const ElfSegment& s) { return v < s.vaddr; });
  if (it == segments_.begin()) return nullptr;
  const ElfSegment& s = *std::prev(it);
  return Inside(vaddr - s.vaddr, size, s.memsz) ? &s : nullptr;
}

std::vector<ElfRange> ElfLayout::LoaderTables() const {
  std::vector<ElfRange> ranges;
  for (const Elf64_Phdr& ph : phdrs_)
    if (ph.p_type == PT_DYNAMIC || ph.p_type == PT_PHDR) ranges.push_back({ph.p_vaddr, ph.p_vaddr + ph.p_memsz});
  return ranges;
}

const ElfSegment* ElfLayout::ReadableHolding(UINT64 vaddr, UINT64 size) const {
  const ElfSegment* s = SegmentHolding(vaddr, size);
  return s != nullptr && s->Readable() ? s : nullptr;
}

bool ElfLayout::IsCode(UINT64 vaddr) const {
  const ElfSegment* s = SegmentHolding(vaddr, 1);
  // Memory past the file bytes is zero fill, not instructions. The segment need not be readable,
  // only executable.
  return s != nullptr && s->Executable() && vaddr - s->vaddr < s->filesz;
}

bool ElfLayout::Read(UINT64 vaddr, void* out, UINT64 size) const {
  const ElfSegment* s = ReadableHolding(vaddr, size);
  if (s == nullptr) return false;
  const UINT64 at = vaddr - s->vaddr;
  // With filesz 0x100, a read of 8 bytes at 0xFC takes 4 from the file and 4 zeros. The comparison
  // comes first because filesz - at would wrap for a start in the zero fill.
  const UINT64 fromFile = at < s->filesz ? std::min(size, s->filesz - at) : 0;
  auto* bytes = static_cast<UINT8*>(out);
  // Skipped for a read wholly in the zero fill, where offset + at may point past the end of the
  // file.
  if (fromFile != 0) std::memcpy(bytes, elf_.data() + s->offset + at, fromFile);
  std::memset(bytes + fromFile, 0, size - fromFile);
  return true;
}

}  // namespace sim
