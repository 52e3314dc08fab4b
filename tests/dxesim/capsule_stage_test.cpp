// `dxesim capsule stage` as an operating system's capsule client: the capsule copied onto the
// state's ESP with the file-delivery request, then applied by the next run; and what it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "sim/core/boot_runner.h"
#include "sim/runtime/state_directory.h"
#include "tests/capsule_update/capsule_builder.h"
#include "tests/sim/scenario/scenario_fixture.h"
#include "tools/dxesim/capsule_stage_command.h"
#include "tools/dxesim/exit_status.h"
#include "tools/dxesim/run_command.h"
#include "uefi/guids.h"

namespace dxesim {
namespace {

using sim::test::TempDir;

// Stages a capsule into a scenario's state directory, then runs the machine on that state to see
// the capsule applied. The scenario puts a partition without a file system ahead of the ESP, so
// the boot option and the staged path both have to say partition 2. Each test starts from the
// fixture's options and calls Stage, which captures the command's two output streams. The refusal
// test changes one condition at a time and checks the exit status, with the message where it
// matters.
constexpr std::string_view kScenario = R"([machine]
name = "stage"

[[firmware-volume]]
guid = "5C1E7A00-2F6B-4A3E-9D41-7B0C52E811A0"

[[firmware-volume.file]]
guid = "5C1E7A02-2F6B-4A3E-9D41-7B0C52E811A2"
driver = "CapsuleUpdateDriver"

[[disk]]
name = "ssd"

[[disk.partition]]
name = "data"
file-system = false

[[disk.partition]]
name = "ESP"
writable = true

[[boot-option]]
number = 1
disk = "ssd"
partition = 2
file = '\EFI\BOOT\BOOTX64.EFI'

[boot]
order = [1]

[[fmp-device]]
name = "bios"
image-type = "A0A0A0A0-0001-4001-8001-0000000000A1"
version = 1
image = [1, 0, 0, 0]
)";

struct Staged {
  int status;
  std::string out;
  std::string err;
};

Staged Stage(const StageOptions& options) {
  char* out = nullptr;
  char* err = nullptr;
  size_t outSize = 0;
  size_t errSize = 0;
  std::FILE* outFile = open_memstream(&out, &outSize);
  std::FILE* errFile = open_memstream(&err, &errSize);
  const int status = StageCapsule(options, outFile, errFile);
  // Closing comes before reading: open_memstream sets the pointer and size when the stream is
  // flushed or closed. The buffers belong to the caller, so they are copied into strings and then
  // freed.
  std::fclose(outFile);
  std::fclose(errFile);
  Staged staged{status, std::string(out, outSize), std::string(err, errSize)};
  std::free(out);
  std::free(err);
  return staged;
}

class CapsuleStage : public testing::Test {
 protected:
  CapsuleStage() {
    scenario_ = dir_.Write("stage.toml", kScenario);
    capsule_test::PayloadSpec payload;
    // The image starts with 2, 0, 0, 0 where the device's present one starts with 1, 0, 0, 0, and
    // the run is later expected to leave the device at version 2.
    payload.image = {2, 0, 0, 0, 'n', 'e', 'w'};
    capsule_ = dir_.Write("UPDATE.CAP", capsule_test::FmpCapsule({payload}));
    options_ = {dir_.Path() / "state", scenario_, capsule_};
  }

  // Declared first, so the directory is destroyed after the members that hold paths into it.
  TempDir dir_;
  std::filesystem::path scenario_;
  std::filesystem::path capsule_;
  StageOptions options_;
};

TEST_F(CapsuleStage, TheNextRunAppliesTheStagedCapsule) {
  const Staged staged = Stage(options_);
  ASSERT_EQ(staged.status, exit_status::kOk) << staged.err;
  // 0x4 is the OsIndications bit by which UEFI is asked to process capsules delivered as files.
  EXPECT_NE(staged.out.find("staged as \\EFI\\UpdateCapsule\\UPDATE.CAP on partition 2 of disk \"ssd\"; "
                            "OsIndications 0x4"),
            std::string::npos)
      << staged.out;
  // The ESP is a plain host directory under the state, disks/<disk>/<partition number>, so the
  // staged file can be checked without booting.
  EXPECT_TRUE(std::filesystem::is_regular_file(options_.stateDir / "disks" / "ssd" / "2" / "EFI" / "UpdateCapsule" /
                                               "UPDATE.CAP"));

  const sim::LoadedScenario loaded = sim::LoadScenarioFile(scenario_, BuildDriversEnvironment());
  sim::RunOptions run;
  // The run shares nothing with the stage command but the scenario and this directory, so the
  // capsule and the request must both have been saved there.
  run.stateDir = options_.stateDir;
  const sim::RunResult result = sim::RunMachine(loaded.machine, run);
  ASSERT_EQ(result.outcome, sim::RunOutcome::Completed);
  // Two boots in one run show that the machine was reset on the way and then came up to
  // completion.
  EXPECT_EQ(result.boots, 2);
  ASSERT_TRUE(result.state.devices->LoadFlash("bios").has_value());
  EXPECT_EQ(result.state.devices->LoadFlash("bios")->version, 2u);
  EXPECT_NE(result.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0000"), nullptr);
  // The capsule file must be gone after the run, or a later request could deliver it again.
  EXPECT_FALSE(
      std::filesystem::exists(options_.stateDir / "disks" / "ssd" / "2" / "EFI" / "UpdateCapsule" / "UPDATE.CAP"));
}

TEST_F(CapsuleStage, RefusesAStateInUseAnUnreadableCapsuleAndAPartitionThatIsNotWritable) {
  {
    // Held just for this block. Still held below, it could refuse the next case before the missing
    // capsule is noticed.
    const sim::StateDirectory held = sim::StateDirectory::Open(options_.stateDir);
    const Staged staged = Stage(options_);
    EXPECT_EQ(staged.status, exit_status::kError);
    EXPECT_NE(staged.err.find("in use by another dxesim run"), std::string::npos) << staged.err;
  }
  StageOptions missing = options_;
  missing.capsule = dir_.Path() / "missing.cap";
  // A capsule that cannot be read is treated as a wrong argument, hence the usage status and not
  // the general error.
  EXPECT_EQ(Stage(missing).status, exit_status::kUsage);

  std::string readOnly(kScenario);
  // 15 is the length of "writable = true". If the scenario lost that text, find would give npos
  // and replace would throw, so the case cannot quietly run on a writable ESP.
  readOnly.replace(readOnly.find("writable = true"), 15, "writable = false");
  StageOptions other = options_;
  // A state directory of its own keeps the outcome free of anything the earlier cases left.
  other.stateDir = dir_.Path() / "other-state";
  other.scenario = dir_.Write("read-only.toml", readOnly);
  const Staged staged = Stage(other);
  EXPECT_EQ(staged.status, exit_status::kError);
  EXPECT_NE(staged.err.find("Boot0001 names partition 2 of disk \"ssd\", which has no writable file system"),
            std::string::npos)
      << staged.err;
}

}  // namespace
}  // namespace dxesim
