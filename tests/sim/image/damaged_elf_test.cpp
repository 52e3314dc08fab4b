// Host driver images whose embedded ELF passes the header checks but states addresses and sizes
// the dynamic loader would follow into unmapped memory, call as code, or trip over: each is
// refused by LoadImage with EFI_LOAD_ERROR and a message that says what is wrong, and nothing
// of it is mapped.
#include <cctype>
#include <cstddef>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "tests/sim/image/elf_edit.h"
#include "tests/sim/image/packed_probe.h"
#include "tests/sim/image/probe_fixture.h"

namespace sim::test {
namespace {

// One way to break a valid probe image, and the refusal it must cause. CaseName derives the test
// name from `what`, so two cases of one suite must differ in their letters or digits: gtest does
// not accept the same name twice.
struct ElfDamage {
  const char* what;
  // Runs once per test, on that test's own copy of the image. It should leave the rest of the ELF
  // valid, since a second defect could be reported first and the expected message would not
  // appear.
  std::function<void(ElfEdit&)> damage;
  // Part of the log line LoadImage writes; a '*' stands for any text (addresses and counts,
  // which differ between the normal and the sanitizer build of the probe).
  const char* message;
  // Last and defaulted, so cases for the normal probe can leave it out. Cases that edit DT_RELR or
  // DT_VERDEF have to set it.
  bool packed = false;  // damage the probe linked with DT_RELR and version definitions
};

// Looks for the fragments between the stars from left to right, each one starting where the
// previous one ended. Neither end is anchored, so the pattern may sit in the middle of a longer
// log. For "symbol * version 7" and the text "symbol 5 version 7", "symbol " is found at 0, the
// search goes on from 7, and " version 7" is found at 8. Taking the earliest match each time loses
// nothing, because a star may span any text.
bool MatchesInOrder(const std::string& text, std::string_view pattern) {
  size_t at = 0;
  while (true) {
    // Without a star left, `star` is npos and substr returns the whole rest of the pattern, which
    // makes it the last fragment. An empty fragment, as after a trailing star, matches at the
    // current position.
    const size_t star = pattern.find('*');
    const std::string_view fragment = pattern.substr(0, star);
    at = text.find(fragment, at);
    if (at == std::string::npos) return false;
    at += fragment.size();
    if (star == std::string_view::npos) return true;
    pattern.remove_prefix(star + 1);
  }
}

// Whether the process maps any image's memory file (they are named "dxe-image:<name>").
bool ImageCodeIsMapped() {
  // Linux lists each mapping of the process on a line of its own that ends with the name of the
  // mapped file. The check covers the whole process, so an image some other code in it left mapped
  // would count as well.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("dxe-image:") != std::string::npos) return true;
  return false;
}

// Test names and messages show the case, not its bytes.
void PrintTo(const ElfDamage& c, std::ostream* os) { *os << c.what; }

// Adds nothing to the gtest base class. It exists so that all the suites below share one test body
// and differ only in their tables of damage.
class DamagedElf : public ::testing::TestWithParam<ElfDamage> {};

TEST_P(DamagedElf, IsRefusedBeforeTheDynamicLoaderSeesIt) {
  const ElfDamage& c = GetParam();
  // The vector belongs to this test alone, so damage done here does not reach the image another
  // case starts from.
  std::vector<UINT8> file = c.packed ? PackedProbeImage() : ProbeImage();
  ElfEdit edit(file);
  c.damage(edit);
  ProbeBoot boot;
  // Starts as null so that the check after the load shows that a refused image hands out no
  // handle.
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(boot.Load(file, &handle), EFI_LOAD_ERROR);
  EXPECT_EQ(handle, nullptr);
  // The status alone would not tell one refusal from another. Matching the log shows that the
  // intended check refused the image, and the whole log is printed when it did not.
  EXPECT_TRUE(MatchesInOrder(boot.ImageLog(), c.message)) << boot.ImageLog();
  // Checked while `boot` still exists, so its destruction cannot be what removed a mapping.
  EXPECT_FALSE(ImageCodeIsMapped());
}

// Keeps only letters and digits, because gtest does not allow spaces or punctuation in parameter
// names. "32-bit ELF" becomes "32bitELF".
std::string CaseName(const ::testing::TestParamInfo<ElfDamage>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

// Expected messages below spell this address out as 0x7FFF0000, so they have to change along with
// the constant.
constexpr UINT64 kNowhere = ElfEdit::kNowhere;
// Serves two kinds of case: as a target that is mapped but is not code, and as one that is mapped
// but not writable. Expected messages contain it as 0x288, and it must stay inside that first
// segment for those cases to mean what they say.
constexpr UINT64 kReadOnlyData = 0x288;  // the probe's dynamic symbol table, in its first, read-only segment

// Reads entry `n` of the table that the dynamic tag `table` locates, lets `change` alter it and
// writes it back. Fields that `change` leaves alone keep their values, so a case can spoil the
// target of a relocation without touching its type. `n` counts from 0.
void EditRela(ElfEdit& e, Elf64_Sxword table, int n, const std::function<void(Elf64_Rela&)>& change) {
  Elf64_Rela r = e.Rela(table, n);
  change(r);
  e.SetRela(table, n, r);
}
// Finds the symbol by name because its index depends on how the probe was linked. The index is
// taken before the change and used again for writing, so the edited symbol goes back to its own
// place.
void EditSym(ElfEdit& e, const char* name, const std::function<void(Elf64_Sym&)>& change) {
  const int n = e.SymIndex(name);
  Elf64_Sym s = e.Sym(n);
  change(s);
  e.SetSym(n, s);
}
// `nth` counts from 0 among the headers of this type only, while `n` is the index in the whole
// table. Retyping a header therefore shifts the `nth` of later headers of its old type.
void EditPhdr(ElfEdit& e, UINT32 type, int nth, const std::function<void(Elf64_Phdr&)>& change) {
  const int n = e.PhdrIndex(type, nth);
  // A probe without such a header fails the test here instead of being edited at a negative index.
  // ASSERT_GE returns from this helper only, so the calling test still goes on to load the image.
  ASSERT_GE(n, 0);
  Elf64_Phdr ph = e.Phdr(n);
  change(ph);
  e.SetPhdr(n, ph);
}
// Takes an address as the loader sees it and converts it to a position in the file. The UINT32
// parameter gives plain literals such as 0 or 3 the width of a hash table word.
void Put32(ElfEdit& e, UINT64 vaddr, UINT32 value) { e.Put(e.FileOffset(vaddr), value); }
// The first relocation of DT_RELA after the relative ones DT_RELACOUNT counts.
int FirstSymbolRelocation(ElfEdit& e) { return static_cast<int>(e.Dyn(DT_RELACOUNT)); }
// The address of bucket `n` of the GNU hash table, past its header and bloom filter.
UINT64 GnuHashBucket(ElfEdit& e, UINT32 n) {
  // The header is four 32-bit words, 16 bytes, and its third word, at offset 8, counts the 8-byte
  // bloom filter words. With one bloom word, bucket 0 is at hash + 16 + 8 = hash + 24 and bucket 1
  // at hash + 28. The result is a virtual address, which Put32 turns into a file offset.
  const UINT64 hash = e.Dyn(DT_GNU_HASH);
  return hash + 16 + 8 * UINT64{e.Get<UINT32>(e.FileOffset(hash + 8))} + 4 * n;
}
// The relocation that makes the first entry of an array (DT_INIT_ARRAY, DT_FINI_ARRAY) an address.
int ArrayRelocation(ElfEdit& e, Elf64_Sxword array) { return e.RelaWriting(DT_RELA, e.Dyn(array)); }

// One field of the dynamic section changed, taken out or added.
INSTANTIATE_TEST_SUITE_P(
    DynamicSection, DamagedElf,
    ::testing::Values(
        ElfDamage{"string table nowhere", [](ElfEdit& e) { e.SetDyn(DT_STRTAB, kNowhere); }, "DT_STRTAB"},
        ElfDamage{"symbol table nowhere", [](ElfEdit& e) { e.SetDyn(DT_SYMTAB, kNowhere); }, "DT_SYMTAB"},
        ElfDamage{"relocations nowhere", [](ElfEdit& e) { e.SetDyn(DT_RELA, kNowhere); }, "DT_RELA"},
        ElfDamage{"init array nowhere", [](ElfEdit& e) { e.SetDyn(DT_INIT_ARRAY, kNowhere); }, "DT_INIT_ARRAY"},
        ElfDamage{"GNU hash table nowhere", [](ElfEdit& e) { e.SetDyn(DT_GNU_HASH, kNowhere); }, "DT_GNU_HASH"},
        ElfDamage{"hash table nowhere", [](ElfEdit& e) { e.SetDyn(DT_HASH, kNowhere); }, "DT_HASH"},
        ElfDamage{"PLT relocations nowhere", [](ElfEdit& e) { e.SetDyn(DT_JMPREL, kNowhere); }, "DT_JMPREL"},
        ElfDamage{"symbol versions nowhere", [](ElfEdit& e) { e.SetDyn(DT_VERSYM, kNowhere); }, "DT_VERSYM"},
        ElfDamage{"version needs nowhere", [](ElfEdit& e) { e.SetDyn(DT_VERNEED, kNowhere); }, "DT_VERNEED"},
        ElfDamage{"PLT GOT nowhere", [](ElfEdit& e) { e.SetDyn(DT_PLTGOT, kNowhere); }, "DT_PLTGOT"},
        ElfDamage{"fini array nowhere", [](ElfEdit& e) { e.SetDyn(DT_FINI_ARRAY, kNowhere); }, "DT_FINI_ARRAY"},
        ElfDamage{"init function in data", [](ElfEdit& e) { e.SetDyn(DT_INIT, kReadOnlyData); }, "DT_INIT 0x288"},
        ElfDamage{"fini function nowhere", [](ElfEdit& e) { e.SetDyn(DT_FINI, kNowhere); }, "DT_FINI 0x7FFF0000"},
        ElfDamage{"string table too long", [](ElfEdit& e) { e.SetDyn(DT_STRSZ, 0x7FFFFFFF); }, "DT_STRTAB at"},
        ElfDamage{"relocations too long", [](ElfEdit& e) { e.SetDyn(DT_RELASZ, 0x7FFFFFF8ull * 3); }, "DT_RELA at"},
        ElfDamage{"relocations of part of an entry", [](ElfEdit& e) { e.SetDyn(DT_RELASZ, 25); }, "whole entries"},
        ElfDamage{"PLT relocations too long", [](ElfEdit& e) { e.SetDyn(DT_PLTRELSZ, 0x7FFFFFF8ull * 3); },
                  "DT_JMPREL at"},
        ElfDamage{"init array too long", [](ElfEdit& e) { e.SetDyn(DT_INIT_ARRAYSZ, 0x100000); }, "DT_INIT_ARRAY at"},
        ElfDamage{"relocation entry size", [](ElfEdit& e) { e.SetDyn(DT_RELAENT, 16); }, "needs DT_RELAENT of 24"},
        ElfDamage{"relocation entry size missing", [](ElfEdit& e) { e.RemoveDyn(DT_RELAENT); }, "needs DT_RELAENT"},
        ElfDamage{"init array size missing", [](ElfEdit& e) { e.RemoveDyn(DT_INIT_ARRAYSZ); }, "come only together"},
        ElfDamage{"symbol entry size", [](ElfEdit& e) { e.SetDyn(DT_SYMENT, 16); }, "DT_SYMENT 16"},
        ElfDamage{"relative count past the relocations", [](ElfEdit& e) { e.SetDyn(DT_RELACOUNT, 1000); },
                  "DT_RELACOUNT 1000"},
        ElfDamage{"PLT relocations of REL type", [](ElfEdit& e) { e.SetDyn(DT_PLTREL, DT_REL); }, "DT_PLTREL"},
        ElfDamage{"REL relocations", [](ElfEdit& e) { e.SetDynTag(DT_FLAGS, DT_REL); }, "REL relocations"},
        ElfDamage{"packed relocations without their size", [](ElfEdit& e) { e.SetDynTag(DT_FLAGS, DT_RELR); },
                  "DT_RELR and DT_RELRSZ"},
        ElfDamage{"own library search path", [](ElfEdit& e) { e.SetDynTag(DT_FLAGS, DT_RUNPATH); },
                  "library search path"},
        ElfDamage{"symbols for every later image", [](ElfEdit& e) { e.SetDynTag(DT_FLAGS, DT_FLAGS_1); },  // DF_1_GLOBAL
                  "is marked DF_1_GLOBAL"},
        ElfDamage{"a tag twice", [](ElfEdit& e) { e.SetDynTag(DT_FLAGS, DT_STRTAB); }, "DT_STRTAB appears twice"},
        ElfDamage{"needed name outside the string table", [](ElfEdit& e) { e.SetDyn(DT_NEEDED, 0x7FFFFFFF); },
                  "DT_NEEDED name"},
        ElfDamage{"needed name is a path",
                  [](ElfEdit& e) { e.Put(e.FileOffset(e.Dyn(DT_STRTAB) + e.Dyn(DT_NEEDED)), '/'); },
                  "DT_NEEDED \"/ibm.so.6\" is a path"},
        ElfDamage{"versions without version needs", [](ElfEdit& e) { e.RemoveDyn(DT_VERNEED); },
                  "DT_VERSYM without versions"},
        ElfDamage{"version needs without symbol versions", [](ElfEdit& e) { e.RemoveDyn(DT_VERSYM); },
                  "version tables (DT_VERNEED, DT_VERDEF) without DT_VERSYM"},
        ElfDamage{"no hash table",
                  [](ElfEdit& e) {
                    // Both tables have to go, since the probe has a DT_HASH and a DT_GNU_HASH and
                    // either one is a symbol hash table. Retagging keeps the entries in place,
                    // where DT_NULL would end the section early. It also repeats DT_DEBUG, yet the
                    // refusal expected is the one about the hash tables.
                    e.SetDynTag(DT_HASH, DT_DEBUG);
                    e.SetDynTag(DT_GNU_HASH, DT_DEBUG);
                  },
                  "no symbol hash table"},
        ElfDamage{"no end entry", [](ElfEdit& e) { e.SetDynTag(DT_NULL, DT_DEBUG); }, "no end entry"},
        ElfDamage{"no string table",
                  [](ElfEdit& e) {
                    // The address and the size are retagged together, so the case is a string
                    // table that is absent altogether, not one that is half described.
                    e.SetDynTag(DT_STRTAB, DT_DEBUG);
                    e.SetDynTag(DT_STRSZ, DT_DEBUG);
                  },
                  "has no DT_STRTAB and DT_STRSZ"},
        ElfDamage{"no symbol table", [](ElfEdit& e) { e.SetDynTag(DT_SYMTAB, DT_DEBUG); }, "has no DT_SYMTAB"},
        ElfDamage{"PLT relocation kind without PLT relocations",
                  [](ElfEdit& e) {
                    // With the address and the size both gone, DT_PLTREL is left describing
                    // relocations that the section no longer locates.
                    e.SetDynTag(DT_JMPREL, DT_DEBUG);
                    e.SetDynTag(DT_PLTRELSZ, DT_DEBUG);
                  },
                  "DT_PLTREL without DT_JMPREL"},
        ElfDamage{"empty needed name", [](ElfEdit& e) { e.SetDyn(DT_NEEDED, 0); }, "DT_NEEDED has an empty name"}),
    CaseName);

// The tables the dynamic section locates: their contents point nowhere.
INSTANTIATE_TEST_SUITE_P(
    DynamicTables, DamagedElf,
    ::testing::Values(
        ElfDamage{"init array entry in data",
                  [](ElfEdit& e) {
                    // The entry gets its value from a relative relocation, load address plus
                    // addend, so the addend decides what would be called. With 0x288 it would be
                    // an address in the read-only first segment. The relocation's type and target
                    // stay as they were, which keeps DT_RELACOUNT correct.
                    EditRela(e, DT_RELA, ArrayRelocation(e, DT_INIT_ARRAY), [](auto& r) { r.r_addend = kReadOnlyData; });
                  },
                  "DT_INIT_ARRAY entry 0 (at *) does not point into the image's code: it holds the load address + 0x288"},
        ElfDamage{"init array entry never relocated",
                  [](ElfEdit& e) {
                    // The relocation edited next is one of those DT_RELACOUNT counts as relative.
                    // Left in the count with another type, it would be refused for that mismatch
                    // before the array entry mattered. A count of 0 makes no claim about any
                    // relocation.
                    e.SetDyn(DT_RELACOUNT, 0);
                    // R_X86_64_NONE writes nothing, so the entry keeps the bytes in the file.
                    // These are zero, as the expected message shows, and the loader would call
                    // address 0.
                    EditRela(e, DT_RELA, ArrayRelocation(e, DT_INIT_ARRAY), [](auto& r) { r.r_info = R_X86_64_NONE; });
                  },
                  "DT_INIT_ARRAY entry 0 (at *) does not point into the image's code: it holds 0x0"},
        ElfDamage{"init array entry from another library",
                  [](ElfEdit& e) {
                    // As above, the count must not cover a relocation that stops being relative.
                    e.SetDyn(DT_RELACOUNT, 0);
                    // The image refers to this symbol without defining it, so its value is not
                    // known before the dynamic loader binds it. The message therefore speaks of a
                    // relocation and not of the value the entry holds.
                    const int gmon = e.SymIndex("__gmon_start__");
                    EditRela(e, DT_RELA, ArrayRelocation(e, DT_INIT_ARRAY),
                             [gmon](auto& r) { r.r_info = ELF64_R_INFO(gmon, R_X86_64_64); });
                  },
                  "DT_INIT_ARRAY entry 0 (at *) does not point into the image's code: a relocation"},
        ElfDamage{"init array entry a data symbol of the image",
                  [](ElfEdit& e) {
                    e.SetDyn(DT_RELACOUNT, 0);
                    // Unlike the case before, this symbol is defined in the image, so the entry's
                    // value can be worked out without the dynamic loader: the load address plus
                    // the symbol's own address, which lies in data.
                    const int slot = e.SymIndex("PlatformHwOpsSlot");
                    EditRela(e, DT_RELA, ArrayRelocation(e, DT_INIT_ARRAY), [slot](auto& r) {
                      r.r_info = ELF64_R_INFO(slot, R_X86_64_64);
                      // R_X86_64_64 adds the addend to the symbol's address. The old addend was
                      // the address of the real init function and would move the result away from
                      // the slot.
                      r.r_addend = 0;
                    });
                  },
                  "DT_INIT_ARRAY entry 0 (at *) does not point into the image's code: it holds the load address + "},
        ElfDamage{"fini array entry in data",
                  [](ElfEdit& e) {
                    // Uses an address outside all segments, where the init array case uses one
                    // that is mapped but is not code. Both must be refused, and for both arrays
                    // the relocation's addend supplies the address.
                    EditRela(e, DT_RELA, ArrayRelocation(e, DT_FINI_ARRAY), [](auto& r) { r.r_addend = kNowhere; });
                  },
                  "DT_FINI_ARRAY entry 0"},
        ElfDamage{"relocation writes nowhere", [](ElfEdit& e) { EditRela(e, DT_RELA, 3, [](auto& r) { r.r_offset = kNowhere; }); },
                  "DT_RELA relocation 3 (at 0x7FFF0000) writes outside the loadable segments"},
        ElfDamage{"relocation writes read-only data",
                  [](ElfEdit& e) { EditRela(e, DT_RELA, 3, [](auto& r) { r.r_offset = kReadOnlyData; }); },
                  "writes a read-only segment"},
        ElfDamage{"relocation writes the dynamic section",
                  [](ElfEdit& e) {
                    // The dynamic section is in writable memory, so a check of segment permissions
                    // alone would let this relocation pass. Each entry is an 8-byte tag followed
                    // by an 8-byte value, and adding 8 aims at the value of the first entry.
                    const UINT64 dynamic = e.Phdr(e.PhdrIndex(PT_DYNAMIC)).p_vaddr;
                    EditRela(e, DT_RELA, 3, [dynamic](auto& r) { r.r_offset = dynamic + 8; });
                  },
                  "writes a table the loader reads"},
        ElfDamage{"relocation names no symbol",
                  [](ElfEdit& e) {
                    // Picks a relocation that already refers to a symbol. If DT_RELACOUNT is 5,
                    // relocations 0 to 4 are relative and number 5 is the one edited, so the count
                    // stays correct and only the symbol index is wrong.
                    EditRela(e, DT_RELA, FirstSymbolRelocation(e),
                             [](auto& r) { r.r_info = ELF64_R_INFO(1000, R_X86_64_GLOB_DAT); });
                  },
                  "names symbol 1000 of a table of "},
        ElfDamage{"copy relocation",
                  [](ElfEdit& e) { EditRela(e, DT_RELA, 3, [](auto& r) { r.r_info = ELF64_R_INFO(1, R_X86_64_COPY); }); },
                  "a copy relocation"},
        ElfDamage{"relocation of an unknown type",
                  [](ElfEdit& e) { EditRela(e, DT_RELA, 3, [](auto& r) { r.r_info = ELF64_R_INFO(1, 200); }); },
                  "has type 200"},
        ElfDamage{"relative count covers a symbol relocation",
                  [](ElfEdit& e) { e.SetDyn(DT_RELACOUNT, e.Dyn(DT_RELACOUNT) + 1); },
                  "counted by DT_RELACOUNT but is a R_X86_64_GLOB_DAT"},
        ElfDamage{"resolver in data",
                  [](ElfEdit& e) {
                    // Relocation 2 is about to stop being relative, so it must not stay in the
                    // count.
                    e.SetDyn(DT_RELACOUNT, 0);
                    EditRela(e, DT_RELA, 2, [](auto& r) {
                      // For R_X86_64_IRELATIVE the dynamic loader calls the function at load
                      // address plus addend and stores what it returns. A wrong addend is thus a
                      // call into data during relocation, before any init function runs.
                      r.r_info = R_X86_64_IRELATIVE;
                      r.r_addend = kReadOnlyData;
                    });
                  },
                  "calls a resolver at 0x288"},
        ElfDamage{"PLT relocation writes nowhere",
                  [](ElfEdit& e) { EditRela(e, DT_JMPREL, 0, [](auto& r) { r.r_offset = kNowhere; }); },
                  "DT_JMPREL relocation 0"},
        ElfDamage{"GNU hash without bloom filter", [](ElfEdit& e) { Put32(e, e.Dyn(DT_GNU_HASH) + 8, 0); },
                  "0 bloom words"},
        ElfDamage{"GNU hash bloom filter of 3 words", [](ElfEdit& e) { Put32(e, e.Dyn(DT_GNU_HASH) + 8, 3); },
                  "3 bloom words"},
        ElfDamage{"GNU hash bucket before the hashed symbols", [](ElfEdit& e) { Put32(e, GnuHashBucket(e, 0), 2); },
                  "bucket 0 starts at symbol 2"},
        ElfDamage{"GNU hash chain out of its segment",
                  [](ElfEdit& e) { Put32(e, GnuHashBucket(e, 0), 0x10000000); },
                  "chain of bucket 0 runs past"},
        ElfDamage{"hash table without buckets", [](ElfEdit& e) { Put32(e, e.Dyn(DT_HASH), 0); }, "has no bucket"},
        ElfDamage{"hash chain past the symbols", [](ElfEdit& e) { Put32(e, e.Dyn(DT_HASH) + 8, 100); },
                  "names symbol 100 of "},
        ElfDamage{"hash chain loops",
                  [](ElfEdit& e) {
                    // The first symbol of the first bucket's chain leads back to itself.
                    const UINT64 hash = e.Dyn(DT_HASH);
                    // The table starts with the number of buckets and the number of chain words, 4
                    // bytes each, so the buckets begin at offset 8 and the chain words follow
                    // them.
                    const UINT32 buckets = e.Get<UINT32>(e.FileOffset(hash));
                    UINT32 first = 0;
                    // A bucket holding 0 is empty, since symbol 0 ends a chain. The loop stops at
                    // the first bucket that has a symbol. Which one that is depends on the link,
                    // hence the star for the bucket in the expected message.
                    for (UINT32 k = 0; k < buckets && first == 0; ++k) first = e.Get<UINT32>(e.FileOffset(hash + 8 + 4 * k));
                    // The chain word of a symbol names the next symbol of its bucket. With 3
                    // buckets and first = 5, the word is at hash + 8 + 4 * (3 + 5) = hash + 40,
                    // and writing 5 there makes symbol 5 its own successor. A lookup that finds no
                    // match in this bucket would not end.
                    Put32(e, hash + 8 + 4 * (buckets + first), first);
                  },
                  "chain of bucket * meets symbol * twice"},
        ElfDamage{"symbol name outside the string table",
                  [](ElfEdit& e) { EditSym(e, "ProbeEntry", [](auto& s) { s.st_name = 0x10000; }); },
                  "symbol * names string offset 0x10000, outside the string table"},
        ElfDamage{"indirect function in data",
                  [](ElfEdit& e) {
                    // STT_GNU_IFUNC turns the symbol's value into the address of a resolver that
                    // is called to obtain the real function. Type and value change together, so
                    // the resolver would be called in read-only data.
                    EditSym(e, "ProbeEntry", [](auto& s) {
                      s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_GNU_IFUNC);
                      s.st_value = kReadOnlyData;
                    });
                  },
                  "indirect function ProbeEntry at 0x288"},
        ElfDamage{"symbol version past the versions",
                  [](ElfEdit& e) { e.Put(e.FileOffset(e.Dyn(DT_VERSYM) + 2 * 5), UINT16{7}); },
                  "gives symbol * version 7, past the highest version "},
        ElfDamage{"version need of a library not needed",
                  [](ElfEdit& e) {
                    // vn_file: the version name that follows "libc.so.6" in the string table.
                    const UINT64 need = e.FileOffset(e.Dyn(DT_VERNEED));
                    // The field is a string table offset at byte 4 of the record. "libc.so.6"
                    // takes 9 characters and a NUL, so adding 10 moves the offset to the start of
                    // the next string. The result is a well-formed name that no DT_NEEDED entry
                    // carries.
                    e.Put(need + 4, e.Get<UINT32>(need + 4) + 10);
                  },
                  "names \"GLIBC_2.2.5\", which is not a DT_NEEDED library"},
        ElfDamage{"version need entry names no string",
                  [](ElfEdit& e) {
                    const UINT64 need = e.FileOffset(e.Dyn(DT_VERNEED));
                    // The word at offset 8 of the record is the distance from the record to its
                    // first entry, and the name offset is at byte 8 of that entry. Only the name
                    // is spoiled, so the walk from record to entry still succeeds.
                    e.Put(need + e.Get<UINT32>(need + 8) + 8, UINT32{0x7FFFFFFF});
                  },
                  "version needs (DT_VERNEED) entry at * names no string"},
        ElfDamage{"version need entries nowhere",
                  [](ElfEdit& e) { e.Put(e.FileOffset(e.Dyn(DT_VERNEED)) + 8, UINT32{0x7FFF0000}); },
                  "version needs (DT_VERNEED) at"},
        ElfDamage{"next version need nowhere",
                  [](ElfEdit& e) { e.Put(e.FileOffset(e.Dyn(DT_VERNEED)) + 12, UINT32{0x7FFF0000}); },
                  "version needs (DT_VERNEED) at"},
        ElfDamage{"version need of another revision", [](ElfEdit& e) { e.Put(e.FileOffset(e.Dyn(DT_VERNEED)), UINT16{2}); },
                  "has version 2"},
        ElfDamage{"string table without its final NUL",
                  [](ElfEdit& e) { e.Put(e.FileOffset(e.Dyn(DT_STRTAB) + e.Dyn(DT_STRSZ) - 1), 'x'); },
                  "does not end in a NUL"}),
    CaseName);

// The packed relative relocations and the version definitions another link setting makes.
UINT64 RelrEntry(ElfEdit& e, int n) { return e.FileOffset(e.Dyn(DT_RELR) + 8 * n); }
// Gives a file offset, ready for Put and Get, unlike GnuHashBucket, which gives a virtual address.
// In the record, the version is at byte 0, the distance to the first name entry at 12 and the
// distance to the next record at 16.
UINT64 Verdef(ElfEdit& e) { return e.FileOffset(e.Dyn(DT_VERDEF)); }

// Every case here ends in `true` to select the packed probe. In DT_RELR, an even entry is the
// address of a word to relocate, and an odd entry is a bitmap whose bits 1 to 63 stand for the
// words that follow the last position.
INSTANTIATE_TEST_SUITE_P(
    PackedRelocationsAndVersions, DamagedElf,
    ::testing::Values(
        ElfDamage{"packed relocation writes nowhere", [](ElfEdit& e) { e.Put(RelrEntry(e, 0), kNowhere); },
                  "DT_RELR relocation 0 (at 0x7FFF0000) writes outside the loadable segments", true},
        ElfDamage{"packed relocations start with a bitmap", [](ElfEdit& e) { e.Put(RelrEntry(e, 0), UINT64{3}); },
                  "DT_RELR starts with a bitmap", true},
        ElfDamage{"packed bitmap reaches the dynamic section",
                  [](ElfEdit& e) {
                    // The word before the dynamic section, then a bitmap for the word after it.
                    e.Put(RelrEntry(e, 0), e.Phdr(e.PhdrIndex(PT_DYNAMIC)).p_vaddr - 8);
                    // 3 is binary 11: bit 0 marks a bitmap and bit 1 selects the first word after
                    // the address before it. If the dynamic section were at 0x3000, entry 0 would
                    // relocate 0x2FF8, which is allowed, and this bitmap 0x3000, which is why the
                    // message names relocation 1.
                    e.Put(RelrEntry(e, 1), UINT64{3});
                  },
                  "DT_RELR relocation 1 (at *) writes a table the loader reads", true},
        ElfDamage{"packed init array entry relocated twice",
                  [](ElfEdit& e) {
                    // The bitmap after the fini array's address relocates the init array entry
                    // again: the load address is added twice.
                    e.Put(RelrEntry(e, 2), e.Dyn(DT_INIT_ARRAY));
                  },
                  "DT_INIT_ARRAY entry 0 (at *) does not point into the image's code: a relocation", true},
        ElfDamage{"version definition of another revision", [](ElfEdit& e) { e.Put(Verdef(e), UINT16{2}); },
                  "version definitions (DT_VERDEF) record at * has version 2", true},
        ElfDamage{"version definition names nowhere", [](ElfEdit& e) { e.Put(Verdef(e) + 12, UINT32{0x7FFF0000}); },
                  "version definitions (DT_VERDEF) at", true},
        ElfDamage{"next version definition nowhere", [](ElfEdit& e) { e.Put(Verdef(e) + 16, UINT32{0x7FFF0000}); },
                  "version definitions (DT_VERDEF) at", true},
        ElfDamage{"version definition names no string",
                  [](ElfEdit& e) { e.Put(Verdef(e) + e.Get<UINT32>(Verdef(e) + 12), UINT32{0x7FFFFFFF}); },
                  "version definitions (DT_VERDEF) record at * names no string", true},
        ElfDamage{"symbol version past the definitions",
                  [](ElfEdit& e) { e.Put(e.FileOffset(e.Dyn(DT_VERSYM) + 2 * 5), UINT16{9}); },
                  "gives symbol * version 9, past the highest version 3", true}),
    CaseName);

// The ELF header, and the program headers the loader maps by or reads after mapping.
INSTANTIATE_TEST_SUITE_P(
    Headers, DamagedElf,
    ::testing::Values(
        ElfDamage{"32-bit ELF", [](ElfEdit& e) { e.Put(EI_CLASS, UINT8{ELFCLASS32}); }, "not a 64-bit little-endian ELF file"},
        ElfDamage{"an executable", [](ElfEdit& e) { e.Put(offsetof(Elf64_Ehdr, e_type), UINT16{ET_EXEC}); },
                  "not a shared object (e_type 2)"},
        ElfDamage{"another machine", [](ElfEdit& e) { e.Put(offsetof(Elf64_Ehdr, e_machine), UINT16{EM_AARCH64}); },
                  "machine 183 is not x86-64"},
        ElfDamage{"program header entries of another size",
                  [](ElfEdit& e) { e.Put(offsetof(Elf64_Ehdr, e_phentsize), UINT16{32}); }, "unexpected header sizes"},
        ElfDamage{"program headers past the end",
                  [](ElfEdit& e) { e.Put(offsetof(Elf64_Ehdr, e_phoff), UINT64{0x7FFFFFFF}); },
                  "program headers run past the end of the file"},
        ElfDamage{"section headers past the end",
                  [](ElfEdit& e) { e.Put(offsetof(Elf64_Ehdr, e_shoff), UINT64{0x7FFFFFFF}); },
                  "section headers run past the end of the file"},
        ElfDamage{"segment past the end of the file",
                  [](ElfEdit& e) { EditPhdr(e, PT_LOAD, 1, [](auto& p) { p.p_offset = 0x7FFFF000; }); },
                  "segment 2 runs past the end of the file"},
        ElfDamage{"segment wrapping around",
                  [](ElfEdit& e) {
                    EditPhdr(e, PT_LOAD, 3, [](auto& p) {
                      // Moves the segment to the last page of the address space but keeps the low
                      // 12 bits of its file offset, since a segment at another page offset than
                      // its bytes is refused for that reason. With 0x2000 bytes of memory, a start
                      // of 0xFFFFFFFFFFFFF000 gives an end that wraps to 0x1000.
                      p.p_vaddr = ~UINT64{0xFFF} | (p.p_offset & 0xFFF);
                      p.p_memsz = 0x2000;
                    });
                  },
                  "wraps around the address space"},
        ElfDamage{"segment holding more file bytes than memory",
                  [](ElfEdit& e) { EditPhdr(e, PT_LOAD, 3, [](auto& p) { p.p_memsz = p.p_filesz - 1; }); },
                  "holds more file bytes than memory"},
        ElfDamage{"segment alignment not a power of two",
                  [](ElfEdit& e) { EditPhdr(e, PT_LOAD, 1, [](auto& p) { p.p_align = 0x3000; }); },
                  "has alignment 0x3000, not a power of two"},
        ElfDamage{"no loadable segment",
                  [](ElfEdit& e) {
                    // Index 0 is right in each round: once the first PT_LOAD is retyped, the next
                    // one becomes the first. Four rounds match the probe's loadable segments; with
                    // fewer of them, EditPhdr would fail the test.
                    for (int n = 0; n < 4; ++n) EditPhdr(e, PT_LOAD, 0, [](auto& p) { p.p_type = PT_NULL; });
                  },
                  "no loadable segment"},
        ElfDamage{"no dynamic segment", [](ElfEdit& e) { EditPhdr(e, PT_DYNAMIC, 0, [](auto& p) { p.p_type = PT_NULL; }); },
                  "no dynamic segment"},
        ElfDamage{"two read-only-after-relocation segments",
                  [](ElfEdit& e) {
                    // The PT_GNU_STACK header is given up as a free slot. Replacing it whole, type
                    // included, adds a second RELRO header without changing the number of headers
                    // or moving anything in the file.
                    const Elf64_Phdr relro = e.Phdr(e.PhdrIndex(PT_GNU_RELRO));
                    EditPhdr(e, PT_GNU_STACK, 0, [relro](auto& p) { p = relro; });
                  },
                  "more than one program header segment, TLS or RELRO segment"},
        ElfDamage{"two dynamic segments",
                  [](ElfEdit& e) {
                    // Uses the same spare slot, so both dynamic headers are identical and valid on
                    // their own, and only their number is wrong.
                    const Elf64_Phdr dynamic = e.Phdr(e.PhdrIndex(PT_DYNAMIC));
                    EditPhdr(e, PT_GNU_STACK, 0, [dynamic](auto& p) { p = dynamic; });
                  },
                  "more than one dynamic segment"},
        ElfDamage{"note nowhere", [](ElfEdit& e) { EditPhdr(e, PT_NOTE, 0, [](auto& p) { p.p_vaddr = kNowhere; }); },
                  "note segment * lies outside the readable loadable segments"},
        ElfDamage{"dynamic segment nowhere", [](ElfEdit& e) { EditPhdr(e, PT_DYNAMIC, 0, [](auto& p) { p.p_vaddr = kNowhere; }); },
                  "dynamic segment * lies outside the readable loadable segments"},
        ElfDamage{"program headers in an unreadable segment",
                  [](ElfEdit& e) { EditPhdr(e, PT_LOAD, 0, [](auto& p) { p.p_flags = 0; }); },
                  "program header segment 0 (type 0x6, *) does not map the program headers"},
        ElfDamage{"dynamic segment in a read-only one",
                  [](ElfEdit& e) { EditPhdr(e, PT_DYNAMIC, 0, [](auto& p) { p.p_vaddr = kReadOnlyData; }); },
                  "lies in a read-only segment; the loader writes into it"},
        ElfDamage{"loadable segments out of order",
                  [](ElfEdit& e) {
                    // The headers trade places with their contents unchanged, so each still
                    // describes a valid segment. Only the ascending order of addresses, which ELF
                    // requires of PT_LOAD headers, is broken.
                    const int a = e.PhdrIndex(PT_LOAD, 1), b = e.PhdrIndex(PT_LOAD, 2);
                    const Elf64_Phdr first = e.Phdr(a);
                    e.SetPhdr(a, e.Phdr(b));
                    e.SetPhdr(b, first);
                  },
                  "overlaps or precedes"},
        ElfDamage{"loadable segments overlap",
                  [](ElfEdit& e) {
                    // Stretches the first segment to 16 bytes past the start of the second. With
                    // starts at 0 and 0x1000, its size becomes 0x1010. The message says segment 2
                    // for PT_LOAD number 1 because it counts all program headers from 0, and the
                    // PT_PHDR header comes first.
                    const UINT64 next = e.Phdr(e.PhdrIndex(PT_LOAD, 1)).p_vaddr;
                    EditPhdr(e, PT_LOAD, 0, [next](auto& p) { p.p_memsz = next - p.p_vaddr + 0x10; });
                  },
                  "segment 2 (type 0x1, *) overlaps or precedes"},
        ElfDamage{"segment at another page offset than its file bytes",
                  [](ElfEdit& e) { EditPhdr(e, PT_LOAD, 1, [](auto& p) { p.p_vaddr += 8; }); }, "another page offset"},
        ElfDamage{"loadable segment without memory",
                  [](ElfEdit& e) {
                    // The file size has to become zero too. Otherwise the segment would hold more
                    // file bytes than memory, which is a different refusal.
                    EditPhdr(e, PT_LOAD, 3, [](auto& p) { p.p_memsz = p.p_filesz = 0; });
                  },
                  "without memory"},
        ElfDamage{"segments span more than an image may take",
                  [](ElfEdit& e) { EditPhdr(e, PT_LOAD, 3, [](auto& p) { p.p_memsz = 0x20000000; }); },
                  "more than the 0x10000000 an image may take"},
        ElfDamage{"read-only-after-relocation segment nowhere",
                  [](ElfEdit& e) { EditPhdr(e, PT_GNU_RELRO, 0, [](auto& p) { p.p_vaddr = kNowhere; }); },
                  "read-only-after-relocation segment"},
        ElfDamage{"program headers mapped from elsewhere",
                  [](ElfEdit& e) { EditPhdr(e, PT_PHDR, 0, [](auto& p) { p.p_vaddr = kReadOnlyData; }); },
                  "does not map the program headers"},
        ElfDamage{"note runs past its segment",
                  [](ElfEdit& e) { e.Put(e.Phdr(e.PhdrIndex(PT_NOTE)).p_offset + 4, UINT32{0x1000}); },
                  "runs past the end of segment "},
        ElfDamage{"unwind table nowhere",
                  [](ElfEdit& e) { EditPhdr(e, PT_GNU_EH_FRAME, 0, [](auto& p) { p.p_vaddr = kNowhere; }); },
                  "unwind table segment"},
        ElfDamage{"thread-local segment nowhere",
                  [](ElfEdit& e) {
                    EditPhdr(e, PT_GNU_STACK, 0, [](auto& p) {
                      // Turns the spare PT_GNU_STACK header into a thread-local segment. Both
                      // sizes are set to the same nonzero value, so the segment is not empty and
                      // its sizes agree, which leaves the address as the defect under test.
                      p.p_type = PT_TLS;
                      p.p_vaddr = kNowhere;
                      p.p_filesz = p.p_memsz = 8;
                    });
                  },
                  "thread-local storage segment"}),
    CaseName);

// What the image loader itself uses of a driver object.
INSTANTIATE_TEST_SUITE_P(
    DriverSymbols, DamagedElf,
    ::testing::Values(
        ElfDamage{"entry point in data", [](ElfEdit& e) { EditSym(e, "ProbeEntry", [](auto& s) { s.st_value = kReadOnlyData; }); },
                  "entry symbol ProbeEntry at 0x288 is not a function in the image's code"},
        ElfDamage{"entry point not a function",
                  [](ElfEdit& e) {
                    // The address still points at the real function, so this shows that the
                    // symbol's type is checked as well as where it points.
                    EditSym(e, "ProbeEntry", [](auto& s) { s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_OBJECT); });
                  },
                  "entry symbol ProbeEntry at"},
        ElfDamage{"hardware slot in read-only data",
                  [](ElfEdit& e) { EditSym(e, "PlatformHwOpsSlot", [](auto& s) { s.st_value = kReadOnlyData; }); },
                  "PlatformHwOpsSlot at 0x288 is not writable data of the image"},
        ElfDamage{"hardware slot made read-only after relocation",
                  [](ElfEdit& e) {
                    const UINT64 fini = e.Dyn(DT_FINI_ARRAY);  // inside the RELRO segment
                    // The segment's own flags call this address writable, but the RELRO range is
                    // made read-only once relocation is done. A slot there could not be written
                    // afterwards, so checking the flags alone is not enough.
                    EditSym(e, "PlatformHwOpsSlot", [fini](auto& s) { s.st_value = fini; });
                  },
                  "PlatformHwOpsSlot at * is not writable data of the image"}),
    CaseName);

}  // namespace
}  // namespace sim::test
