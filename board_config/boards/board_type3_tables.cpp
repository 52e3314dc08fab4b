// Board type 3: its override tables, the rules that select them, its profile and hook table.
#include "board_config/boards/board.h"
#include "board_config/boards/override_runs.h"

namespace {

// Override runs of each entry: Byte(offset, value), Bytes(first, last, value) for a run of
// 1-byte records, Word(offset, value) and Dword(offset, value) for 2- and 4-byte records.
constexpr OverrideRun kType3BaseSetup[] = {
    Byte(1800, 0),      Byte(1960, 1), Byte(1881, 1), Byte(1288, 1), Byte(1289, 2), Byte(1309, 1), Bytes(109, 110, 0),
    Bytes(115, 117, 0), Byte(132, 0),  Byte(169, 0),  Byte(182, 12), Byte(186, 0),  Byte(183, 4),  Byte(187, 7),
    Byte(358, 12),      Byte(377, 97), Word(378, 54), Word(380, 66), Word(382, 70), Word(384, 49), Word(386, 49),
    Word(388, 53),      Word(390, 84), Word(392, 50), Byte(410, 1),  Byte(411, 0),  Word(412, 54), Byte(451, 1),
    Byte(453, 0),       Byte(466, 1),  Byte(471, 18), Word(491, 89), Word(493, 72), Word(495, 67), Word(497, 69),
    Word(499, 85),      Byte(523, 6),  Word(525, 16), Byte(562, 0),  Byte(563, 32), Byte(564, 2),  Byte(565, 8),
    Byte(566, 2),       Byte(575, 1),
};
constexpr OverrideRun kType3BaseSaSetup[] = {
    Bytes(715, 718, 0), Byte(142, 2), Byte(1039, 1), Byte(381, 5), Byte(903, 1), Byte(138, 0),
};
constexpr OverrideRun kType3BasePchSetup[] = {
    Bytes(149, 150, 1), Byte(1576, 0),        Byte(1577, 1),    Byte(1578, 0),    Bytes(1585, 1586, 0),
    Byte(1601, 0),      Bytes(1615, 1618, 1), Bytes(20, 21, 0), Bytes(23, 26, 0),
};
constexpr OverrideRun kType3PchEarlyPchSetup[] = {Byte(1708, 0), Bytes(1706, 1707, 0)};

// Variable, its runs and the number of records they are written to hold
constexpr SetupOverrideEntry kType3BaseEntries[] = {
    Overrides<kType3BaseSetup, 47>(kSetupVariable),
    Overrides<kType3BaseSaSetup, 9>(kSaSetupVariable),
    Overrides<kType3BasePchSetup, 18>(kPchSetupVariable),
    NoOverrides(kMeSetupVariable),
};
static_assert(RowCount(kType3BaseEntries) == 4);
constexpr SetupOverrideEntry kType3PchEarlyEntries[] = {
    Overrides<kType3PchEarlyPchSetup, 3>(kPchSetupVariable),
};
static_assert(RowCount(kType3PchEarlyEntries) == 1);

// Rule, the table it selects (the board identifier selects none)
constexpr RuleOverrides kType3Rules[] = {
    {AlwaysApplies, &kType3Base},
    {PchSeries1RevisionBelow20, &kType3PchEarly},
};
static_assert(RowCount(kType3Rules) == 2);

}  // namespace

constexpr SetupOverrideTable kType3Base = OverrideTable(kType3BaseEntries);
constexpr SetupOverrideTable kType3PchEarly = OverrideTable(kType3PchEarlyEntries);

constexpr BoardProfile kBoardType3Profile = {
    .IdTables = nullptr,
    .IdTableCount = 0,
    .RuleTables = kType3Rules,
    .RuleTableCount = RowCount(kType3Rules),
    .Records = kBoardRecords,
    .RecordCount = kBoardRecordCount,
    .RecordPublishing = BoardRecordsAppended,
    .FirstNvmeRootPort = 9,
    .SecondNvmeRootPort = 17,
};

// Slot 0, slot 1, slot 2
constexpr BoardHookProtocol kBoardType3Hooks = {ConfigureBoardType3, ReadyToBootCheck, ExitBootServicesHook};
