// Board type 1: its override tables (three of which board type 2 shares), the board
// identifiers and rules that select them, its profile and hook table.
#include "board_config/boards/board.h"
#include "board_config/boards/override_runs.h"

namespace {

// Override runs of each entry: Byte(offset, value), Bytes(first, last, value) for a run of
// 1-byte records, Word(offset, value) and Dword(offset, value) for 2- and 4-byte records.
constexpr OverrideRun kType1Setup[] = {
    Byte(1800, 0), Byte(1960, 1), Byte(1881, 1), Byte(1288, 1), Byte(1289, 2), Byte(1309, 1),
};
// Twelve records from seven runs, since both ends of a run are included: 149 to 150 gives 2, the
// single bytes at 1576 to 1578 give 3, 1585 to 1586 gives 2, 1601 gives 1 and 1615 to 1618 gives
// 4. The 12 passed to Overrides below has to follow any edit here.
constexpr OverrideRun kType1PchSetup[] = {
    Bytes(149, 150, 1),   Byte(1576, 0), Byte(1577, 1),        Byte(1578, 0),
    Bytes(1585, 1586, 0), Byte(1601, 0), Bytes(1615, 1618, 1),
};
// Identifier 3's SaSetup runs plus offset 475.
constexpr OverrideRun kType1Id1SaSetup[] = {Byte(475, 1), Byte(704, 0), Bytes(715, 718, 0), Byte(381, 5)};
constexpr OverrideRun kType1Id3SaSetup[] = {Byte(704, 0), Bytes(715, 718, 0), Byte(381, 5)};
// The Dword is one record although it covers four bytes, 1041 to 1044, so the total is 1 + 1 + 4 +
// 1 + 1 = 8.
constexpr OverrideRun kType1Id4SaSetup[] = {
    Byte(255, 0), Byte(704, 0), Bytes(715, 718, 0), Dword(1041, 0), Byte(381, 5),
};
constexpr OverrideRun kType1Id4CpuSetup[] = {Byte(20, 0), Byte(5, 0)};
// Holds all six records of kType1Setup with the same values, and eleven more. They are written out
// again, so a change to kType1Setup does not reach identifier 15.
constexpr OverrideRun kType1Id15Setup[] = {
    Byte(1964, 1), Byte(1800, 0), Byte(1960, 1),  Byte(1881, 1),  Byte(1288, 1),  Byte(1289, 2),
    Byte(1309, 1), Byte(55, 1),   Byte(1296, 7),  Byte(1297, 0),  Byte(135, 33),  Byte(580, 0),
    Byte(115, 0),  Byte(117, 0),  Byte(1520, 87), Byte(1522, 90), Byte(1521, 50),
};
constexpr OverrideRun kType1Id15SaSetup[] = {Byte(704, 0), Bytes(715, 718, 0), Byte(200, 0), Byte(381, 5)};
constexpr OverrideRun kType1Id15CpuSetup[] = {Byte(20, 1)};
// The first twelve records, up to offset 1618, repeat kType1PchSetup. The other twenty are 12 for
// 681 to 692, 3 for 1130, 32 and 9, 3 for 1237 to 1239 and 2 for 1242 to 1243.
constexpr OverrideRun kType1Id15PchSetup[] = {
    Bytes(149, 150, 1), Byte(1576, 0),        Byte(1577, 1),        Byte(1578, 0), Bytes(1585, 1586, 0),
    Byte(1601, 0),      Bytes(1615, 1618, 1), Bytes(681, 692, 0),   Byte(1130, 1), Byte(32, 0),
    Byte(9, 0),         Bytes(1237, 1239, 0), Bytes(1242, 1243, 1),
};
// Unlike the other identifiers' SaSetup runs, these leave offset 381 alone.
constexpr OverrideRun kType1Id16SaSetup[] = {Byte(186, 4), Byte(255, 0), Byte(704, 0), Bytes(715, 718, 0)};
constexpr OverrideRun kType1PchF0PchSetup[] = {Bytes(273, 284, 4), Bytes(633, 644, 1)};
// The same run is part of kType1Id15PchSetup, so identifier 15's own table already gives these
// offsets 0.
constexpr OverrideRun kType1PchBelow10PchSetup[] = {Bytes(681, 692, 0)};
constexpr OverrideRun kType1PchBelow20PchSetup[] = {Byte(1708, 0), Byte(1707, 0), Byte(1706, 0)};
// Offsets count within one variable: 135 here lies in SaSetup and has nothing to do with the 135
// in kType1Id15Setup, which lies in Setup.
constexpr OverrideRun kType1CpuStep0SaSetup[] = {Byte(255, 0), Byte(135, 0), Byte(205, 0)};
// The tables for identifiers 1, 3, 4, 13 and 15 give this same offset the value 5.
constexpr OverrideRun kType1CpuStep0OtherSaSetup[] = {Byte(381, 0)};
constexpr OverrideRun kType1Dev20Fn3PchSetup[] = {Byte(1662, 1), Byte(1269, 1), Byte(1273, 1), Byte(1277, 1)};

// The entries that the identifier tables share, each a variable, its runs and the number of
// records they are written to hold.
constexpr SetupOverrideEntry kType1SharedSetup = Overrides<kType1Setup, 6>(kSetupVariable);
// Names the variable but carries no records. Identifiers 1, 3, 13 and 16 use it; identifier 4 has
// its own CpuSetup entry in this place.
constexpr SetupOverrideEntry kType1SharedCpuSetup = NoOverrides(kCpuSetupVariable);
// Part of every identifier table except kType1Id15, so changing its runs changes four tables at
// once.
constexpr SetupOverrideEntry kType1SharedPchSetup = Overrides<kType1PchSetup, 12>(kPchSetupVariable);
constexpr SetupOverrideEntry kType1SharedMeSetup = NoOverrides(kMeSetupVariable);

// Entries in table order
constexpr SetupOverrideEntry kType1Id1Entries[] = {
    kType1SharedSetup,   Overrides<kType1Id1SaSetup, 7>(kSaSetupVariable), kType1SharedCpuSetup, kType1SharedPchSetup,
    kType1SharedMeSetup,
};
static_assert(RowCount(kType1Id1Entries) == 5);
// Type1Id1's entries with SaSetup replaced.
constexpr SetupOverrideEntry kType1Id3Entries[] = {
    kType1SharedSetup,   Overrides<kType1Id3SaSetup, 6>(kSaSetupVariable), kType1SharedCpuSetup, kType1SharedPchSetup,
    kType1SharedMeSetup,
};
static_assert(RowCount(kType1Id3Entries) == 5);
// Type1Id1's entries with SaSetup and CpuSetup replaced.
constexpr SetupOverrideEntry kType1Id4Entries[] = {
    kType1SharedSetup,
    Overrides<kType1Id4SaSetup, 8>(kSaSetupVariable),
    Overrides<kType1Id4CpuSetup, 2>(kCpuSetupVariable),
    kType1SharedPchSetup,
    kType1SharedMeSetup,
};
static_assert(RowCount(kType1Id4Entries) == 5);
constexpr SetupOverrideEntry kType1Id15Entries[] = {
    Overrides<kType1Id15Setup, 17>(kSetupVariable),
    Overrides<kType1Id15SaSetup, 7>(kSaSetupVariable),
    Overrides<kType1Id15CpuSetup, 1>(kCpuSetupVariable),
    Overrides<kType1Id15PchSetup, 32>(kPchSetupVariable),
    NoOverrides(kMeSetupVariable),
};
static_assert(RowCount(kType1Id15Entries) == 5);
// Type1Id1's entries with SaSetup replaced.
constexpr SetupOverrideEntry kType1Id16Entries[] = {
    kType1SharedSetup,   Overrides<kType1Id16SaSetup, 7>(kSaSetupVariable), kType1SharedCpuSetup, kType1SharedPchSetup,
    kType1SharedMeSetup,
};
static_assert(RowCount(kType1Id16Entries) == 5);
constexpr SetupOverrideEntry kType1PchF0Entries[] = {
    Overrides<kType1PchF0PchSetup, 24>(kPchSetupVariable),
    NoOverrides(kMeSetupVariable),
};
static_assert(RowCount(kType1PchF0Entries) == 2);
constexpr SetupOverrideEntry kType1PchBelow10Entries[] = {Overrides<kType1PchBelow10PchSetup, 12>(kPchSetupVariable)};
static_assert(RowCount(kType1PchBelow10Entries) == 1);
constexpr SetupOverrideEntry kType1PchBelow20Entries[] = {Overrides<kType1PchBelow20PchSetup, 3>(kPchSetupVariable)};
static_assert(RowCount(kType1PchBelow20Entries) == 1);
constexpr SetupOverrideEntry kType1CpuStep0Entries[] = {Overrides<kType1CpuStep0SaSetup, 3>(kSaSetupVariable)};
static_assert(RowCount(kType1CpuStep0Entries) == 1);
constexpr SetupOverrideEntry kType1CpuStep0OtherEntries[] = {
    Overrides<kType1CpuStep0OtherSaSetup, 1>(kSaSetupVariable),
};
static_assert(RowCount(kType1CpuStep0OtherEntries) == 1);
constexpr SetupOverrideEntry kType1Dev20Fn3Entries[] = {Overrides<kType1Dev20Fn3PchSetup, 4>(kPchSetupVariable)};
static_assert(RowCount(kType1Dev20Fn3Entries) == 1);

// Board identifier, the table it selects
constexpr BoardIdOverrides kType1IdTables[] = {
    {1, &kType1Id1}, {3, &kType1Id3}, {13, &kType1Id3}, {4, &kType1Id4}, {15, &kType1Id15}, {16, &kType1Id16},
};
// Six rows select five tables, because identifiers 3 and 13 share one. An identifier without a
// row, such as 2, gets no table from here and is left with those its rules select.
static_assert(RowCount(kType1IdTables) == 6);

// Rule, the table it selects, applied in this order after the identifier's table
constexpr RuleOverrides kType1Rules[] = {
    {PchSeries2RevisionF0, &kType1PchF0},           {PchSeries2RevisionBelow10, &kType1PchBelow10},
    {PchSeries2RevisionBelow20, &kType1PchBelow20}, {CpuStep0, &kType1CpuStep0},
    {CpuStep0OnOtherBoard, &kType1CpuStep0Other},   {Dev20Fn3OnPchSeries2, &kType1Dev20Fn3},
};
// Rules do not exclude one another: where the below-10 and below-20 rules both apply, both tables
// are merged, adding 12 + 3 PchSetup records. The row order is the merge order, so moving a row
// changes the sequence.
static_assert(RowCount(kType1Rules) == 6);

}  // namespace

// A namespace-scope constexpr is normally private to its source file; the extern declarations in
// board.h give these tables external linkage. They also let the arrays above take the tables'
// addresses before this point, and let board type 2 refer to three of them.
constexpr SetupOverrideTable kType1Id1 = OverrideTable(kType1Id1Entries);
constexpr SetupOverrideTable kType1Id3 = OverrideTable(kType1Id3Entries);
constexpr SetupOverrideTable kType1Id4 = OverrideTable(kType1Id4Entries);
constexpr SetupOverrideTable kType1Id15 = OverrideTable(kType1Id15Entries);
constexpr SetupOverrideTable kType1Id16 = OverrideTable(kType1Id16Entries);
constexpr SetupOverrideTable kType1PchF0 = OverrideTable(kType1PchF0Entries);
constexpr SetupOverrideTable kType1PchBelow10 = OverrideTable(kType1PchBelow10Entries);
constexpr SetupOverrideTable kType1PchBelow20 = OverrideTable(kType1PchBelow20Entries);
constexpr SetupOverrideTable kType1CpuStep0 = OverrideTable(kType1CpuStep0Entries);
constexpr SetupOverrideTable kType1CpuStep0Other = OverrideTable(kType1CpuStep0OtherEntries);
constexpr SetupOverrideTable kType1Dev20Fn3 = OverrideTable(kType1Dev20Fn3Entries);

// The first two device records, copied whatever the storage held.
constexpr BoardProfile kBoardType1Profile = {
    .IdTables = kType1IdTables,
    .IdTableCount = RowCount(kType1IdTables),
    .RuleTables = kType1Rules,
    .RuleTableCount = RowCount(kType1Rules),
    .Records = kBoardRecords,
    .RecordCount = 2,  // the first two
    .RecordPublishing = BoardRecordsCopied,
    .FirstNvmeRootPort = 9,
    .SecondNvmeRootPort = 0,
};

// Slot 0, slot 1, slot 2
constexpr BoardHookProtocol kBoardType1Hooks = {ConfigureBoardType1, ReadyToBootCheck, ExitBootServicesHook};
