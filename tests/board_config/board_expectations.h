// What the board driver must publish for a machine, written once for the tests that link the
// driver's code and for the whole boots of its image: the machine's description, the expected
// merge of the override tables it selects, its board records, the platform facts, and the case
// tables of the ready-to-boot check, the variable rules and the slot probe.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board_config/board_records.h"
#include "board_config/setup_override.h"
#include "sim/machine/hardware_spec.h"
#include "sim/machine/hob_spec.h"
#include "sim/machine/pcd_spec.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"

namespace board_test {

inline constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kSetupAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct StoredVariable {
  UINT32 attributes = 0;
  std::vector<UINT8> data;
};

// The probed root port (device 28) as the hardware shows it.
struct RootPortSpec {
  UINT8 function = 2;
  UINT16 slotStatus = 0;
};

struct BoardMachine {
  std::optional<UINTN> boardType = 3;  // what the BoardInfoService answers; none: no service
  UINT32 systemTableRevision = 0x20000;
  UINT16 pchDeviceId = 0xA080;  // series 2
  UINT8 pchRevisionId = 0x10;   // revision code 0x00
  UINT32 cpuidEax = 0x806C1;
  bool dev20Fn3 = false;
  std::optional<UINT32> hostBridgeE4;    // 0:0.0 register 0xE4; none: no host bridge (all ones)
  std::optional<UINT32> sidebandPort80;  // offset 0 of sideband port 0x80; none: reads all ones
  std::optional<RootPortSpec> rootPort;
  std::vector<sim::PcdEntry> pcds;
  std::vector<sim::HobSpec> hobs;
  bool calibrationHob = true;  // skip the start-up window (its own tests are the support library's)
  bool pcdService = true;      // the platform's PcdService is installed
  std::optional<StoredVariable> setupVolatileData = StoredVariable{kVolatileAttributes, std::vector<UINT8>(172)};
  std::optional<StoredVariable> setup = StoredVariable{kSetupAttributes, std::vector<UINT8>(2996)};
};

// The silicon and bus-0 functions of the description, as a machine's hardware (the sideband
// register is each boot's own: mapped in one, a register of the fabric in the other).
void DescribeHardware(const BoardMachine& board, sim::HardwareSpec& hardware);

// Case tables name their rows; gtest takes the name for the test's.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Override records, as read back from a PCD pair or a table.
using Records = std::vector<SetupOverrideRecord>;

template <typename Entry>
Records RecordsOf(const Entry& entry) {
  if (entry.Records == nullptr) return {};
  return Records(entry.Records, entry.Records + entry.Count);
}

// Records of width 1 at offsets first..last, all of one value.
Records ByteRun(UINT64 first, UINT64 last, UINT64 value);

// The merge as a list of vectors: later tables win by width and offset, new records are
// appended, new variables with records are added, and an empty list takes the first table whole.
struct MergedVariable {
  std::u16string name;
  EFI_GUID guid;
  Records records;
};
using MergedList = std::vector<MergedVariable>;

void MergeInto(MergedList& list, const SetupOverrideTable& table);
// The records published for the variable: none when it has none.
std::optional<Records> ExpectedRecords(const MergedList& list, const std::u16string& name);

// A board and silicon, and the override tables it selects in merge order.
struct SelectionCase {
  const char* name;
  UINTN boardType;
  UINT16 boardId;
  UINT16 pchDeviceId;
  UINT8 pchRevisionId;
  UINT32 cpuidEax;
  bool dev20Fn3;
  std::vector<const SetupOverrideTable*> tables;
};
extern const std::vector<SelectionCase> kSelectionCases;

BoardMachine SelectionMachine(const SelectionCase& c);
MergedList ExpectedMerge(const SelectionCase& c);

// The board records a board type publishes: R1, R2 for type 1, R1-R3 for the others.
std::vector<BoardListRecord> ExpectedBoardRecords(UINTN boardType);
// The second NVMe root port token is board type 3's only.
inline bool PublishesSecondRootPort(UINTN boardType) { return boardType == 3; }

// Platform facts: PCDs with distinct values, the bytes they give, and a machine whose variables
// hold a fill byte everywhere else.
std::vector<sim::PcdEntry> FactPcds();
extern const std::map<size_t, UINT8> kVolatileFacts;  // by byte of SetupVolatileData
extern const std::map<size_t, UINT8> kSetupFacts;     // by byte of Setup
BoardMachine FactMachine();
// Every byte of `data` is the fact's at its offset, else what `before` held there (0 past it).
void ExpectBytes(const std::vector<UINT8>& data, size_t size, const std::map<size_t, UINT8>& facts,
                 const std::vector<UINT8>& before);

// The ready-to-boot HOB with the data bytes the check reads.
sim::HobSpec ReadyToBootHob(std::vector<std::pair<size_t, UINT8>> bytes, size_t size = 640);

struct CheckCase {
  const char* name;
  bool hob;
  UINT8 mode;
  std::vector<std::pair<size_t, UINT8>> bytes;
  bool flagged;
  size_t hobDataSize = 640;
};
extern const std::vector<CheckCase> kReadyToBootCases;
BoardMachine ReadyToBootMachine(const CheckCase& c);

// System-table revisions around UEFI 2.0, the first that has the ready-to-boot group.
inline constexpr UINT32 kRevisions[] = {0x1FFFF, 0x20000, 0x2004A};
inline constexpr bool WatchesReadyToBoot(UINT32 revision) { return revision >= 0x20000; }

// SetupVolatileData and Setup as stored, the faults of their reads and writes, and the
// SetVariable calls the driver then makes: none, the volatile one only (failing), or both.
struct VariableCase {
  const char* name;
  std::optional<StoredVariable> setupVolatileData;
  std::optional<StoredVariable> setup;
  EFI_STATUS volatileReadFault = EFI_SUCCESS;
  EFI_STATUS volatileWriteFault = EFI_SUCCESS;
  EFI_STATUS setupReadFault = EFI_SUCCESS;
  size_t calls = 0;
};
extern const std::vector<VariableCase> kVariableCases;
BoardMachine VariableMachine(const VariableCase& c);

// SetupVolatileData stored with 100 bytes: written back as 172.
BoardMachine ShortVolatileMachine();

// The probed slot: the silicon, the sideband register naming the root port, the root port.
struct ProbeCase {
  const char* name;
  UINT16 pchDeviceId;
  std::optional<UINT32> sideband;  // none: the register reads all ones
  std::optional<RootPortSpec> rootPort;
  bool present;
};
extern const std::vector<ProbeCase> kProbeCases;
BoardMachine ProbeMachine(const ProbeCase& c);

// Host bridge register 0xE4 and the byte 5 it gives; none: no host bridge, reading all ones.
struct HostBridgeCase {
  std::optional<UINT32> e4;
  UINT8 byte5;
};
extern const std::vector<HostBridgeCase> kHostBridgeCases;

}  // namespace board_test

// Records compare and print by value (found by argument-dependent lookup, beside the type).
bool operator==(const SetupOverrideRecord& a, const SetupOverrideRecord& b);
void PrintTo(const SetupOverrideRecord& record, std::ostream* os);
bool operator==(const BoardListRecord& a, const BoardListRecord& b);
void PrintTo(const BoardListRecord& record, std::ostream* os);
