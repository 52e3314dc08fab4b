/*
 * Adds, replaces and deletes configuration tables through InstallConfigurationTable and reads the
 * outcome from the system table, as a consumer of the tables would. The count, the array and the
 * header CRC have to agree after the changes, and the simulator's own lookup has to give the same
 * answer. Further tests cover growth of the array and the event group that an installation
 * signals.
 */
#include "services_fixture.h"
#include "sim/services/crc32.h"

namespace {

using ConfigTablesTest = ServicesTest;

// Only the first field depends on n, so different numbers give different GUIDs and a test can
// rebuild one later to compare.
EFI_GUID TableGuid(UINT32 n) { return {0xC0F1C000 + n, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Works on a copy because the CRC is defined with its own field at zero, and the live table must
// stay untouched.
bool SystemTableCrcValid(const EFI_SYSTEM_TABLE& table) {
  EFI_SYSTEM_TABLE copy = table;
  copy.Hdr.CRC32 = 0;
  return sim::Crc32({reinterpret_cast<const UINT8*>(&copy), sizeof copy}) == table.Hdr.CRC32;
}

TEST_F(ConfigTablesTest, AddReplaceAndDeleteKeepTheSystemTableCurrent) {
  int t1 = 1, t2 = 2, t3 = 3;
  EFI_GUID g1 = TableGuid(1), g2 = TableGuid(2), g3 = TableGuid(3);
  ASSERT_EQ(bs->InstallConfigurationTable(&g1, &t1), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&g2, &t2), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, 2u);
  EFI_CONFIGURATION_TABLE* array = st->ConfigurationTable;
  EXPECT_TRUE(GuidEquals(array[0].VendorGuid, g1));
  EXPECT_EQ(array[1].VendorTable, &t2);

  ASSERT_EQ(bs->InstallConfigurationTable(&g1, &t3), EFI_SUCCESS);  // replaced in place
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &t3);
  EXPECT_EQ(configTables->Find(g1), &t3);

  // A null table pointer deletes the entry. The entry for g2 moves down from index 1 to index 0,
  // leaving no gap.
  ASSERT_EQ(bs->InstallConfigurationTable(&g1, nullptr), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_TRUE(GuidEquals(st->ConfigurationTable[0].VendorGuid, g2));
  EXPECT_EQ(configTables->Find(g1), nullptr);
  EXPECT_TRUE(SystemTableCrcValid(*st));

  // Deleting fails alike for a GUID that was never installed and for one already deleted.
  EXPECT_EQ(bs->InstallConfigurationTable(&g3, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(&g1, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &t1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(st->NumberOfTableEntries, 1u);
}

TEST_F(ConfigTablesTest, AnArrayReadBeforeGrowthStaysReadable) {
  int table = 0;
  EFI_GUID first = TableGuid(0);
  bs->InstallConfigurationTable(&first, &table);
  // Keeps the address of the array while it has one entry. After 99 more installations the system
  // table may point elsewhere, but a caller still holding this address must be able to read its
  // first entry.
  EFI_CONFIGURATION_TABLE* before = st->ConfigurationTable;
  for (UINT32 n = 1; n < 100; ++n) {
    EFI_GUID g = TableGuid(n);
    ASSERT_EQ(bs->InstallConfigurationTable(&g, &table), EFI_SUCCESS);
  }
  EXPECT_EQ(st->NumberOfTableEntries, 100u);
  EXPECT_TRUE(GuidEquals(before[0].VendorGuid, first));
  EXPECT_TRUE(GuidEquals(st->ConfigurationTable[99].VendorGuid, TableGuid(99)));
}

int groupRuns = 0;
void EFIAPI CountRun(EFI_EVENT, void*) { ++groupRuns; }

TEST_F(ConfigTablesTest, InstallingATableSignalsTheGroupOfItsGuid) {
  EFI_GUID g = TableGuid(7);
  EFI_EVENT e = nullptr;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountRun, nullptr, &g, &e), EFI_SUCCESS);
  // The counter is a global that outlives a test, so it starts from zero here.
  groupRuns = 0;
  int table = 0;
  bs->InstallConfigurationTable(&g, &table);
  bs->InstallConfigurationTable(&g, &table);
  bs->InstallConfigurationTable(&g, nullptr);
  // Adding, replacing and deleting count as one signal each. Installing under another GUID below
  // leaves the count at 3.
  EXPECT_EQ(groupRuns, 3);
  EFI_GUID other = TableGuid(8);
  bs->InstallConfigurationTable(&other, &table);
  EXPECT_EQ(groupRuns, 3);
}

}  // namespace
