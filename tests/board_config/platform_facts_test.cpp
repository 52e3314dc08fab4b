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
using board_test::ExpectBytes;
using board_test::FactMachine;
using board_test::kSetupAttributes;
using board_test::kSetupFacts;
using board_test::kVolatileFacts;
using board_test::ProbeCase;
using board_test::VariableCase;

// Run starts the driver and CompletePciEnumeration fires the later hook, so the variables are
// compared only after both. ExpectBytes gets the listed facts together with the data the machine
// began with, which is how a stray change to another byte shows up.
TEST_F(BoardTest, FactsLandAtTheirBytesAndEveryOtherByteIsKept) {
  BoardMachine machine = FactMachine();
  Run(machine);
  CompletePciEnumeration();
  ExpectBytes(Variable(u"SetupVolatileData").data, 172, kVolatileFacts, machine.setupVolatileData->data);
  ExpectBytes(Variable(u"Setup").data, 2996, kSetupFacts, machine.setup->data);

  // SetupVolatileData with boot-services access alone, Setup with the attributes it had.
  ASSERT_EQ(SetVariableCalls().size(), 2u);
  // Calls are kept in the order they were made, so these indexes also pin that SetupVolatileData
  // is written before Setup.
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
    // The colon is part of the marker: without it, a read of token 10 or 117 through getptr would
    // match as well. Whatever is logged before this pointer read is left out of the comparison.
    if (entry.text.rfind("getptr 1:", 0) == 0) afterPointer = true;
    // "getptr" also begins with "get", so it needs its own test; this drops the marker entry
    // itself as well as entries that are not reads.
    if (!afterPointer || entry.text.rfind("get", 0) != 0 || entry.text.rfind("getptr", 0) == 0) continue;
    // Keeps the text before the colon, the access width and the token, so an entry beginning "get8
    // 305:" becomes "get8 305".
    reads.push_back(entry.text.substr(0, entry.text.find(':')));
  }
  // Whole vectors are compared, so an extra, missing or repeated read fails the test just as a
  // wrong order does.
  EXPECT_EQ(reads, (std::vector<std::string>{"getbool 222", "get8 305", "get8 117", "get8 257", "get16 10",
                                             "getbool 263", "get8 272", "get8 198", "get16 25", "get16 304", "get8 239",
                                             "get8 24", "getbool 179", "get8 84"}));
}

TEST_F(BoardTest, AShortSetupVolatileDataIsWrittenBackWhole) {
  BoardMachine machine = board_test::ShortVolatileMachine();
  Run(machine);
  CompletePciEnumeration();
  ExpectBytes(Variable(u"SetupVolatileData").data, 172, kVolatileFacts, machine.setupVolatileData->data);
  // Offsets 170 and 171 are the last two of the 172 bytes, checked by value so that the end of the
  // written variable is pinned.
  EXPECT_EQ(Variable(u"SetupVolatileData").data[170], 0);
  EXPECT_EQ(Variable(u"SetupVolatileData").data[171], 0x45);
}

class SetupVolatileDataRules : public BoardTest, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(SetupVolatileDataRules, AFailedReadOrVolatileWriteLeavesSetupUnwritten) {
  const VariableCase& c = GetParam();
  // Boot and Start are called separately here because the faults have to be placed in the variable
  // store of this boot before the driver starts using it.
  Boot(board_test::VariableMachine(c));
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
  // A case that expects no call has no element 0 to look at. Where there is one, the call was
  // recorded although it failed, and its status must be an error.
  if (c.calls >= 1) {
    // The request is boot-services access alone, whatever the variable holds.
    EXPECT_EQ(SetVariableCalls()[0].name, u"SetupVolatileData");
    EXPECT_EQ(SetVariableCalls()[0].attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_TRUE(EFI_ERROR(SetVariableCalls()[0].status));
  }
  // Both variables are as they were.
  if (c.setupVolatileData) {
    // A case may leave a variable out, and then there is no earlier content to compare with.
    EXPECT_EQ(Variable(u"SetupVolatileData").data, c.setupVolatileData->data);
    EXPECT_EQ(Variable(u"SetupVolatileData").attributes, c.setupVolatileData->attributes);
  }
  if (c.setup) EXPECT_EQ(Variable(u"Setup").data, c.setup->data);
  // The hook's other steps ran all the same.
  EXPECT_EQ(Pcd(kPcdFirstNvmeRootPort), 9u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupVolatileDataRules, ::testing::ValuesIn(board_test::kVariableCases),
                         board_test::CaseName<VariableCase>);

TEST_F(BoardTest, HostBridgeBit23ClearGivesByte5One) {
  for (const board_test::HostBridgeCase& c : board_test::kHostBridgeCases) {
    // A case without a register value is shown as 0xFFFFFFFF in the trace; the machine itself
    // still gets the empty optional.
    SCOPED_TRACE(c.e4 ? *c.e4 : 0xFFFFFFFF);
    BoardMachine machine = FactMachine();
    machine.hostBridgeE4 = c.e4;
    Run(machine);
    CompletePciEnumeration();
    // at() throws if the variable is shorter than six bytes, where plain indexing would read past
    // its end.
    EXPECT_EQ(Variable(u"SetupVolatileData").data.at(5), c.byte5);
  }
}

class SlotPresence : public BoardTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(SlotPresence, ReadsTheSlotOfTheRootPortTheSidebandNames) {
  const ProbeCase& c = GetParam();
  Run(board_test::ProbeMachine(c));
  // The probe is called directly before the enumeration hook runs, then its published result is
  // checked after it; both must agree.
  EXPECT_EQ(SlotCardPresent(), c.present);
  CompletePciEnumeration();
  // Whether the token was set is checked apart from its value: an empty slot must be published as
  // 0, not merely left unset.
  ASSERT_TRUE(PcdSet(kPcdSlotCardPresent));
  EXPECT_EQ(Pcd(kPcdSlotCardPresent), c.present ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotPresence, ::testing::ValuesIn(board_test::kProbeCases),
                         board_test::CaseName<ProbeCase>);

}  // namespace
