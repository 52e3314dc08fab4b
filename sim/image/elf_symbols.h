// The dynamic symbols of a checked ELF object and what the loader reads along with them: the
// string table, the hash tables it looks symbols up with (which also fix how many symbols the
// table holds, since the dynamic section gives no count), and the symbol version tables.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "sim/image/elf_dynamic.h"

namespace sim {

class ElfSymbols {
 public:
  // Throws ImageError naming the first fault: a table outside the loadable segments, a hash
  // chain that runs out of its table or loops, a name outside the string table, a name of an
  // object to load that is a path, a version index without a version, ...
  static ElfSymbols Read(const ElfLayout& layout, const ElfDynamic& dynamic);

  UINT64 Count() const { return count_; }
  Elf64_Sym Symbol(UINT64 index) const;  // index < Count()
  // The NUL-terminated string at `offset` of the string table (empty when outside it).
  std::string_view String(UINT64 offset) const;
  // The tables read here, which the loader reads too: no relocation may write them.
  const std::vector<ElfRange>& LoaderTables() const { return tables_; }
  // Every definition of `name` in the table (defined in a section of the object or absolute).
  std::vector<Elf64_Sym> Definitions(std::string_view name) const;

 private:
  ElfSymbols(const ElfLayout& layout) : layout_(&layout) {}
  void ReadStrings(const ElfDynamic& dynamic);
  void CountFromGnuHash(UINT64 address);
  void CountFromHash(UINT64 address);
  void CheckSymbols() const;
  void CheckVersions(const ElfDynamic& dynamic);

  const ElfLayout* layout_;
  std::string strings_;  // the string table; its last byte is NUL
  UINT64 symtab_ = 0;
  UINT64 count_ = 0;
  std::vector<ElfRange> tables_;
};

}  // namespace sim
