/*
 * Supplies the machines that the board tests boot and the results they expect, so that one set of
 * cases serves them all. Each case table pairs an input with its outcome, and a matching function
 * turns a case into a BoardMachine, which DescribeHardware then translates into simulator
 * hardware. Override expectations are computed: ExpectedMerge folds a case's tables in order
 * through MergeInto, and ExpectedRecords looks up one variable in the result. Fact expectations
 * are fixed byte maps that ExpectBytes compares with a whole variable. The record operators at the
 * end let the test framework compare and print these values.
 */
#include "tests/board_config/board_expectations.h"

#include <cstring>
#include <ostream>

#include "board_config/boards/board.h"
#include "board_config/pcd_tokens.h"
#include "uefi/guids.h"

namespace board_test {
namespace {

// A variable is identified by name and GUID together; the same name under another GUID is a
// different variable.
bool Same(const MergedVariable& variable, const SetupOverrideEntry& entry) {
  return variable.name == entry.Name && GuidEquals(variable.guid, *entry.Guid);
}

constexpr UINT16 kSeries1 = 0x4388;
constexpr UINT16 kSeries2 = 0xA080;
// The two CPUID leaf 1 values differ in the lowest bit alone, which is part of the stepping field:
// 0 for the first and 1 for the second.
constexpr UINT32 kStep0 = 0x806C0;
constexpr UINT32 kStep1 = 0x806C1;

// Neither fill value occurs in the fact maps below, so a fact byte the driver failed to write
// cannot pass for a written one, and a stray write of zero shows up as well.
constexpr UINT8 kVolatileFill = 0xEE;
constexpr UINT8 kSetupFill = 0xCC;

// These two must stay above kVariableCases, which copies them: objects at namespace scope are
// initialised in the order they are defined in a source file.
const StoredVariable kVolatile = {kVolatileAttributes, std::vector<UINT8>(172, kVolatileFill)};
const StoredVariable kSetup = {kSetupAttributes, std::vector<UINT8>(2996, kSetupFill)};

// With empty `bytes` the function exists but gets no configuration contents of its own, which is
// enough where only its presence counts.
sim::PciFunctionSpec Function(UINT8 device, UINT8 function, UINT16 offset, std::vector<UINT8> bytes) {
  sim::PciFunctionSpec spec;
  spec.device = device;
  spec.function = function;
  spec.deviceId = 0x1234;
  if (!bytes.empty()) spec.config.push_back({offset, std::move(bytes)});
  return spec;
}

// Lowest byte first, as PCI configuration space stores it: Le(0x0040, 2) gives {0x40, 0x00}.
// `width` must not exceed 8, since shifting a 64-bit value by 64 or more is undefined.
std::vector<UINT8> Le(UINT64 value, size_t width) {
  std::vector<UINT8> bytes(width);
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<UINT8>(value >> (8 * i));
  return bytes;
}

}  // namespace

void DescribeHardware(const BoardMachine& board, sim::HardwareSpec& hardware) {
  hardware.pchDeviceId = board.pchDeviceId;
  hardware.pchRevisionId = board.pchRevisionId;
  hardware.cpuidLeaf1Eax = board.cpuidEax;
  // An optional part that is not described adds no PCI function at all, so the driver meets an
  // absent device and not one whose registers read zero.
  if (board.hostBridgeE4) hardware.pciFunctions.push_back(Function(0, 0, 0xE4, Le(*board.hostBridgeE4, 4)));
  if (board.dev20Fn3) hardware.pciFunctions.push_back(Function(20, 3, 0, {}));
  if (board.rootPort)
    hardware.pciFunctions.push_back(Function(28, board.rootPort->function, 0x5A, Le(board.rootPort->slotStatus, 2)));
}

// Both ends are included: ByteRun(4, 6, 1) gives three one-byte records at offsets 4, 5 and 6. A
// `first` above `last` gives none.
Records ByteRun(UINT64 first, UINT64 last, UINT64 value) {
  Records records;
  for (UINT64 offset = first; offset <= last; ++offset) records.push_back({1, offset, value});
  return records;
}

// Works in two passes once the list holds something: entries for listed variables are merged in
// place, then variables new to the list are appended. Listed variables therefore keep their
// position, and the order in which tables are merged decides both the list order and which value
// wins.
void MergeInto(MergedList& list, const SetupOverrideTable& table) {
  std::vector<const SetupOverrideEntry*> entries;
  for (UINTN i = 0; i < table.Count; ++i) entries.push_back(&table.Entries[i]);
  // Into an empty list the table is copied entry by entry, without looking for duplicates. Entries
  // with no records are copied too; they hold a place that a later table can fill.
  if (list.empty()) {
    for (const auto* e : entries) list.push_back({e->Name, *e->Guid, RecordsOf(*e)});
    return;
  }
  for (MergedVariable& variable : list) {
    for (const auto* e : entries) {
      if (!Same(variable, *e) || e->Count == 0) continue;
      // A place held without records takes over the entry's records whole, so nothing is compared
      // or replaced.
      if (variable.records.empty()) {
        variable.records = RecordsOf(*e);
        continue;
      }
      // The count is taken before anything is appended, so records are compared with those held
      // before this entry, not with each other. If {1, 10, 5} is held and the entry brings {1, 10,
      // 7} and {2, 10, 9}, the held value becomes 7 and the second is appended, because its width
      // differs.
      size_t held = variable.records.size();
      for (const SetupOverrideRecord& record : RecordsOf(*e)) {
        bool replaced = false;
        // The search goes on after a match, so each held record with this width and offset gets
        // the new value.
        for (size_t h = 0; h < held; ++h) {
          if (variable.records[h].Width == record.Width && variable.records[h].Offset == record.Offset) {
            variable.records[h].Value = record.Value;
            replaced = true;
          }
        }
        if (!replaced) variable.records.push_back(record);
      }
    }
  }
  // Appending comes after the merge so that a new variable is not merged with the very entry it
  // came from. The check also sees variables appended earlier in this loop, so of several entries
  // for one new variable in a table the first with records is kept.
  for (const auto* e : entries) {
    if (e->Count == 0) continue;
    bool listed = false;
    for (const MergedVariable& variable : list) listed = listed || Same(variable, *e);
    if (!listed) list.push_back({e->Name, *e->Guid, RecordsOf(*e)});
  }
}

// A variable that is not listed and one listed without records give the same answer, since neither
// is published. The lookup goes by name alone, unlike Same.
std::optional<Records> ExpectedRecords(const MergedList& list, const std::u16string& name) {
  for (const MergedVariable& variable : list) {
    if (variable.name == name && !variable.records.empty()) return variable.records;
  }
  return std::nullopt;
}

// Each row gives board type, board identifier, PCH device and revision, CPUID value, whether
// device 20 function 3 exists, and the tables expected to apply. The tables stand in merge order,
// because a later one overrides an earlier one. The RevCode in a series 2 name is the revision
// less 0x10, kept to one byte: 0x21 gives 11 and 0x00 gives F0. An empty table list means that no
// overrides are expected.
const std::vector<SelectionCase> kSelectionCases = {
    // Board type 3: the base always; the early PCH table on series 1 below revision 0x20.
    {"Type3Series1Rev1F", 3, 0, kSeries1, 0x1F, kStep0, true, {&kType3Base, &kType3PchEarly}},
    {"Type3Series1Rev20", 3, 0, kSeries1, 0x20, kStep1, false, {&kType3Base}},
    {"Type3Series2RevCode00", 3, 1, kSeries2, 0x10, kStep0, true, {&kType3Base}},
    {"Type3UnknownPch", 3, 0, 0x1234, 0x00, kStep1, false, {&kType3Base}},
    // Board type 1.
    {"Type1Id4Step0Dev20RevCode00",
     1,
     4,
     kSeries2,
     0x10,
     kStep0,
     true,
     {&kType1Id4, &kType1PchBelow10, &kType1PchBelow20, &kType1CpuStep0, &kType1CpuStep0Other, &kType1Dev20Fn3}},
    {"Type1Id2RevCodeF0Dev20", 1, 2, kSeries2, 0x00, kStep1, true, {&kType1PchF0, &kType1Dev20Fn3}},
    {"Type1Id2Step0", 1, 2, kSeries1, 0x00, kStep0, false, {&kType1CpuStep0}},
    {"Type1Id1Step0RevCode11", 1, 1, kSeries2, 0x21, kStep0, false, {&kType1Id1, &kType1PchBelow20, &kType1CpuStep0}},
    {"Type1Id3Series1", 1, 3, kSeries1, 0x00, kStep1, true, {&kType1Id3}},
    {"Type1Id13RevCode21", 1, 13, kSeries2, 0x31, kStep0, false, {&kType1Id3, &kType1CpuStep0, &kType1CpuStep0Other}},
    {"Type1Id15RevCodeF1", 1, 15, kSeries2, 0x01, kStep1, true, {&kType1Id15}},
    {"Type1Id16RevCode01Dev20",
     1,
     16,
     kSeries2,
     0x11,
     kStep1,
     true,
     {&kType1Id16, &kType1PchBelow10, &kType1PchBelow20}},
    {"Type1Id7Series1", 1, 7, kSeries1, 0x00, kStep1, true, {}},
    // Board type 2.
    {"Type2Id5", 2, 5, kSeries1, 0x00, kStep1, false, {&kType2Id5}},
    {"Type2Id6", 2, 6, kSeries1, 0x00, kStep1, false, {&kType2Id5}},
    {"Type2Id7", 2, 7, kSeries1, 0x00, kStep1, false, {&kType2Id5}},
    {"Type2Id14RevCode00Dev20", 2, 14, kSeries2, 0x10, kStep1, true, {&kType2Id5, &kType2PchBelow10, &kType2Dev20Fn3}},
    {"Type2Id12RevCodeF0Step0Dev20",
     2,
     12,
     kSeries2,
     0x00,
     kStep0,
     true,
     {&kType2Id12, &kType2PchF0, &kType2CpuStep0, &kType2Dev20Fn3}},
    {"Type2Id4Step0", 2, 4, kSeries2, 0x21, kStep0, false, {&kType2CpuStep0}},
    {"Type2Id1Series1", 2, 1, kSeries1, 0x00, kStep1, true, {}},
};

BoardMachine SelectionMachine(const SelectionCase& c) {
  BoardMachine machine;
  machine.boardType = c.boardType;
  // The board identifier reaches the driver as a PCD value, while the board type is a property of
  // the machine.
  machine.pcds = {{kPcdBoardId, sim::PcdType::Uint16, c.boardId, {}}};
  machine.pchDeviceId = c.pchDeviceId;
  machine.pchRevisionId = c.pchRevisionId;
  machine.cpuidEax = c.cpuidEax;
  machine.dev20Fn3 = c.dev20Fn3;
  return machine;
}

MergedList ExpectedMerge(const SelectionCase& c) {
  MergedList list;
  for (const SetupOverrideTable* table : c.tables) MergeInto(list, *table);
  return list;
}

// Type 1 gets the first two entries of kBoardRecords; any other value gets the first three.
std::vector<BoardListRecord> ExpectedBoardRecords(UINTN boardType) {
  return std::vector<BoardListRecord>(kBoardRecords, kBoardRecords + (boardType == 1 ? 2 : 3));
}

// The numeric values differ from each other, and the two halves of each word differ too, so a fact
// stored at the wrong place or with its bytes swapped is noticed.
std::vector<sim::PcdEntry> FactPcds() {
  using sim::PcdType;
  return {
      {kPcdReadyToBootMode, PcdType::Uint8, 0x12, {}},  {kPcdVolatileByte3, PcdType::Uint8, 0x23, {}},
      {kPcdVolatileByte4, PcdType::Uint8, 0x34, {}},    {kPcdVolatileByte77, PcdType::Bool, 1, {}},
      {kPcdVolatileByte171, PcdType::Uint8, 0x45, {}},  {kPcdSetupWord2281, PcdType::Uint16, 0xA1B2, {}},
      {kPcdSetupWord2283, PcdType::Uint16, 0xC3D4, {}}, {kPcdSetupByte2285, PcdType::Bool, 1, {}},
      {kPcdSetupByte2286, PcdType::Uint8, 0x56, {}},    {kPcdSetupByte2287, PcdType::Uint8, 0x67, {}},
      {kPcdSetupByte2288, PcdType::Uint8, 0x78, {}},    {kPcdBoardId, PcdType::Uint16, 0xE5F6, {}},
      {kPcdSetupByte2291, PcdType::Bool, 1, {}},        {kPcdSetupByte2292, PcdType::Uint8, 0x89, {}},
  };
}

// Byte 0 is the board type, byte 6 a constant, and byte 5 is 1 because FactMachine clears the host
// bridge register. Byte 1 is listed as 0 because the fill would otherwise be expected there.
const std::map<size_t, UINT8> kVolatileFacts = {{0, 3}, {1, 0}, {2, 0x12}, {3, 0x23},  {4, 0x34},
                                                {5, 1}, {6, 5}, {77, 1},   {171, 0x45}};
// Words are stored low byte first: 0xA1B2 puts 0xB2 at 2281 and 0xA1 at 2282, and the board
// identifier 0xE5F6 fills 2289 and 2290 the same way.
const std::map<size_t, UINT8> kSetupFacts = {{2281, 0xB2}, {2282, 0xA1}, {2283, 0xD4}, {2284, 0xC3},
                                             {2285, 1},    {2286, 0x56}, {2287, 0x67}, {2288, 0x78},
                                             {2289, 0xF6}, {2290, 0xE5}, {2291, 1},    {2292, 0x89}};

BoardMachine FactMachine() {
  BoardMachine machine;
  machine.pcds = FactPcds();
  machine.hostBridgeE4 = 0;
  machine.setupVolatileData = kVolatile;
  // Runtime access is added so that the check for kept attributes covers that bit too.
  machine.setup = StoredVariable{kSetupAttributes | EFI_VARIABLE_RUNTIME_ACCESS, std::vector<UINT8>(2996, kSetupFill)};
  return machine;
}

void ExpectBytes(const std::vector<UINT8>& data, size_t size, const std::map<size_t, UINT8>& facts,
                 const std::vector<UINT8>& before) {
  // Stops this helper before the loop could index past the end of shorter data; the calling test
  // carries on.
  ASSERT_EQ(data.size(), size);
  for (size_t i = 0; i < size; ++i) {
    auto fact = facts.find(i);
    // A fact wins over the earlier contents, and bytes past the end of those must be zero. With
    // 100 bytes before, byte 99 keeps its fill, byte 100 must be 0 and byte 171 must be its fact,
    // 0x45.
    UINT8 expected = fact != facts.end() ? fact->second : (i < before.size() ? before[i] : 0);
    EXPECT_EQ(data[i], expected) << "byte " << i;
  }
}

// Bytes not listed are zero. An offset outside `size` makes at() throw, so a badly written case
// fails at once.
sim::HobSpec ReadyToBootHob(std::vector<std::pair<size_t, UINT8>> bytes, size_t size) {
  sim::GuidHobSpec hob{BoardReadyToBootHobGuid, std::vector<UINT8>(size)};
  for (auto [offset, value] : bytes) hob.data.at(offset) = value;
  return {hob};
}

// The bytes form two pairs 64 apart, 238 with 302 and 553 with 617. A flag is expected in modes 2,
// 3 and 4 when the first byte of a pair is nonzero and its partner is zero; a partner set on its
// own, as in NoFirstBytes, does not count. Mode4FirstPairUnmatched is flagged for 238 alone, since
// 553 and 617 match.
const std::vector<CheckCase> kReadyToBootCases = {
    {"Mode3FirstPairUnmatched", true, 3, {{238, 1}}, true},
    {"Mode2SecondPairUnmatched", true, 2, {{553, 1}}, true},
    {"Mode4FirstPairUnmatched", true, 4, {{238, 7}, {553, 1}, {617, 1}}, true},
    {"BothPairsMatched", true, 3, {{238, 1}, {302, 1}, {553, 1}, {617, 1}}, false},
    {"FirstMatchedSecondUnset", true, 3, {{238, 1}, {302, 1}}, false},
    {"NoFirstBytes", true, 3, {{302, 0}, {617, 5}}, false},
    {"Mode1", true, 1, {{238, 1}, {553, 1}}, false},
    {"Mode5", true, 5, {{238, 1}, {553, 1}}, false},
    {"Mode0", true, 0, {{238, 1}, {553, 1}}, false},
    {"NoHob", false, 3, {}, false},
    // Data that end before byte 617: nothing beyond the HOB is read, and it is not checked.
    {"HobTooShortForByte617", true, 3, {{238, 1}}, false, 616},
    {"HobJustHoldingByte617", true, 3, {{238, 1}}, true, 618},
};

BoardMachine ReadyToBootMachine(const CheckCase& c) {
  BoardMachine machine;
  machine.pcds = {{kPcdReadyToBootMode, sim::PcdType::Uint8, c.mode, {}}};
  if (c.hob) machine.hobs = {ReadyToBootHob(c.bytes, c.hobDataSize)};
  return machine;
}

// The statuses after the two variables are the faults for reading SetupVolatileData, writing it
// and reading Setup, in that order. A final 1 is the number of variable writes expected from the
// driver: those rows get as far as the SetupVolatileData write, which fails. The lengths 173 and
// 2997 are one byte over the sizes the driver writes.
const std::vector<VariableCase> kVariableCases = {
    {"SetupVolatileDataMissing", std::nullopt, kSetup},
    {"SetupVolatileDataLongerThan172", StoredVariable{kVolatileAttributes, std::vector<UINT8>(173)}, kSetup},
    {"SetupVolatileDataUnreadable", kVolatile, kSetup, EFI_DEVICE_ERROR},
    {"SetupMissing", kVolatile, std::nullopt},
    {"SetupLongerThan2996", kVolatile, StoredVariable{kSetupAttributes, std::vector<UINT8>(2997)}},
    {"SetupUnreadable", kVolatile, kSetup, EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR},
    // The store refuses a rewrite with other attributes than the variable has.
    {"SetupVolatileDataWithRuntimeAccess",
     StoredVariable{EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    std::vector<UINT8>(172, kVolatileFill)},
     kSetup, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1},
    {"SetupVolatileDataNonVolatile",
     StoredVariable{EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                    std::vector<UINT8>(172, kVolatileFill)},
     kSetup, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1},
    {"SetupVolatileDataWriteFails", kVolatile, kSetup, EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS, 1},
};

// Starts from FactMachine so that the PCD values are all present and the variables are what
// differs. An empty optional replaces the default as well, which makes the variable missing.
BoardMachine VariableMachine(const VariableCase& c) {
  BoardMachine machine = FactMachine();
  machine.setupVolatileData = c.setupVolatileData;
  machine.setup = c.setup;
  return machine;
}

BoardMachine ShortVolatileMachine() {
  BoardMachine machine = FactMachine();
  machine.setupVolatileData = StoredVariable{kVolatileAttributes, std::vector<UINT8>(100, kVolatileFill)};
  return machine;
}

// The low three bits of the sideband value's third hex digit pick the root port function: 0x300
// picks 3, and so does 0x12345B21, whose digit B is 1011 in binary. An unlisted register picks 7,
// as all ones would. A card is present when bit 6 (0x0040) of that function's slot status is set;
// 0xFFBF sets the other bits and leaves that one clear.
const std::vector<ProbeCase> kProbeCases = {
    {"CardInFunction3", 0xA080, 0x00000300, RootPortSpec{3, 0x0040}, true},
    {"EmptySlot", 0xA080, 0x00000300, RootPortSpec{3, 0x0000}, false},
    {"OtherStatusBitsOnly", 0xA080, 0x00000300, RootPortSpec{3, 0xFFBF}, false},
    {"RootPortAtAnotherFunction", 0xA080, 0x00000300, RootPortSpec{2, 0x0040}, false},
    {"ThreeBitsOfTheThirdNibble", 0xA080, 0x12345B21, RootPortSpec{3, 0x0040}, true},
    {"Series1", 0x4388, 0x00000200, RootPortSpec{2, 0x0040}, true},
    {"UnlistedSidebandReadsFunction7", 0x4388, std::nullopt, RootPortSpec{7, 0x0040}, true},
    {"UnknownSeries", 0x1234, 0x00000300, RootPortSpec{3, 0x0040}, false},
};

BoardMachine ProbeMachine(const ProbeCase& c) {
  BoardMachine machine;
  machine.pchDeviceId = c.pchDeviceId;
  machine.sidebandPort80 = c.sideband;
  machine.rootPort = c.rootPort;
  return machine;
}

// Byte 5 is the inverse of bit 23: 0x00800000 has it set and gives 0, 0xFF7FFFFF has it clear and
// gives 1. A missing host bridge gives 0, as a read of all ones would.
const std::vector<HostBridgeCase> kHostBridgeCases = {{0x00800000, 0}, {0, 1}, {0xFF7FFFFF, 1}, {std::nullopt, 0}};

}  // namespace board_test

// These operators and printers stand at global scope, outside board_test, so that
// argument-dependent lookup finds them for the record types even from inside std::vector and
// GoogleTest.
bool operator==(const SetupOverrideRecord& a, const SetupOverrideRecord& b) {
  return a.Width == b.Width && a.Offset == b.Offset && a.Value == b.Value;
}

// Prints offset, width in bits and value: a two-byte record at offset 10 with value 5 reads
// 10/16=5.
void PrintTo(const SetupOverrideRecord& record, std::ostream* os) {
  *os << record.Offset << "/" << record.Width * 8 << "=" << record.Value;
}

// Compares the whole object representation, so any padding bytes would have to match as well.
bool operator==(const BoardListRecord& a, const BoardListRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void PrintTo(const BoardListRecord& record, std::ostream* os) {
  *os << "{" << record.Leading;
  // The stream goes back to decimal after each field, so later output is not left in hexadecimal.
  for (UINT32 field : record.Fields) *os << ", 0x" << std::hex << field << std::dec;
  *os << "}";
}
