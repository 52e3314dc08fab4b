#include "sim/image/elf_dynamic.h"

#include <algorithm>

#include "sim/image/file_bytes.h"

namespace sim {
namespace {

// The tags the loader acts on for a shared object it opens, each at most once.
// tag, name
struct TrackedTag {
  Elf64_Sxword tag;
  const char* name;
};
constexpr TrackedTag kTrackedTags[] = {
    {DT_PLTRELSZ, "DT_PLTRELSZ"},
    {DT_PLTGOT, "DT_PLTGOT"},
    {DT_HASH, "DT_HASH"},
    {DT_STRTAB, "DT_STRTAB"},
    {DT_SYMTAB, "DT_SYMTAB"},
    {DT_RELA, "DT_RELA"},
    {DT_RELASZ, "DT_RELASZ"},
    {DT_RELAENT, "DT_RELAENT"},
    {DT_STRSZ, "DT_STRSZ"},
    {DT_SYMENT, "DT_SYMENT"},
    {DT_INIT, "DT_INIT"},
    {DT_FINI, "DT_FINI"},
    {DT_PLTREL, "DT_PLTREL"},
    {DT_JMPREL, "DT_JMPREL"},
    {DT_INIT_ARRAY, "DT_INIT_ARRAY"},
    {DT_FINI_ARRAY, "DT_FINI_ARRAY"},
    {DT_INIT_ARRAYSZ, "DT_INIT_ARRAYSZ"},
    {DT_FINI_ARRAYSZ, "DT_FINI_ARRAYSZ"},
    {DT_FLAGS, "DT_FLAGS"},
    {DT_PREINIT_ARRAY, "DT_PREINIT_ARRAY"},
    {DT_PREINIT_ARRAYSZ, "DT_PREINIT_ARRAYSZ"},
    {DT_RELRSZ, "DT_RELRSZ"},
    {DT_RELR, "DT_RELR"},
    {DT_RELRENT, "DT_RELRENT"},
    {DT_GNU_HASH, "DT_GNU_HASH"},
    {DT_VERSYM, "DT_VERSYM"},
    {DT_RELACOUNT, "DT_RELACOUNT"},
    {DT_FLAGS_1, "DT_FLAGS_1"},
    {DT_VERDEF, "DT_VERDEF"},
    {DT_VERDEFNUM, "DT_VERDEFNUM"},
    {DT_VERNEED, "DT_VERNEED"},
    {DT_VERNEEDNUM, "DT_VERNEEDNUM"},
};

// Tags an image may not carry, and why.
// tag, name, reason
struct RefusedTag {
  Elf64_Sxword tag;
  const char* name;
  const char* reason;
};
constexpr RefusedTag kRefusedTags[] = {
    {DT_SONAME, "DT_SONAME", "has a SONAME; two loads of it would share one image's globals"},
    {DT_RPATH, "DT_RPATH", "sets its own library search path"},
    {DT_RUNPATH, "DT_RUNPATH", "sets its own library search path"},
    {DT_REL, "DT_REL", "has REL relocations, which the x86-64 loader does not apply"},
    {DT_RELSZ, "DT_RELSZ", "has REL relocations, which the x86-64 loader does not apply"},
    {DT_RELENT, "DT_RELENT", "has REL relocations, which the x86-64 loader does not apply"},
    {DT_RELCOUNT, "DT_RELCOUNT", "has REL relocations, which the x86-64 loader does not apply"},
};

// Tags naming further objects the loader loads with this one.
// tag, name
constexpr TrackedTag kLoadedNameTags[] = {
    {DT_NEEDED, "DT_NEEDED"},
    {DT_FILTER, "DT_FILTER"},
    {DT_AUXILIARY, "DT_AUXILIARY"},
};

// Tables given by an address and a size in bytes, with the size of one entry: both tags or
// neither; an entry-size tag, where the loader reads one, must be present and say `entrySize`.
// The function arrays are written by relocations; the other tables only read.
// address, size, entry-size tag (0: implied), entry size, required, read by the loader
struct SizedTable {
  Elf64_Sxword address;
  Elf64_Sxword size;
  Elf64_Sxword entryTag;
  UINT64 entrySize;
  bool required;
  bool loaderTable;
};
constexpr SizedTable kSizedTables[] = {
    {DT_STRTAB, DT_STRSZ, 0, 1, true, true},
    {DT_RELA, DT_RELASZ, DT_RELAENT, sizeof(Elf64_Rela), false, true},
    {DT_JMPREL, DT_PLTRELSZ, 0, sizeof(Elf64_Rela), false, true},
    {DT_RELR, DT_RELRSZ, DT_RELRENT, sizeof(Elf64_Relr), false, true},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, 0, sizeof(Elf64_Addr), false, false},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, 0, sizeof(Elf64_Addr), false, false},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, 0, sizeof(Elf64_Addr), false, false},
};
constexpr int TrackedIndex(Elf64_Sxword tag) {
  for (size_t i = 0; i < std::size(kTrackedTags); ++i)
    if (kTrackedTags[i].tag == tag) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::string DynamicTagName(Elf64_Sxword tag) {
  for (const auto& t : kTrackedTags)
    if (t.tag == tag) return t.name;
  for (const auto& t : kRefusedTags)
    if (t.tag == tag) return t.name;
  for (const auto& t : kLoadedNameTags)
    if (t.tag == tag) return t.name;
  return "tag " + ElfHex(static_cast<UINT64>(tag));
}

const ElfSegment& CheckTable(const ElfLayout& layout, const std::string& what, UINT64 address, UINT64 size) {
  const ElfSegment* holder = layout.ReadableHolding(address, size);
  if (holder == nullptr)
    ElfFault(what + " at " + ElfHex(address) + " of " + ElfHex(size) + " bytes lies outside the readable loadable segments");
  return *holder;
}

ElfDynamic ElfDynamic::Read(const ElfLayout& layout) {
  static_assert(std::size(kTrackedTags) == kTracked);
  ElfDynamic dynamic;
  const Elf64_Phdr& segment = layout.Dynamic();
  bool ended = false;
  for (UINT64 at = 0; at + sizeof(Elf64_Dyn) <= segment.p_memsz; at += sizeof(Elf64_Dyn)) {
    const Elf64_Dyn d = *layout.Read<Elf64_Dyn>(segment.p_vaddr + at);  // inside: ElfLayout checked it
    if (d.d_tag == DT_NULL) {
      ended = true;
      break;
    }
    for (const auto& refused : kRefusedTags)
      if (d.d_tag == refused.tag) ElfFault(std::string(refused.reason) + " (" + refused.name + ")");
    if (std::any_of(std::begin(kLoadedNameTags), std::end(kLoadedNameTags),
                    [&](const TrackedTag& t) { return t.tag == d.d_tag; })) {
      dynamic.loaded_.push_back({d.d_tag, d.d_un.d_val});
      continue;
    }
    if (d.d_tag == DT_TEXTREL) dynamic.textRelocations_ = true;
    if (d.d_tag == DT_SYMBOLIC) dynamic.symbolic_ = true;
    const int index = TrackedIndex(d.d_tag);
    if (index < 0) continue;  // a tag the loader does not act on for this object
    if (dynamic.values_[index]) ElfFault(std::string(kTrackedTags[index].name) + " appears twice in the dynamic section");
    dynamic.values_[index] = d.d_un.d_val;
  }
  if (!ended) ElfFault("dynamic segment has no end entry");
  if (dynamic.ValueOr(DT_FLAGS, 0) & DF_TEXTREL) dynamic.textRelocations_ = true;
  if (dynamic.ValueOr(DT_FLAGS, 0) & DF_SYMBOLIC) dynamic.symbolic_ = true;
  // The loader would put the object in the global scope, where the undefined symbols of every
  // image loaded after it bind: images never bind to each other.
  if (dynamic.ValueOr(DT_FLAGS_1, 0) & DF_1_GLOBAL)
    ElfFault("is marked DF_1_GLOBAL; its symbols would bind the images loaded after it");

  for (const SizedTable& t : kSizedTables) {
    const auto address = dynamic.Value(t.address);
    const auto size = dynamic.Value(t.size);
    const std::string name = DynamicTagName(t.address);
    if (!address && !size) {
      if (t.required) ElfFault("has no " + name + " and " + DynamicTagName(t.size));
      continue;
    }
    if (!address || !size) ElfFault(name + " and " + DynamicTagName(t.size) + " come only together");
    if (t.entryTag != 0 && dynamic.Value(t.entryTag) != t.entrySize)
      ElfFault(name + " needs " + DynamicTagName(t.entryTag) + " of " + std::to_string(t.entrySize) + " bytes");
    if (*size % t.entrySize != 0)
      ElfFault(name + " of " + std::to_string(*size) + " bytes does not hold whole entries of " +
               std::to_string(t.entrySize) + " bytes");
    (void)CheckTable(layout, name, *address, *size);
    if (t.loaderTable) dynamic.tables_.push_back({*address, *address + *size});
  }
  if (dynamic.Value(DT_JMPREL) && dynamic.Value(DT_PLTREL) != DT_RELA)
    ElfFault("DT_JMPREL needs DT_PLTREL saying DT_RELA");
  if (!dynamic.Value(DT_JMPREL) && dynamic.Value(DT_PLTREL))
    ElfFault("DT_PLTREL without DT_JMPREL");
  if (!dynamic.Value(DT_SYMTAB)) ElfFault("has no DT_SYMTAB");
  if (dynamic.ValueOr(DT_SYMENT, sizeof(Elf64_Sym)) != sizeof(Elf64_Sym))
    ElfFault("DT_SYMENT " + std::to_string(*dynamic.Value(DT_SYMENT)) + " is not " + std::to_string(sizeof(Elf64_Sym)));
  if (!dynamic.Value(DT_HASH) && !dynamic.Value(DT_GNU_HASH))
    ElfFault("has no symbol hash table (DT_HASH or DT_GNU_HASH), so no symbol of it can be found");
  if (dynamic.ValueOr(DT_RELACOUNT, 0) > dynamic.ValueOr(DT_RELASZ, 0) / sizeof(Elf64_Rela))
    ElfFault("DT_RELACOUNT " + std::to_string(*dynamic.Value(DT_RELACOUNT)) + " counts more relocations than DT_RELA holds");
  // The procedure linkage table's reserved words are written for lazy binding.
  if (auto pltgot = dynamic.Value(DT_PLTGOT)) {
    const ElfSegment* holder = layout.SegmentHolding(*pltgot, 3 * sizeof(Elf64_Addr));
    if (holder == nullptr || !holder->Writable())
      ElfFault("DT_PLTGOT " + ElfHex(*pltgot) + " is not in a writable loadable segment");
  }
  return dynamic;
}

std::optional<UINT64> ElfDynamic::Value(Elf64_Sxword tag) const {
  const int index = TrackedIndex(tag);
  return index < 0 ? std::nullopt : values_[index];
}

}  // namespace sim
