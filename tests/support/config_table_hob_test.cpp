// Configuration-table lookups and the HOB list walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/pi_services/hob_list_builder.h"
#include "support/cpu/calibration.h"
#include "support/services/config_table.h"
#include "support/services/hob.h"
#include "support/services/service_globals.h"
#include "tests/support/support_fixture.h"
#include "uefi/guids.h"

namespace {

using support_test::SupportBootSpec;
using ConfigTable = support_test::SupportTest;
using Hobs = support_test::SupportTest;

constexpr EFI_GUID kTableGuid = {0x6683D10C, 0xCF6E, 0x4914, {0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7}};
// Same first half, other second half.
constexpr EFI_GUID kTableGuidOtherHalf = {0x6683D10C, 0xCF6E, 0x4914, {0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD8}};
constexpr EFI_GUID kOtherGuid = {0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}};

// A hand-made configuration table, to hold one GUID twice (the platform's installer replaces).
struct TwoEntryTable {
  // Saves the system table's count and pointer, then points it at the entries inside this object.
  // The object must therefore stay where it is, and must not outlive the system table it restores.
  explicit TwoEntryTable(EFI_SYSTEM_TABLE& st) : st_(st), savedCount_(st.NumberOfTableEntries), savedTable_(st.ConfigurationTable) {
    entries_[0] = {kOtherGuid, &first_};
    entries_[1] = {kTableGuid, &first_};
    // The same GUID with other data: the lookup must stop at the entry before this one.
    entries_[2] = {kTableGuid, &second_};
    st.NumberOfTableEntries = 3;
    st.ConfigurationTable = entries_;
  }
  // Puts the old table back before entries_ goes away, so the system table is not left with a
  // pointer to a dead local.
  ~TwoEntryTable() {
    st_.NumberOfTableEntries = savedCount_;
    st_.ConfigurationTable = savedTable_;
  }
  EFI_SYSTEM_TABLE& st_;
  UINTN savedCount_;
  EFI_CONFIGURATION_TABLE* savedTable_;
  EFI_CONFIGURATION_TABLE entries_[3];
  int first_ = 1, second_ = 2;
};

TEST_F(ConfigTable, FirstEntryOfTheGuidIsFound) {
  TwoEntryTable table(*Boot().SystemTable());
  // A value that is neither null nor an entry, so the check below proves the lookup stored its
  // result.
  void* found = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(FindConfigTable(&kTableGuid, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &table.first_);
  EXPECT_EQ(FindConfigTablePtr(&kTableGuid), &table.first_);
}

TEST_F(ConfigTable, AbsentGuidGivesNotFoundAndNull) {
  int data = 0;
  ASSERT_EQ(Boot().ConfigTables().InstallConfigurationTable(&kTableGuid, &data), EFI_SUCCESS);
  // kTableGuidOtherHalf differs from the installed GUID in its last byte only, so a lookup that
  // compared just the first 8 bytes would find it.
  for (const EFI_GUID* guid : {&kOtherGuid, &kTableGuidOtherHalf}) {
    // Starts as a valid pointer, so the null must come from the failing lookup.
    void* found = &data;
    EXPECT_EQ(FindConfigTable(guid, &found), EFI_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(FindConfigTablePtr(guid), nullptr);
  }
  void* found = nullptr;
  EXPECT_EQ(FindConfigTable(&kTableGuid, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &data);
}

TEST_F(Hobs, ListIsFoundOnceItIsPublishedAndThenKept) {
  SupportBootSpec spec;
  spec.hobList = false;
  Restart(spec);
  EXPECT_EQ(HobListGet(), nullptr);  // nothing cached: a later call looks again

  sim::HobListBuilder builder;
  ASSERT_EQ(Boot().ConfigTables().InstallConfigurationTable(&EFI_HOB_LIST_GUID, const_cast<void*>(builder.List())),
            EFI_SUCCESS);
  EXPECT_EQ(HobListGet(), builder.List());
  // Installing null removes the entry from the table. The list is still returned afterwards,
  // because the pointer was kept at the first successful lookup.
  ASSERT_EQ(Boot().ConfigTables().InstallConfigurationTable(&EFI_HOB_LIST_GUID, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HobListGet(), builder.List());
}

// A HOB list assembled byte by byte and published in place of the builder's.
class RawHobList {
 public:
  void Add(UINT16 type, UINT16 length, const EFI_GUID* atOffset8 = nullptr) {
    size_t at = bytes_.size();
    // Storage is at least 8 bytes even if length is 0 or 4, so that both header fields fit. The
    // length written into the header stays the one given.
    bytes_.resize(at + (length < 8 ? 8 : length), 0);
    std::memcpy(&bytes_[at], &type, 2);
    std::memcpy(&bytes_[at + 2], &length, 2);
    // A HOB shorter than 24 bytes holds only the part of the name that fits.
    if (atOffset8 != nullptr && length > 8) {
      // For a length of 12 the copy is min(16, 12 - 8) = 4 bytes.
      std::memcpy(&bytes_[at + 8], atOffset8, std::min<size_t>(sizeof(EFI_GUID), length - 8u));
    }
  }
  void End() { Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }
  void Publish(support_test::SupportBoot& boot) {
    // Copied into 64-bit words so that the published list is 8-byte aligned, with the size rounded
    // up: 84 bytes take 11 words. The table gets a pointer into words_, so this object must live
    // as long as the list is read.
    words_.assign((bytes_.size() + 7) / 8, 0);
    std::memcpy(words_.data(), bytes_.data(), bytes_.size());
    boot.ConfigTables().InstallConfigurationTable(&EFI_HOB_LIST_GUID, words_.data());
  }
  // Offsets refer to the published copy, so this is of use only after Publish.
  const UINT8* At(size_t offset) const { return reinterpret_cast<const UINT8*>(words_.data()) + offset; }

 private:
  std::vector<UINT8> bytes_;
  std::vector<UINT64> words_;
};

TEST_F(Hobs, GuidLookupSkipsOtherTypesCarryingTheGuidBytes) {
  SupportBootSpec spec;
  spec.hobList = false;
  Restart(spec);
  RawHobList list;
  list.Add(EFI_HOB_TYPE_FV2, 56, &kTableGuid);  // bytes at offset 8 equal the GUID
  list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kOtherGuid);
  list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kTableGuid);
  list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 40, &kTableGuid);
  list.End();
  list.Publish(Boot());
  // The FV2 HOB takes 56 bytes and the other GUID's HOB 32, so the first real match is at 88. The
  // later HOB with the same name must not win.
  EXPECT_EQ(reinterpret_cast<const UINT8*>(HobFindGuid(&kTableGuid)), list.At(56 + 32));
  EXPECT_EQ(reinterpret_cast<const UINT8*>(HobFindGuid(&kOtherGuid)), list.At(56));
  EXPECT_EQ(HobFindGuid(&kTableGuidOtherHalf), nullptr);
  EXPECT_EQ(HobFindCalibrationGuid(), nullptr);
}

TEST_F(Hobs, WalkEndsAtAHobTooShortForItsHeader) {
  // A walk that trusted a length of 0 would stay on the same HOB for good; with 4 it would go on
  // in the middle of the 8 bytes stored here.
  for (UINT16 length : {0, 4}) {
    SupportBootSpec spec;
    spec.hobList = false;
    Restart(spec);
    RawHobList list;
    list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kOtherGuid);
    list.Add(EFI_HOB_TYPE_MEMORY_POOL, length);  // would stall or misstep the walk
    list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kTableGuid);
    list.End();
    list.Publish(Boot());
    // Valid HOBs behind the bad one are out of reach, while the one before it is still found.
    EXPECT_EQ(HobFindGuid(&kTableGuid), nullptr) << length;
    EXPECT_NE(HobFindGuid(&kOtherGuid), nullptr) << length;
  }
}

// The name that a GUID HOB of ShortLength bytes (below 24) would show if it were read past
// the HOB's end: its own bytes, then the header of the 32-byte GUID HOB behind it, then that
// HOB's name, which is this same name.
EFI_GUID NameReadPastTheEnd(UINT16 shortLength) {
  const UINT8 nextHeader[8] = {EFI_HOB_TYPE_GUID_EXTENSION, 0, 32, 0, 0, 0, 0, 0};
  // The number of name bytes the short HOB really holds: 4 for a length of 12. Lengths below 8
  // would wrap around.
  const size_t own = shortLength - 8u;
  UINT8 name[sizeof(EFI_GUID)];
  for (size_t i = 0; i < sizeof name; ++i) {
    if (i < own) {
      name[i] = static_cast<UINT8>(0xC0 + i);
    } else if (i < own + 8) {
      name[i] = nextHeader[i - own];
    } else {
      // Past the next header the read reaches that HOB's own name. With a length of 12, byte 12 of
      // the name is at offset 20, which is offset 8 of the next HOB, so it equals name[0]. The
      // index is always lower than i and so already filled.
      name[i] = name[i - shortLength];
    }
  }
  EFI_GUID guid;
  std::memcpy(&guid, name, sizeof guid);
  return guid;
}

TEST_F(Hobs, GuidHobTooShortForItsNameIsPassedOver) {
  SupportBootSpec spec;
  spec.hobList = false;
  for (UINT16 shortLength : {8, 12, 16, 20}) {
    // A list once found is kept, so each round needs a fresh boot before it publishes its own.
    Restart(spec);
    const EFI_GUID name = NameReadPastTheEnd(shortLength);
    RawHobList list;
    list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kOtherGuid);
    list.Add(EFI_HOB_TYPE_GUID_EXTENSION, shortLength, &name);
    list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &name);
    list.End();
    list.Publish(Boot());
    // The first HOB fills bytes 0 to 31. For a short length of 12 the real match starts at 44.
    const size_t shortHob = 32, real = 32 + shortLength;
    // Makes sure the trap is set: if these bytes did not match, a lookup that ignored the HOB's
    // length would pass the test as well.
    ASSERT_EQ(std::memcmp(list.At(shortHob + 8), &name, sizeof name), 0) << "the 16 bytes at offset 8 match";
    EXPECT_EQ(reinterpret_cast<const UINT8*>(HobFindGuid(&name)), list.At(real)) << shortLength;
    EXPECT_EQ(reinterpret_cast<const UINT8*>(HobFindGuid(&kOtherGuid)), list.At(0)) << shortLength;
  }
}

TEST_F(Hobs, CalibrationLookupFindsOnlyTheCalibrationHob) {
  SupportBootSpec spec;
  spec.hobs.push_back({sim::GuidHobSpec{kOtherGuid, {1, 2, 3}}});
  // No data after the name: a HOB that holds nothing but its GUID must still be found.
  spec.hobs.push_back({sim::GuidHobSpec{STARTUP_CALIBRATION_HOB_GUID, {}}});
  Restart(spec);
  EFI_HOB_GUID_TYPE* hob = HobFindCalibrationGuid();
  ASSERT_NE(hob, nullptr);
  EXPECT_TRUE(GuidEquals(hob->Name, STARTUP_CALIBRATION_HOB_GUID));
  EXPECT_EQ(hob, HobFindGuid(&STARTUP_CALIBRATION_HOB_GUID));
  EFI_HOB_GUID_TYPE* other = HobFindGuid(&kOtherGuid);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(reinterpret_cast<UINT8*>(other + 1)[0], 1);  // data follows the name
}

TEST_F(Hobs, NoListMeansNoHob) {
  SupportBootSpec spec;
  // With no list published both lookups have nothing to walk and must return null.
  spec.hobList = false;
  Restart(spec);
  EXPECT_EQ(HobFindGuid(&kTableGuid), nullptr);
  EXPECT_EQ(HobFindCalibrationGuid(), nullptr);
}

}  // namespace
