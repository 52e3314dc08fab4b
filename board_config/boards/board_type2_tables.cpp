// Board type 2: its own override tables (the silicon tables it shares are board type 1's), the
// board identifiers and rules that select them, its profile and hook table.
#include "board_config/boards/board.h"
#include "board_config/boards/override_runs.h"

namespace {

// Override runs of each entry: Byte(offset, value), Bytes(first, last, value) for a run of
// 1-byte records, Word(offset, value) and Dword(offset, value) for 2- and 4-byte records.
constexpr OverrideRun kType2Setup[] = {
    Byte(1800, 0), Byte(1960, 1), Byte(1881, 1), Byte(1288, 1), Byte(1289, 2), Byte(1309, 1), Bytes(121, 122, 1),
};
constexpr OverrideRun kType2PchSetup[] = {
    Byte(149, 0),         Byte(150, 1),  Byte(1576, 0),        Byte(1577, 1), Byte(1578, 0),
    Bytes(1585, 1586, 0), Byte(1601, 0), Bytes(1615, 1616, 1), Byte(1617, 0), Byte(1618, 1),
};
constexpr OverrideRun kType2Id5SaSetup[] = {Byte(704, 0), Bytes(715, 718, 0), Byte(381, 5)};
constexpr OverrideRun kType2Id12SaSetup[] = {
    Byte(704, 0), Bytes(715, 718, 0), Dword(1041, 255), Byte(381, 5), Word(313, 4200),
};
constexpr OverrideRun kType2CpuStep0SaSetup[] = {Byte(255, 0), Byte(381, 0), Byte(135, 0), Byte(205, 0)};

// The entries that the identifier tables share, each a variable, its runs and the number of
// records they are written to hold.
constexpr SetupOverrideEntry kType2SharedSetup = Overrides<kType2Setup, 8>(kSetupVariable);
constexpr SetupOverrideEntry kType2SharedPchSetup = Overrides<kType2PchSetup, 12>(kPchSetupVariable);
constexpr SetupOverrideEntry kType2SharedMeSetup = NoOverrides(kMeSetupVariable);

// Entries in table order
constexpr SetupOverrideEntry kType2Id5Entries[] = {
    kType2SharedSetup,
    Overrides<kType2Id5SaSetup, 6>(kSaSetupVariable),
    kType2SharedPchSetup,
    kType2SharedMeSetup,
};
static_assert(RowCount(kType2Id5Entries) == 4);
// Type2Id5's Setup and PchSetup, with SaSetup last.
constexpr SetupOverrideEntry kType2Id12Entries[] = {
    kType2SharedSetup,
    kType2SharedPchSetup,
    kType2SharedMeSetup,
    Overrides<kType2Id12SaSetup, 8>(kSaSetupVariable),
};
static_assert(RowCount(kType2Id12Entries) == 4);
constexpr SetupOverrideEntry kType2CpuStep0Entries[] = {Overrides<kType2CpuStep0SaSetup, 4>(kSaSetupVariable)};
static_assert(RowCount(kType2CpuStep0Entries) == 1);

// Board identifier, the table it selects
constexpr BoardIdOverrides kType2IdTables[] = {
    {5, &kType2Id5}, {6, &kType2Id5}, {7, &kType2Id5}, {14, &kType2Id5}, {12, &kType2Id12},
};
static_assert(RowCount(kType2IdTables) == 5);

// Rule, the table it selects, applied in this order after the identifier's table
constexpr RuleOverrides kType2Rules[] = {
    {PchSeries2RevisionF0, &kType2PchF0},
    {PchSeries2RevisionBelow10, &kType2PchBelow10},
    {CpuStep0, &kType2CpuStep0},
    {Dev20Fn3OnPchSeries2, &kType2Dev20Fn3},
};
static_assert(RowCount(kType2Rules) == 4);

}  // namespace

constexpr SetupOverrideTable kType2Id5 = OverrideTable(kType2Id5Entries);
constexpr SetupOverrideTable kType2Id12 = OverrideTable(kType2Id12Entries);
constexpr SetupOverrideTable kType2CpuStep0 = OverrideTable(kType2CpuStep0Entries);

constexpr BoardProfile kBoardType2Profile = {
    .IdTables = kType2IdTables,
    .IdTableCount = RowCount(kType2IdTables),
    .RuleTables = kType2Rules,
    .RuleTableCount = RowCount(kType2Rules),
    .Records = kBoardRecords,
    .RecordCount = kBoardRecordCount,
    .RecordPublishing = BoardRecordsAppended,
    .FirstNvmeRootPort = 9,
    .SecondNvmeRootPort = 0,
};

// Slot 0, slot 1, slot 2
constexpr BoardHookProtocol kBoardType2Hooks = {ConfigureBoardType2, ReadyToBootCheck, ExitBootServicesHook};
