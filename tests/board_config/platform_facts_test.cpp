// Platform facts in SetupVolatileData and Setup, the rules of their reads and writes, and the
// slot-presence probe published in PCD.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board_config/pcd_tokens.h"
#include "board_config/slot_presence.h"
#include "sim/core/boot_log.h"
#include "tests/board_config/board_fixture.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace {

using board_test::BoardMachine;
using board_test::BoardTest;
using board_test::kSetupAttributes;
using board_test::kVolatileAttributes;
using board_test::RootPortSpec;
using board_test::StoredVariable;

constexpr UINT8 kVolatileFill = 0xEE;
constexpr UINT8 kSetupFill = 0xCC;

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

// The bytes FactPcds gives, by offset.
const std::map<size_t, UINT8> kVolatileFacts = {{0, 3}, {1, 0}, {2, 0x12}, {3, 0x23},  {4, 0x34},
                                                {5, 1}, {6, 5}, {77, 1},   {171, 0x45}};
const std::map<size_t, UINT8> kSetupFacts = {{2281, 0xB2}, {2282, 0xA1}, {2283, 0xD4}, {2284, 0xC3},
                                             {2285, 1},    {2286, 0x56}, {2287, 0x67}, {2288, 0x78},
                                             {2289, 0xF6}, {2290, 0xE5}, {2291, 1},    {2292, 0x89}};

BoardMachine FactMachine() {
  BoardMachine machine;
  machine.pcds = FactPcds();
  machine.hostBridgeE4 = 0;
  machine.setupVolatileData = StoredVariable{kVolatileAttributes, std::vector<UINT8>(172, kVolatileFill)};
  machine.setup = StoredVariable{kSetupAttributes | EFI_VARIABLE_RUNTIME_ACCESS, std::vector<UINT8>(2996, kSetupFill)};
  return machine;
}

void ExpectBytes(const std::vector<UINT8>& data, size_t size, const std::map<size_t, UINT8>& facts,
                 const std::vector<UINT8>& before) {
  ASSERT_EQ(data.size(), size);
  for (size_t i = 0; i < size; ++i) {
    auto fact = facts.find(i);
    UINT8 expected = fact != facts.end() ? fact->second : (i < before.size() ? before[i] : 0);
    EXPECT_EQ(data[i], expected) << "byte " << i;
  }
}

TEST_F(BoardTest, FactsLandAtTheirBytesAndEveryOtherByteIsKept) {
  BoardMachine machine = FactMachine();
  Run(machine);
  CompletePciEnumeration();
  ExpectBytes(Variable(u"SetupVolatileData").data, 172, kVolatileFacts, machine.setupVolatileData->data);
  ExpectBytes(Variable(u"Setup").data, 2996, kSetupFacts, machine.setup->data);

  // SetupVolatileData with boot-services access alone, Setup with the attributes it had.
  ASSERT_EQ(SetVariableCalls().size(), 2u);
  EXPECT_EQ(SetVariableCalls()[0].name, u"SetupVolatileData");
  EXPECT_EQ(SetVariableCalls()[0].attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(SetVariableCalls()[0].size, 172u);
  EXPECT_EQ(SetVariableCalls()[1].name, u"Setup");
  EXPECT_EQ(SetVariableCalls()[1].attributes, kSetupAttributes | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(SetVariableCalls()[1].size, 2996u);
  EXPECT_EQ(Variable(u"Setup").attributes, kSetupAttributes | EFI_VARIABLE_RUNTIME_ACCESS);
}

TEST_F(BoardTest, FactsAreReadInTheirOrder) {
  Run({});  // no PCD is set, so the store logs every read
  CompletePciEnumeration();
  std::vector<std::string> reads;
  bool afterPointer = false;
  for (const sim::LogEntry& entry : Machine().Log().Entries(sim::log_category::kPcd)) {
    if (entry.text.rfind("getptr 1:", 0) == 0) afterPointer = true;
    if (!afterPointer || entry.text.rfind("get", 0) != 0 || entry.text.rfind("getptr", 0) == 0) continue;
    reads.push_back(entry.text.substr(0, entry.text.find(':')));
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"getbool 222", "get8 305", "get8 117", "get8 257", "get16 10",
                                             "getbool 263", "get8 272", "get8 198", "get16 25", "get16 304", "get8 239",
                                             "get8 24", "getbool 179", "get8 84"}));
}

TEST_F(BoardTest, AShortSetupVolatileDataIsWrittenBackWhole) {
  BoardMachine machine = FactMachine();
  machine.setupVolatileData = StoredVariable{kVolatileAttributes, std::vector<UINT8>(100, kVolatileFill)};
  Run(machine);
  CompletePciEnumeration();
  ExpectBytes(Variable(u"SetupVolatileData").data, 172, kVolatileFacts, machine.setupVolatileData->data);
  EXPECT_EQ(Variable(u"SetupVolatileData").data[170], 0);
  EXPECT_EQ(Variable(u"SetupVolatileData").data[171], 0x45);
}

struct VariableCase {
  const char* name;
  std::optional<StoredVariable> setupVolatileData;
  std::optional<StoredVariable> setup;
  EFI_STATUS volatileReadFault = EFI_SUCCESS;
  EFI_STATUS volatileWriteFault = EFI_SUCCESS;
  EFI_STATUS setupReadFault = EFI_SUCCESS;
  // SetVariable calls expected: none, the volatile one only (failing), or both.
  size_t calls = 0;
};

class SetupVolatileDataRules : public BoardTest, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(SetupVolatileDataRules, AFailedReadOrVolatileWriteLeavesSetupUnwritten) {
  const VariableCase& c = GetParam();
  BoardMachine machine = FactMachine();
  machine.setupVolatileData = c.setupVolatileData;
  machine.setup = c.setup;
  Boot(machine);
  if (c.volatileReadFault != EFI_SUCCESS) {
    Machine().Variables().InjectReadFault(SetupVariableGuid, u"SetupVolatileData", c.volatileReadFault);
  }
  if (c.volatileWriteFault != EFI_SUCCESS) {
    Machine().Variables().InjectWriteFault(SetupVariableGuid, u"SetupVolatileData", c.volatileWriteFault);
  }
  if (c.setupReadFault != EFI_SUCCESS)
    Machine().Variables().InjectReadFault(SetupVariableGuid, u"Setup", c.setupReadFault);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  CompletePciEnumeration();

  ASSERT_EQ(SetVariableCalls().size(), c.calls);
  if (c.calls >= 1) {
    // The request is boot-services access alone, whatever the variable holds.
    EXPECT_EQ(SetVariableCalls()[0].name, u"SetupVolatileData");
    EXPECT_EQ(SetVariableCalls()[0].attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_TRUE(EFI_ERROR(SetVariableCalls()[0].status));
  }
  // Both variables are as they were.
  if (c.setupVolatileData) {
    EXPECT_EQ(Variable(u"SetupVolatileData").data, c.setupVolatileData->data);
    EXPECT_EQ(Variable(u"SetupVolatileData").attributes, c.setupVolatileData->attributes);
  }
  if (c.setup) EXPECT_EQ(Variable(u"Setup").data, c.setup->data);
  // The hook's other steps ran all the same.
  EXPECT_EQ(Pcd(kPcdFirstNvmeRootPort), 9u);
}

const StoredVariable kVolatile = {kVolatileAttributes, std::vector<UINT8>(172, kVolatileFill)};
const StoredVariable kSetup = {kSetupAttributes, std::vector<UINT8>(2996, kSetupFill)};

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupVolatileDataRules,
    ::testing::Values(
        VariableCase{"SetupVolatileDataMissing", std::nullopt, kSetup},
        VariableCase{"SetupVolatileDataLongerThan172", StoredVariable{kVolatileAttributes, std::vector<UINT8>(173)},
                     kSetup},
        VariableCase{"SetupVolatileDataUnreadable", kVolatile, kSetup, EFI_DEVICE_ERROR},
        VariableCase{"SetupMissing", kVolatile, std::nullopt},
        VariableCase{"SetupLongerThan2996", kVolatile, StoredVariable{kSetupAttributes, std::vector<UINT8>(2997)}},
        VariableCase{"SetupUnreadable", kVolatile, kSetup, EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR},
        // The store refuses a rewrite with other attributes than the variable has.
        VariableCase{"SetupVolatileDataWithRuntimeAccess",
                     StoredVariable{EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                    std::vector<UINT8>(172, kVolatileFill)},
                     kSetup, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1},
        VariableCase{"SetupVolatileDataNonVolatile",
                     StoredVariable{EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                    std::vector<UINT8>(172, kVolatileFill)},
                     kSetup, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1},
        VariableCase{"SetupVolatileDataWriteFails", kVolatile, kSetup, EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS, 1}),
    [](const ::testing::TestParamInfo<VariableCase>& info) { return info.param.name; });

TEST_F(BoardTest, HostBridgeBit23ClearGivesByte5One) {
  struct Case {
    std::optional<UINT32> e4;
    UINT8 byte5;
  };
  for (const Case& c : {Case{0x00800000, 0}, Case{0, 1}, Case{0xFF7FFFFF, 1}, Case{std::nullopt, 0}}) {
    SCOPED_TRACE(c.e4 ? *c.e4 : 0xFFFFFFFF);
    BoardMachine machine = FactMachine();
    machine.hostBridgeE4 = c.e4;
    Run(machine);
    CompletePciEnumeration();
    EXPECT_EQ(Variable(u"SetupVolatileData").data.at(5), c.byte5);
  }
}

struct ProbeCase {
  const char* name;
  UINT16 pchDeviceId;
  std::optional<UINT32> sideband;  // none: the register reads all ones
  std::optional<RootPortSpec> rootPort;
  bool present;
};

class SlotPresence : public BoardTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(SlotPresence, ReadsTheSlotOfTheRootPortTheSidebandNames) {
  const ProbeCase& c = GetParam();
  BoardMachine machine;
  machine.pchDeviceId = c.pchDeviceId;
  machine.sidebandPort80 = c.sideband;
  machine.rootPort = c.rootPort;
  Run(machine);
  EXPECT_EQ(SlotCardPresent(), c.present);
  CompletePciEnumeration();
  ASSERT_TRUE(PcdSet(kPcdSlotCardPresent));
  EXPECT_EQ(Pcd(kPcdSlotCardPresent), c.present ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotPresence,
    ::testing::Values(ProbeCase{"CardInFunction3", 0xA080, 0x00000300, RootPortSpec{3, 0x0040}, true},
                      ProbeCase{"EmptySlot", 0xA080, 0x00000300, RootPortSpec{3, 0x0000}, false},
                      ProbeCase{"OtherStatusBitsOnly", 0xA080, 0x00000300, RootPortSpec{3, 0xFFBF}, false},
                      ProbeCase{"RootPortAtAnotherFunction", 0xA080, 0x00000300, RootPortSpec{2, 0x0040}, false},
                      ProbeCase{"ThreeBitsOfTheThirdNibble", 0xA080, 0x12345B21, RootPortSpec{3, 0x0040}, true},
                      ProbeCase{"Series1", 0x4388, 0x00000200, RootPortSpec{2, 0x0040}, true},
                      ProbeCase{"UnlistedSidebandReadsFunction7", 0x4388, std::nullopt, RootPortSpec{7, 0x0040}, true},
                      ProbeCase{"UnknownSeries", 0x1234, 0x00000300, RootPortSpec{3, 0x0040}, false}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

}  // namespace
