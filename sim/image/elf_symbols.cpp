#include "sim/image/elf_symbols.h"

#include <algorithm>
#include <optional>

namespace sim {
namespace {

constexpr bool IsPowerOfTwo(UINT64 v) { return v != 0 && (v & (v - 1)) == 0; }

template <typename T>
T ReadOrFault(const ElfLayout& layout, UINT64 address, const std::string& what) {
  auto value = layout.Read<T>(address);
  if (!value) ElfFault(what + " at " + ElfHex(address) + " lies outside the readable loadable segments");
  return *value;
}

}  // namespace

ElfSymbols ElfSymbols::Read(const ElfLayout& layout, const ElfDynamic& dynamic) {
  ElfSymbols symbols(layout);
  symbols.ReadStrings(dynamic);
  if (auto gnu = dynamic.Value(DT_GNU_HASH)) symbols.CountFromGnuHash(*gnu);
  if (auto hash = dynamic.Value(DT_HASH)) symbols.CountFromHash(*hash);
  symbols.symtab_ = *dynamic.Value(DT_SYMTAB);
  (void)CheckTable(layout, "symbol table (DT_SYMTAB) of " + std::to_string(symbols.count_) + " symbols",
                   symbols.symtab_, symbols.count_ * sizeof(Elf64_Sym));
  symbols.tables_.push_back({symbols.symtab_, symbols.symtab_ + symbols.count_ * sizeof(Elf64_Sym)});
  symbols.CheckSymbols();
  symbols.CheckVersions(dynamic);
  return symbols;
}

void ElfSymbols::ReadStrings(const ElfDynamic& dynamic) {
  // ElfDynamic checked that one segment holds the table.
  strings_.resize(*dynamic.Value(DT_STRSZ));
  if (!layout_->Read(*dynamic.Value(DT_STRTAB), strings_.data(), strings_.size()))
    ElfFault("string table (DT_STRTAB) lies outside the readable loadable segments");
  if (strings_.empty() || strings_.back() != '\0') ElfFault("string table (DT_STRTAB) does not end in a NUL");

  // The loader opens these by name. A name with a slash would open any file of the host (a
  // FIFO hangs the load), so the objects an image needs are named, not located.
  for (const auto& loaded : dynamic.LoadedNames()) {
    const std::string tag = DynamicTagName(loaded.tag);
    if (loaded.offset >= strings_.size())
      ElfFault(tag + " name at string offset " + ElfHex(loaded.offset) + " lies outside the string table (" +
               std::to_string(strings_.size()) + " bytes)");
    const std::string_view name = String(loaded.offset);
    if (name.empty()) ElfFault(tag + " has an empty name");
    if (name.find('/') != std::string_view::npos)
      ElfFault(tag + " \"" + std::string(name) + "\" is a path; an image names the libraries it needs, not their files");
  }
}

// GNU hash: nbuckets, symoffset, bloom words, shift; the bloom filter; the buckets; then one
// chain word per symbol from symoffset on, the last of each chain with its low bit set. The
// symbols are sorted by bucket, so each chain starts past the one before.
void ElfSymbols::CountFromGnuHash(UINT64 address) {
  const std::string what = "GNU hash table (DT_GNU_HASH)";
  (void)CheckTable(*layout_, what, address, 4 * sizeof(UINT32));
  const UINT32 buckets = ReadOrFault<UINT32>(*layout_, address, what);
  const UINT32 symoffset = ReadOrFault<UINT32>(*layout_, address + 4, what);
  const UINT32 bloomWords = ReadOrFault<UINT32>(*layout_, address + 8, what);
  if (buckets == 0 || !IsPowerOfTwo(bloomWords))
    ElfFault(what + " has " + std::to_string(buckets) + " buckets and " + std::to_string(bloomWords) +
             " bloom words (at least one bucket and a power of two of words)");
  const UINT64 bucketsAt = address + 16 + UINT64{bloomWords} * 8;
  (void)CheckTable(*layout_, what, address, 16 + UINT64{bloomWords} * 8 + UINT64{buckets} * 4);
  const UINT64 chainAt = bucketsAt + UINT64{buckets} * 4;

  std::optional<UINT64> last;
  for (UINT64 k = 0; k < buckets; ++k) {
    const UINT32 start = ReadOrFault<UINT32>(*layout_, bucketsAt + 4 * k, what);
    if (start == 0) continue;  // an empty bucket
    if (start < symoffset || (last && start <= *last))
      ElfFault(what + " bucket " + std::to_string(k) + " starts at symbol " + std::to_string(start) +
               ", inside another chain or before the hashed symbols (" + std::to_string(symoffset) + ")");
    UINT64 i = start;
    while (true) {
      const auto word = layout_->Read<UINT32>(chainAt + (i - symoffset) * 4);
      if (!word) ElfFault(what + " chain of bucket " + std::to_string(k) + " runs past its readable loadable segment");
      if (*word & 1) break;
      ++i;
    }
    last = i;
  }
  count_ = std::max<UINT64>(count_, last ? std::max<UINT64>(symoffset, *last + 1) : symoffset);
  tables_.push_back({address, last ? chainAt + (*last - symoffset + 1) * 4 : chainAt});
}

// SysV hash: nbucket, nchain, the buckets, then one chain entry per symbol; nchain is the number
// of symbols. Each symbol is on one chain only, so a walk that meets a symbol twice loops.
void ElfSymbols::CountFromHash(UINT64 address) {
  const std::string what = "hash table (DT_HASH)";
  (void)CheckTable(*layout_, what, address, 2 * sizeof(UINT32));
  const UINT32 buckets = ReadOrFault<UINT32>(*layout_, address, what);
  const UINT32 chains = ReadOrFault<UINT32>(*layout_, address + 4, what);
  if (buckets == 0) ElfFault(what + " has no bucket");
  (void)CheckTable(*layout_, what, address, 8 + (UINT64{buckets} + chains) * 4);
  const UINT64 chainAt = address + 8 + UINT64{buckets} * 4;
  std::vector<bool> seen(chains);
  for (UINT64 k = 0; k < buckets; ++k) {
    for (UINT32 i = ReadOrFault<UINT32>(*layout_, address + 8 + 4 * k, what); i != 0;
         i = ReadOrFault<UINT32>(*layout_, chainAt + UINT64{i} * 4, what)) {
      if (i >= chains)
        ElfFault(what + " chain of bucket " + std::to_string(k) + " names symbol " + std::to_string(i) + " of " +
                 std::to_string(chains));
      if (seen[i]) ElfFault(what + " chain of bucket " + std::to_string(k) + " meets symbol " + std::to_string(i) + " twice");
      seen[i] = true;
    }
  }
  count_ = std::max<UINT64>(count_, chains);
  tables_.push_back({address, chainAt + UINT64{chains} * 4});
}

Elf64_Sym ElfSymbols::Symbol(UINT64 index) const {
  // Read checked the table for Count() symbols.
  return layout_->Read<Elf64_Sym>(symtab_ + index * sizeof(Elf64_Sym)).value_or(Elf64_Sym{});
}

std::string_view ElfSymbols::String(UINT64 offset) const {
  if (offset >= strings_.size()) return {};
  return std::string_view(strings_.data() + offset);  // ends at the latest at the table's last NUL
}

std::vector<Elf64_Sym> ElfSymbols::Definitions(std::string_view name) const {
  std::vector<Elf64_Sym> found;
  for (UINT64 i = 1; i < count_; ++i) {
    const Elf64_Sym s = Symbol(i);
    if (s.st_shndx != SHN_UNDEF && String(s.st_name) == name) found.push_back(s);
  }
  return found;
}

void ElfSymbols::CheckSymbols() const {
  for (UINT64 i = 0; i < count_; ++i) {
    const Elf64_Sym s = Symbol(i);
    if (s.st_name >= strings_.size())
      ElfFault("symbol " + std::to_string(i) + " names string offset " + ElfHex(s.st_name) +
               ", outside the string table (" + std::to_string(strings_.size()) + " bytes)");
    // The loader calls an indirect function's resolver while it relocates.
    if (ELF64_ST_TYPE(s.st_info) == STT_GNU_IFUNC && s.st_shndx != SHN_UNDEF && !layout_->IsCode(s.st_value))
      ElfFault("indirect function " + std::string(String(s.st_name)) + " at " + ElfHex(s.st_value) +
               " does not point into the image's code");
  }
}

// The version tables: the loader walks the needed versions (each naming a library the object
// needs) and the defined ones by their next offsets, and indexes its table of them, sized by the
// highest index they give, with every symbol's DT_VERSYM entry.
void ElfSymbols::CheckVersions(const ElfDynamic& dynamic) {
  // The span of the records walked, for LoaderTables.
  ElfRange records{~UINT64{0}, 0};
  auto walked = [&records](UINT64 at, UINT64 size) {
    records.start = std::min(records.start, at);
    records.end = std::max(records.end, at + size);
  };
  UINT32 highest = 0;
  if (auto verneed = dynamic.Value(DT_VERNEED)) {
    const std::string what = "version needs (DT_VERNEED)";
    const ElfSegment& segment = CheckTable(*layout_, what, *verneed, sizeof(Elf64_Verneed));
    UINT64 budget = segment.memsz / sizeof(Elf64_Vernaux);  // records of a sane table do not overlap
    for (UINT64 at = *verneed;;) {
      const auto need = ReadOrFault<Elf64_Verneed>(*layout_, at, what);
      walked(at, sizeof need);
      if (need.vn_version != 1) ElfFault(what + " record at " + ElfHex(at) + " has version " + std::to_string(need.vn_version));
      const std::string_view file = String(need.vn_file);
      const auto& loaded = dynamic.LoadedNames();
      if (std::none_of(loaded.begin(), loaded.end(),
                       [&](const auto& l) { return l.tag == DT_NEEDED && String(l.offset) == file; }))
        ElfFault(what + " record at " + ElfHex(at) + " names \"" + std::string(file) + "\", which is not a DT_NEEDED library");
      for (UINT64 auxAt = at + need.vn_aux;;) {
        const auto aux = ReadOrFault<Elf64_Vernaux>(*layout_, auxAt, what);
        walked(auxAt, sizeof aux);
        if (aux.vna_name >= strings_.size()) ElfFault(what + " entry at " + ElfHex(auxAt) + " names no string");
        highest = std::max<UINT32>(highest, aux.vna_other & 0x7FFF);
        if (budget-- == 0) ElfFault(what + " records overlap");
        if (aux.vna_next == 0) break;
        auxAt += aux.vna_next;
      }
      if (need.vn_next == 0) break;
      at += need.vn_next;
    }
  }
  if (auto verdef = dynamic.Value(DT_VERDEF)) {
    const std::string what = "version definitions (DT_VERDEF)";
    const ElfSegment& segment = CheckTable(*layout_, what, *verdef, sizeof(Elf64_Verdef));
    UINT64 budget = segment.memsz / sizeof(Elf64_Verdaux);
    for (UINT64 at = *verdef;;) {
      const auto def = ReadOrFault<Elf64_Verdef>(*layout_, at, what);
      walked(at, sizeof def);
      if (def.vd_version != 1) ElfFault(what + " record at " + ElfHex(at) + " has version " + std::to_string(def.vd_version));
      const auto aux = ReadOrFault<Elf64_Verdaux>(*layout_, at + def.vd_aux, what);
      walked(at + def.vd_aux, sizeof aux);
      if (aux.vda_name >= strings_.size()) ElfFault(what + " record at " + ElfHex(at) + " names no string");
      highest = std::max<UINT32>(highest, def.vd_ndx & 0x7FFF);
      if (budget-- == 0) ElfFault(what + " records overlap");
      if (def.vd_next == 0) break;
      at += def.vd_next;
    }
  }
  // With any version index, the loader reads the symbols' versions from DT_VERSYM.
  if (highest != 0 && !dynamic.Value(DT_VERSYM)) ElfFault("version tables (DT_VERNEED, DT_VERDEF) without DT_VERSYM");
  if (auto versym = dynamic.Value(DT_VERSYM)) {
    // The loader's table of versions exists only when some version has an index.
    if (highest == 0) ElfFault("DT_VERSYM without versions (DT_VERNEED or DT_VERDEF)");
    const std::string what = "symbol versions (DT_VERSYM)";
    (void)CheckTable(*layout_, what, *versym, count_ * sizeof(UINT16));
    tables_.push_back({*versym, *versym + count_ * sizeof(UINT16)});
    for (UINT64 i = 0; i < count_; ++i) {
      const UINT16 index = ReadOrFault<UINT16>(*layout_, *versym + 2 * i, what) & 0x7FFF;
      if (index > highest)
        ElfFault(what + " gives symbol " + std::to_string(i) + " version " + std::to_string(index) +
                 ", past the highest version " + std::to_string(highest));
    }
  }
  if (records.start < records.end) tables_.push_back(records);
}

}  // namespace sim
