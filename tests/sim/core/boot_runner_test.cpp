// Runs of a machine: boots repeated across resets, what survives them, and how a run ends.
#include <filesystem>
#include <fstream>

#include "sim/core/boot_runner.h"
#include "sim/machine/embedded_images.h"
#include "tests/sim/image/probe_fixture.h"
#include "tests/temp_dir.h"

namespace sim {
// This declaration must stay in sim, outside sim::test: the linker matches it by namespace and
// name to a definition elsewhere, so a slip here surfaces at link time rather than when this file
// compiles.
std::span<const EmbeddedImage> EmbeddedProbeImages();
}

namespace sim::test {
namespace {

// Gives the same empty vector for a missing variable and for one with no data. Comparing with
// non-empty bytes therefore also proves the variable exists, but a test for absence has to call
// Find itself.
std::vector<UINT8> NvData(const RunResult& result, std::u16string_view name) {
  const VariableValue* v = result.state.variables.Find(PROBE_VARIABLE_GUID, name);
  return v == nullptr ? std::vector<UINT8>{} : v->data;
}

TEST(BootRunner, ARunGoesOnAfterAResetWithTheNonVolatileVariablesOnly) {
  const RunResult result = RunMachine(ProbeMachine("reset-once"));
  EXPECT_EQ(result.outcome, RunOutcome::Completed);
  EXPECT_EQ(result.boots, 2);
  // The first boot's reset leaves no trace here, because the run went on past it and completed.
  EXPECT_FALSE(result.lastEnd.has_value());
  // Second boot: the NV variable written before the reset is there, the volatile one is gone.
  EXPECT_EQ(NvData(result, u"ProbeSecondBoot"), (std::vector<UINT8>{1, 0}));
  EXPECT_EQ(NvData(result, u"ProbeBooted"), (std::vector<UINT8>{1}));
  EXPECT_EQ(result.state.variables.Find(PROBE_VARIABLE_GUID, u"ProbeVolatile"), nullptr);
  // The log tells the boots apart and shows the reset.
  ASSERT_FALSE(result.log.Entries(log_category::kReset).empty());
  // Records number boots from 0 while result.boots counts them, so a run of 2 boots has records
  // marked 0 and 1.
  EXPECT_EQ(result.log.Entries(log_category::kReset).front().boot, 0);
  EXPECT_EQ(result.log.Entries().back().boot, 1);
}

TEST(BootRunner, EndsAsTheLastBootEnded) {
  struct Case {
    const char* action;
    int bootLimit;
    RunOutcome outcome;
    int boots;
  };
  // Unlike "reset-once", "reset" resets in each boot, so only the limit stops it: limit 3 gives 3
  // boots and limit 1 gives 1. The other actions end the run in the first boot and leave a limit
  // of 3 unused.
  for (const Case c : {Case{"publish", 3, RunOutcome::Completed, 1}, Case{"reset", 3, RunOutcome::BootLimit, 3},
                       Case{"reset", 1, RunOutcome::BootLimit, 1}, Case{"halt", 3, RunOutcome::Halted, 1},
                       Case{"shutdown", 3, RunOutcome::PoweredOff, 1}}) {
    SCOPED_TRACE(std::string(c.action) + " limit " + std::to_string(c.bootLimit));
    Machine machine = ProbeMachine(c.action);
    machine.bootLimit = c.bootLimit;
    const RunResult result = RunMachine(machine);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.boots, c.boots);
  }
}

// The run's clock is gone once the run returns; a record added to its log afterwards must not
// read it. The stack it lived on is overwritten first, so a stale read shows.
[[gnu::noinline]] void OverwriteStack() {
  // The array is volatile because nothing reads it back, and the stores could otherwise be
  // optimized away. Together with noinline this gives a real 64 KiB frame that lands where the
  // frames of the finished run were.
  volatile UINT8 junk[64 * 1024];
  for (auto& b : junk) b = 0xA5;
}
TEST(BootRunner, AFinishedRunKeepsNoLinkToItsClock) {
  RunResult result = RunMachine(ProbeMachine("reset-once"));
  OverwriteStack();
  result.log.Add(log_category::kBoot, "after the run");
  // A record added with no clock attached is stamped 0. A leftover pointer into the old frame
  // would pick up 0xA5 bytes and give some other time.
  EXPECT_EQ(result.log.Entries().back().timeNs, 0u);
}

TEST(BootRunner, RefusesABootLimitBelowOne) {
  Machine machine = ProbeMachine("publish");
  // Zero is the nearest refused value; a limit of 1 is accepted, as the cases in
  // EndsAsTheLastBootEnded show.
  machine.bootLimit = 0;
  EXPECT_THROW(RunMachine(machine), std::invalid_argument);
}

TEST(BootRunner, DispatchesInOrderAndSignalsTheEndOfDxeAndReadyToBoot) {
  Machine machine = ProbeMachine("publish");
  const EFI_GUID second = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
  AddDriver(machine.firmwareVolumes[0], second, "SecondProbe", ProbeImage());
  // The raw file carries the same GUID as the second driver, so the file type alone must keep it
  // from being loaded. If it were dispatched, extra image records would break the expected list
  // below.
  machine.firmwareVolumes[0].files.push_back({second, "NotADriver", FirmwareFileType::Raw, {1, 2, 3}});
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed);
  std::vector<std::string> lines;
  // Keeps the image records and the two group signals, cut before the first " (" so that details
  // in parentheses don't matter. Where there is none, find returns npos and substr keeps the whole
  // text.
  for (const auto& e : result.log.Entries())
    if (e.category == log_category::kImage || e.text.find("signal group EFI_END_OF_DXE") == 0 ||
        e.text.find("signal group EFI_EVENT_GROUP_READY_TO_BOOT") == 0)
      lines.push_back(e.text.substr(0, e.text.find(" (")));
  // The order matters as much as the content: a driver returns before the next one is loaded, and
  // both signals follow the last driver.
  EXPECT_EQ(lines, (std::vector<std::string>{"ProbeDriver loaded", "ProbeDriver started",
                                             "ProbeDriver returned EFI_SUCCESS", "SecondProbe loaded",
                                             "SecondProbe started", "SecondProbe returned EFI_SUCCESS",
                                             "signal group EFI_END_OF_DXE_EVENT_GROUP_GUID",
                                             "signal group EFI_EVENT_GROUP_READY_TO_BOOT"}));
}

// What an image still holds when the boot ends is reported under its name.
TEST(BootRunner, ReportsThePoolEachImageKept) {
  const RunResult result = RunMachine(ProbeMachine("publish"));
  // The whole pool category is compared, so this also pins that a successful allocation adds no
  // record of its own there.
  std::vector<std::string> pool;
  for (const auto& e : result.log.Entries(log_category::kPool)) pool.push_back(e.text);
  EXPECT_EQ(pool, (std::vector<std::string>{"at the end of the boot ProbeDriver kept 1 allocation, 24 bytes"}));
}

TEST(BootRunner, BootsDriverImagesBuiltIntoTheProgram) {
  // An assertion rather than an expectation, because the next line indexes element 0.
  ASSERT_EQ(EmbeddedProbeImages().size(), 1u);
  const auto& embedded = EmbeddedProbeImages()[0];
  EXPECT_EQ(embedded.name, "ProbeDriver");
  EXPECT_TRUE(std::ranges::equal(embedded.Bytes(), ProbeImage()));
  Machine machine;
  // The machine is put together by hand so that the driver's bytes come from the embedded image.
  // The ProbeAction variable then tells the probe what to do.
  AddDriver(AddFirmwareVolume(machine, kTestVolume, "volume"), kProbeFile, "ProbeDriver", embedded.Bytes());
  AddNvVariable(machine, u"ProbeAction", PROBE_VARIABLE_GUID, "reset-once");
  const RunResult result = RunMachine(machine);
  EXPECT_EQ(result.boots, 2);
  EXPECT_EQ(NvData(result, u"ProbeSecondBoot"), (std::vector<UINT8>{1, 0}));
}

class StateDir : public ::testing::Test {
 protected:
  // Must stay ahead of dir_, whose initializer calls temp_.Path(): members are initialized in the
  // order they are declared.
  dxe_test::TempDir temp_{"state"};
  const std::filesystem::path& dir_ = temp_.Path();
};

// The first run resets once and saves; the second starts from the saved variables, so the
// probe sees its first-boot mark at once and needs no reset.
TEST_F(StateDir, KeepsTheVariablesAcrossRuns) {
  const Machine machine = ProbeMachine("reset-once");
  RunOptions options;
  // The test doesn't create this subdirectory, so the run has to make it before it can save.
  options.stateDir = dir_ / "state";
  const RunResult first = RunMachine(machine, options);
  EXPECT_EQ(first.boots, 2);
  EXPECT_TRUE(std::filesystem::exists(*options.stateDir / "variables.json"));

  // Machine and options are the same as before, so only the directory can account for one boot
  // instead of two.
  const RunResult second = RunMachine(machine, options);
  EXPECT_EQ(second.outcome, RunOutcome::Completed);
  EXPECT_EQ(second.boots, 1);
  EXPECT_EQ(NvData(second, u"ProbeSecondBoot"), (std::vector<UINT8>{1, 0}));
}

TEST_F(StateDir, SavesAfterEveryBoot) {
  Machine machine = ProbeMachine("reset-once");
  machine.bootLimit = 1;  // the run stops right after the reset
  RunOptions options;
  options.stateDir = dir_;
  EXPECT_EQ(RunMachine(machine, options).outcome, RunOutcome::BootLimit);
  VariableStore saved;
  // Reads the file back instead of looking at the run's result, which would hold the variable even
  // if nothing had been saved. With only one boot made, no later boot can have written it. An open
  // StateDirectory keeps others out, so this has to wait until the run has returned.
  ASSERT_TRUE(StateDirectory::Open(dir_).LoadVariables(saved));
  EXPECT_NE(saved.Find(PROBE_VARIABLE_GUID, u"ProbeBooted"), nullptr);
  EXPECT_EQ(saved.Find(PROBE_VARIABLE_GUID, u"ProbeVolatile"), nullptr);
}

TEST_F(StateDir, AnUnusableDirectoryIsAnErrorNamingIt) {
  const auto file = dir_ / "plain-file";
  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // run looks at it.
  std::ofstream(file) << "x";
  std::filesystem::create_directories(dir_ / "corrupt");
  std::ofstream(dir_ / "corrupt" / "variables.json") << "{ not json";
  // Three ways to be unusable: a plain file where a directory is needed, a path below a plain
  // file, which can't be created, and a real directory whose state file doesn't parse.
  for (const auto& bad : {file, file / "sub", dir_ / "corrupt"}) {
    SCOPED_TRACE(bad.string());
    RunOptions options;
    options.stateDir = bad;
    try {
      RunMachine(ProbeMachine("publish"), options);
      // Without this, a run that throws nothing would pass, since the only other check sits in the
      // handler.
      ADD_FAILURE() << "no error";
    } catch (const StateDirError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sim::test
