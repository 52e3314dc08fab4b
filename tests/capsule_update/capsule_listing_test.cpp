// The capsule directory's listing: which entries it keeps, their order, the array that holds
// them, and the comparisons behind the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capsule_update/capsule_listing.h"
#include "capsule_update/entry_sort.h"
#include "capsule_update/file_name_compare.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

class CapsuleListing : public CapsuleTest {
 protected:
  CapsuleListing() { esp.AddDirectory(kCapsuleDirectory); }
  // Closes the directory before the root, while the boot that the base class holds is still alive.
  // A test that did not open them leaves both pointers null.
  ~CapsuleListing() override {
    if (directory_ != nullptr) directory_->Close(directory_);
    if (root_ != nullptr) root_->Close(root_);
  }

  EFI_FILE_PROTOCOL* Directory() {
    EXPECT_EQ(esp.Protocol()->OpenVolume(esp.Protocol(), &root_), EFI_SUCCESS);
    EXPECT_EQ(root_->Open(root_, &directory_, const_cast<CHAR16*>(u"\\EFI\\UpdateCapsule"), EFI_FILE_MODE_READ, 0),
              EFI_SUCCESS);
    return directory_;
  }
  // The listing's names in order; frees the records and the array as its caller does.
  std::vector<std::u16string> List() {
    EFI_FILE_INFO** entries = ListCapsuleFiles(Directory());
    std::vector<std::u16string> names;
    if (entries == nullptr) return names;
    // The size is looked up while the array is still allocated, since it is freed before the names
    // are returned.
    arraySize_ = Boot().Pool().Find(entries)->size;
    // The array carries no count; a null pointer closes it.
    for (EFI_FILE_INFO** entry = entries; *entry != nullptr; ++entry) {
      names.push_back((*entry)->FileName);
      Boot().BootServices().FreePool(*entry);
    }
    Boot().BootServices().FreePool(entries);
    return names;
  }
  void AddFiles(std::initializer_list<const char16_t*> names, UINT64 attributes = 0) {
    for (const char16_t* name : names) esp.AddFile(std::u16string(kCapsuleDirectory) + u"\\" + name, {1}, attributes);
  }
  UINTN arraySize_ = 0;

 private:
  EFI_FILE_PROTOCOL* root_ = nullptr;
  EFI_FILE_PROTOCOL* directory_ = nullptr;
};

using Names = std::vector<std::u16string>;

// The parent entry is kept and the entry for the directory itself is dropped.
TEST_F(CapsuleListing, AnEmptyDirectoryListsItsParentAlone) { EXPECT_EQ(List(), Names{u".."}); }

TEST_F(CapsuleListing, FilesFollowByNameCaseInsensitivelyBaseBeforeExtension) {
  AddFiles({u"b.cap", u"CAP9.BIN", u"A.cap", u"CAP10.BIN", u"a"});
  // The bases a and A are equal without regard to case, so the missing extension decides and puts
  // a first. CAP10 comes before CAP9 because characters are compared, not numbers: 1 is below 9.
  EXPECT_EQ(List(), (Names{u"..", u"a", u"A.cap", u"b.cap", u"CAP10.BIN", u"CAP9.BIN"}));
}

TEST_F(CapsuleListing, DirectoriesComeBeforeFiles) {
  AddFiles({u"AAA"});
  esp.AddDirectory(std::u16string(kCapsuleDirectory) + u"\\ZZZ");
  EXPECT_EQ(List(), (Names{u"..", u"ZZZ", u"AAA"}));
}

TEST_F(CapsuleListing, HiddenAndSystemEntriesAndTheDirectoryItselfAreLeftOutAndFreed) {
  AddFiles({u"KEEP.CAP"});
  AddFiles({u"HIDDEN.CAP"}, EFI_FILE_HIDDEN);
  AddFiles({u"SYSTEM.CAP"}, EFI_FILE_SYSTEM);
  AddFiles({u"RO.CAP"}, EFI_FILE_READ_ONLY);
  EXPECT_EQ(List(), (Names{u"..", u"KEEP.CAP", u"RO.CAP"})) << "read-only files are skipped later, by the file pass";
  // List has already freed the records it was given and the array, so an allocation left here
  // would be a record that the listing dropped without freeing it.
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(CapsuleListing, RecordsTooShortOrWithoutATerminatedNameAreLeftOutAndFreed) {
  Bytes unterminated = FileInfoRecord(u"NOEND", 1, 0);
  unterminated.resize(unterminated.size() - 2);  // the record ends before the terminator
  Bytes whole = FileInfoRecord(u"WHOLE.CAP", 1, 0);
  Bytes header = FileInfoRecord(u"", 1, 0);
  // One byte less than the fixed part of a record, so not even the fields before the name are
  // whole.
  header.resize(SIZE_OF_EFI_FILE_INFO - 1);
  // An empty name, terminated twice over: opening it would open the directory itself.
  Bytes empty = FileInfoRecord(u"", 1, 0);
  empty.insert(empty.end(), {0, 0});
  esp.Find(kCapsuleDirectory)->rawEntries = std::vector<Bytes>{unterminated, header, empty, whole};
  // The parent entry is missing here because the raw records replace the whole listing.
  EXPECT_EQ(List(), Names{u"WHOLE.CAP"});
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(CapsuleListing, AFailingReadEndsTheListingWithTheEntriesSoFarSorted) {
  AddFiles({u"C", u"B", u"A", u"D"});
  // Entries are read in the order they were added, so A and D are not reached. The two files that
  // were read still come back sorted.
  esp.failDirectoryReadAfter = 4;  // ".", "..", "C", "B"
  EXPECT_EQ(List(), (Names{u"..", u"B", u"C"}));
}

TEST_F(CapsuleListing, TheArrayGrowsByFiftyEntriesWhenTheHundredAndFirstComes) {
  // The two letters count up like digits, the first one fastest, which gives 99 different names.
  // With the parent entry that makes exactly 100.
  for (int i = 0; i < 99; ++i)
    esp.AddFile(std::u16string(kCapsuleDirectory) + u"\\F" + std::u16string(1, u'A' + i % 26) +
                    std::u16string(1, u'A' + i / 26),
                {1});
  EXPECT_EQ(List().size(), 100u);  // with ".."
  EXPECT_EQ(arraySize_, 100u * 8 + 8) << "100 entries and the closing null";
  esp.AddFile(std::u16string(kCapsuleDirectory) + u"\\LAST", {1});
  EXPECT_EQ(List().size(), 101u);
  // One entry more than 100 moves the array from 808 bytes to 1208: room for 150 pointers of eight
  // bytes and the closing null.
  EXPECT_EQ(arraySize_, 150u * 8 + 8);
}

// The exact partition sort the order is defined by: last element as pivot, the left side by
// recursion, the right side by the loop.
void ReferenceSort(UINT8* base, size_t count, size_t size, EntryCompare compare) {
  std::vector<UINT8> scratch(size);
  while (count >= 2) {
    UINT8* pivot = base + (count - 1) * size;
    size_t store = 0;
    // Elements before store compare at or below the pivot. Keys 3, 1, 2 have pivot 2: 3 stays, 1
    // swaps with it to give 1, 3, 2 with store at 1, and the swap after the loop puts the pivot
    // there, giving 1, 2, 3.
    for (size_t i = 0; i + 1 < count; ++i) {
      if (compare(base + i * size, pivot) <= 0) {
        std::memcpy(scratch.data(), base + i * size, size);
        // When i equals store an element is moved onto itself, which memmove allows and memcpy
        // does not.
        std::memmove(base + i * size, base + store * size, size);
        std::memcpy(base + store * size, scratch.data(), size);
        ++store;
      }
    }
    std::memcpy(scratch.data(), pivot, size);
    std::memmove(pivot, base + store * size, size);
    std::memcpy(base + store * size, scratch.data(), size);
    if (store >= 2) ReferenceSort(base, store, size, compare);
    // Steps over the left side and the pivot, which is in its final place. The count drops by at
    // least one each time, so the loop ends.
    base += (store + 1) * size;
    count -= store + 1;
  }
}

// Elements of 16 bytes: a key that compares, and a tag that tells equal keys apart.
struct Tagged {
  UINT64 key, tag;
};
INTN CompareKeys(const void* a, const void* b) {
  const UINT64 x = static_cast<const Tagged*>(a)->key, y = static_cast<const Tagged*>(b)->key;
  // Compares instead of subtracting, since a difference of unsigned 64-bit keys would wrap around.
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(QuickSortEntries, LeavesEqualKeysInTheOrderOfTheDefiningSort) {
  // The fixed seed gives the same rounds on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<Tagged> items(random() % 60);
    // Six possible keys over up to 59 elements make many ties. This kind of sort does not keep
    // equal keys in their first order, so the tags show whether both sorts made equivalent swaps.
    for (size_t i = 0; i < items.size(); ++i) items[i] = {random() % 6, i};
    std::vector<Tagged> expected = items;
    ReferenceSort(reinterpret_cast<UINT8*>(expected.data()), expected.size(), sizeof(Tagged), CompareKeys);
    Tagged scratch{};
    // Odd rounds hand in a scratch element and even rounds pass null; both ways must end in the
    // same order.
    QuickSortEntries(items.data(), items.size(), sizeof(Tagged), CompareKeys, round % 2 ? &scratch : nullptr);
    for (size_t i = 0; i < items.size(); ++i)
      ASSERT_EQ(items[i].tag, expected[i].tag) << "round " << round << ", element " << i;
  }
}

// The deepest stack a comparison saw, below the frame that started the sort.
const char* gSortTop = nullptr;
size_t gSortDepth = 0;
// Measures from inside the comparison, because that is where the test gets control at the depth
// the sort has reached. The stack is taken to grow downwards, so the distance from gSortTop is
// positive.
INTN CompareMeasuringStack(const void* a, const void* b) {
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  gSortDepth = std::max<size_t>(gSortDepth, static_cast<size_t>(gSortTop - here));
  return CompareKeys(a, b);
}

TEST(QuickSortEntries, RecursionStaysShallowOnOrderedInput) {
  // In order, the pivot leaves everything on its left: recursing into that side every time
  // would go one frame deeper per element.
  for (bool ascending : {true, false}) {
    std::vector<Tagged> items(4000);
    for (size_t i = 0; i < items.size(); ++i) items[i] = {ascending ? i : items.size() - i, i};
    // Taken in the frame that calls the sort and reset for each direction, so the first
    // measurement does not leak into the second.
    gSortTop = static_cast<const char*>(__builtin_frame_address(0));
    gSortDepth = 0;
    QuickSortEntries(items.data(), items.size(), sizeof(Tagged), CompareMeasuringStack, nullptr);
    // 16 KiB over 4000 elements is about four bytes each, far too little for a stack frame per
    // element.
    EXPECT_LT(gSortDepth, 16u * 1024) << (ascending ? "ascending" : "descending");
    EXPECT_TRUE(
        std::is_sorted(items.begin(), items.end(), [](const Tagged& x, const Tagged& y) { return x.key < y.key; }));
  }
}

struct NameCase {
  const char16_t* first;
  const char16_t* second;
  int sign;
};

// Names split at the last dot. In x.tar.gz against x.tbr.az the bases x.tar and x.tbr decide,
// although the extensions alone would give the opposite order.
const NameCase kNameCases[] = {
    {u"abc", u"ABC", 0},
    {u"a", u"A.cap", -1},
    {u"A.cap", u"a", 1},
    {u"A.cap", u"b.cap", -1},
    {u"CAP10.BIN", u"CAP9.BIN", -1},
    {u"x.tar.gz", u"x.tar.hz", -1},
    {u"x.tar.gz", u"x.tbr.az", -1},
    {u"x.tar.gz", u"X.TAR.GZ", 0},
    {u".cap", u".CAP", 0},
    {u".cap", u"a.cap", -1},  // ".cap" has no extension: its base is the whole name
    {u"b", u"a.cap", 1},
    {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0},
};

TEST(CompareFileNames, OrdersByBaseThenExtension) {
  for (size_t i = 0; i < std::size(kNameCases); ++i) {
    const INTN result = CompareFileNames(kNameCases[i].first, kNameCases[i].second);
    // The size of the result carries no meaning here, so it is reduced to its sign before the
    // comparison.
    const int sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
    EXPECT_EQ(sign, kNameCases[i].sign) << "case " << i;
  }
}

TEST(CompareNoCase, PadsTheShorterTextWithBlanksWithoutCopying) {
  // The result is the difference of the first pair that differs: 9 against 1 gives 8 before the
  // padding matters. In the next case the blank added to AB meets the exclamation mark, 32 - 33 =
  // -1.
  EXPECT_EQ(CompareNoCase(u"CAP9", 4, u"CAP10", 5), u'9' - u'1');
  EXPECT_EQ(CompareNoCase(u"AB", 2, u"AB!", 3), u' ' - u'!');
  EXPECT_EQ(CompareNoCase(u"AB", 2, u"AB\x01", 3), u' ' - 1) << "a blank sorts after a control character";
  // A trailing blank equals the padding, so these two texts count as the same although their
  // lengths differ.
  EXPECT_EQ(CompareNoCase(u"ab ", 3, u"AB", 2), 0);
  EXPECT_EQ(CompareNoCase(u"", 0, u"", 0), 0);
}

TEST(FoldToUpper, LatinLettersAndTheAccentedRangeExceptTheDivisionSign) {
  EXPECT_EQ(FoldToUpper(u'a'), u'A');
  EXPECT_EQ(FoldToUpper(u'z'), u'Z');
  EXPECT_EQ(FoldToUpper(u'A'), u'A');
  // Accented letters fold by 0x20, as the Latin ones do: 0xE9 - 0x20 = 0xC9.
  EXPECT_EQ(FoldToUpper(0xE9), 0xC9);
  EXPECT_EQ(FoldToUpper(0xC9), 0xC9);
  // Folding 0xF7 the same way would give 0xD7, turning the division sign into the multiplication
  // sign.
  EXPECT_EQ(FoldToUpper(0xF7), 0xF7);
  EXPECT_EQ(FoldToUpper(0xFE), 0xDE);
  // 0xFF lies just past the folded range; subtracting 0x20 would give 0xDF, a different letter.
  EXPECT_EQ(FoldToUpper(0xFF), 0xFF);
  // The brace directly follows z, so this checks the upper end of the Latin range.
  EXPECT_EQ(FoldToUpper(u'{'), u'{');
}

}  // namespace
}  // namespace capsule_test
