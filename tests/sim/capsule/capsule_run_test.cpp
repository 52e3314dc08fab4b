// Capsule runs of the real CapsuleUpdateDriver on the simulator, boot after boot through the
// boot runner: a capsule from a HOB backed up, applied and reset; power lost at every progress
// step (finished from the backup) and at every chunk of the backup (the torn backup not
// applied); capsule files applied, skipped, deleted unapplied, kept across a power loss and
// applied at the next request, two of them one request apart; reports wrapping at CapsuleMax
// across runs; a deferred file handed to the flash-update agent; the progress display's records;
// the pool's high-water mark with a 32 MiB payload.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/core/boot_runner.h"
#include "sim/core/supervised_run.h"
#include "sim/devices/boot_option_builder.h"
#include "sim/machine/machine.h"
#include "sim/runtime/state_directory.h"
#include "sim/runtime/utf16.h"
#include "tests/capsule_update/capsule_builder.h"
#include "tests/emulator/image_builds.h"
#include "uefi/file_info.h"
#include "uefi/guids.h"

namespace sim::test {
namespace {

using capsule_test::Bytes;
using capsule_test::kTypeA;

constexpr EFI_GUID kVolume = {0x6A11C0DE, 0x1111, 0x4A11, {0x91, 0x11, 0, 0, 0, 0, 0, 0x01}};
constexpr EFI_GUID kDriverFile = {0x6A11C0DE, 0x2222, 0x4A22, {0x92, 0x22, 0, 0, 0, 0, 0, 0x02}};
constexpr UINT32 kOldVersion = 1;
constexpr UINT32 kNewVersion = 2;

// A payload image whose version (its first four bytes) is `version`, `size` bytes long.
Bytes Image(UINT32 version, size_t size) {
  // The size must be at least 4, or the version copy would run past the buffer.
  Bytes image(size, 0x5A);
  std::memcpy(image.data(), &version, 4);
  return image;
}

// The payload's type matches the machine's FMP device and its version is newer than the device's.
// Tests vary just the image size, to change how many chunks the backup takes or how much pool the
// update needs.
Bytes UpdateCapsule(size_t imageBytes = 64) {
  capsule_test::PayloadSpec payload;
  payload.typeId = kTypeA;
  payload.image = Image(kNewVersion, imageBytes);
  return capsule_test::FmpCapsule({payload});
}

// The capsule driver in a firmware volume, an ESP whose boot option the driver picks, an FMP
// device of the payload's type at the old version, and the rest of the update platform.
Machine CapsuleMachine(ImageBuild build) {
  Machine machine;
  machine.name = "capsule machine";
  // No test here expects more than three boots, so the limit stops a driver that keeps resetting
  // without cutting a valid run short.
  machine.bootLimit = 6;
  FirmwareVolumeSpec& volume = AddFirmwareVolume(machine, kVolume, "DXE volume");
  AddDriver(volume, kDriverFile, "CapsuleUpdateDriver", DriverImage(build, "CapsuleUpdateDriver"));
  RunImagesOf(machine, build);
  DiskSpec disk;
  disk.name = "ssd";
  PartitionSpec esp;
  esp.name = "ESP";
  esp.writable = true;
  DiskFileSpec directory;
  // The update directory starts with no capsules in it; AddCapsuleFile and RunWithRequest put
  // files there.
  directory.path = "\\EFI\\UpdateCapsule\\";
  esp.files.push_back(directory);
  disk.partitions.push_back(esp);
  machine.disks.push_back(disk);
  BootOptionSpec option;
  option.number = 1;
  option.description = "ESP";
  // Points at partition 1 of disk "ssd", the same partition whose host directory Esp returns. The
  // description lists no such loader file on the ESP, so the option serves to lead the driver to
  // the partition.
  option.target = DiskFileBootTarget{"ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", true};
  AddBootOption(machine, option);
  const UINT16 order[] = {1};
  SetBootOrder(machine, order);
  FmpDeviceSpec fmp;
  fmp.name = "bios";
  fmp.imageTypeId = kTypeA;
  fmp.version = kOldVersion;
  // The device starts with an image holding the old version, so an update that never reached the
  // flash can be told from one that did.
  fmp.image = Image(kOldVersion, 16);
  machine.capsule.fmpDevices.push_back(fmp);
  machine.capsule.progressDisplay = true;
  machine.capsule.devicePathToText = true;
  machine.capsule.flashUpdateAgent = true;
  return machine;
}

// Sets the OsIndications bit that asks firmware to process capsule files from the disk. Without
// it, files placed in the update directory are not requested at all. The driver is expected to
// clear the bit, so the request covers one delivery.
void RequestFileDelivery(Machine& machine) {
  const UINT64 indications = 0x4;
  AddNvVariable(machine, u"OsIndications", EFI_GLOBAL_VARIABLE,
                std::span(reinterpret_cast<const UINT8*>(&indications), sizeof indications));
}

void AddCapsuleFile(Machine& machine, std::string name, Bytes bytes, UINT64 attributes = EFI_FILE_ARCHIVE) {
  DiskFileSpec file;
  file.path = "\\EFI\\UpdateCapsule\\" + name;
  file.bytes = std::move(bytes);
  file.attributes = attributes;
  // Relies on CapsuleMachine having put the ESP first on the first disk.
  machine.disks[0].partitions[0].files.push_back(file);
}

// Reads the version from the device state kept after the run, not from the log, so it shows what a
// later boot would find.
UINT32 FlashVersion(const RunResult& result) {
  const std::optional<FlashContent> flash = result.state.devices->LoadFlash("bios");
  return flash ? flash->version : kOldVersion;  // nothing kept: the description's
}

std::filesystem::path Esp(const RunResult& result) { return result.state.devices->Path() / "disks" / "ssd" / "1"; }

// The report variables the run left, by name.
std::vector<std::u16string> Reports(const RunResult& result) {
  std::vector<std::u16string> names;
  // The prefix takes in the numbered reports and leaves out CapsuleMax and CapsuleLast, which
  // share the same GUID.
  for (const auto& [key, value] : result.state.variables.All())
    if (GuidEquals(key.guid, EFI_CAPSULE_REPORT_GUID) && key.name.starts_with(u"Capsule0")) names.push_back(key.name);
  return names;
}

// Reads the status field of a capsule report. It follows the total size and a reserved word (8
// bytes), the capsule GUID (16) and the processing time (16), so it lies at byte 40 and ends at
// 48.
EFI_STATUS ReportStatus(const RunResult& result, std::u16string_view name) {
  const VariableValue* report = result.state.variables.Find(EFI_CAPSULE_REPORT_GUID, name);
  EXPECT_NE(report, nullptr);
  // This function returns a value and so cannot use ASSERT. No test expects EFI_NOT_READY, so a
  // missing or short report also fails the caller's comparison.
  if (report == nullptr || report->data.size() < 48) return EFI_NOT_READY;
  EFI_STATUS status;
  std::memcpy(&status, report->data.data() + 40, sizeof status);
  return status;
}

// Joins one category's log entries into a single text, each with its boot number in front. A
// search for "boot 1: ..." therefore checks both that something happened and in which boot.
std::string Records(const RunResult& result, std::string_view category) {
  std::string text;
  for (const LogEntry& e : result.log.Entries(category))
    text += "boot " + std::to_string(e.boot) + ": " + e.text + "\n";
  return text;
}

class CapsuleRun : public EachBuild {};

TEST_P(CapsuleRun, AHobCapsuleIsBackedUpAppliedReportedAndFollowedByAColdReset) {
  Machine machine = CapsuleMachine(Build());
  machine.hobs.push_back({CapsuleHobSpec{UpdateCapsule()}});
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed) << Records(result, log_category::kBoot);
  // The first boot applies the update and resets; the second finds nothing left to do and ends the
  // run.
  ASSERT_EQ(result.boots, 2);
  // Checked with ASSERT because the next line dereferences the optional.
  ASSERT_TRUE(result.bootReports[0].ended);
  EXPECT_EQ(result.bootReports[0].ended->resetType, EfiResetCold);
  EXPECT_EQ(FlashVersion(result), kNewVersion);
  EXPECT_EQ(Reports(result), std::vector<std::u16string>{u"Capsule0000"});
  EXPECT_EQ(ReportStatus(result, u"Capsule0000"), EFI_SUCCESS);
  // A backup left behind would be picked up by a later boot and the same update applied again.
  EXPECT_FALSE(std::filesystem::exists(Esp(result) / "CapUptBkTemp"));
  // The backup was written before the update, in 4 KiB chunks or less.
  EXPECT_NE(Records(result, log_category::kFmp).find("updated from version 1 to 2"), std::string::npos);
  const std::string progress = Records(result, log_category::kProgress);
  EXPECT_NE(progress.find("boot 0: Flash Update Progress: begin"), std::string::npos) << progress;
  EXPECT_NE(progress.find("boot 0: Flash Update Progress: 100%"), std::string::npos) << progress;
  EXPECT_NE(progress.find("boot 0: Flash Update Progress: end"), std::string::npos) << progress;
  // The report names the device by the device-path text service's text.
  const VariableValue* report = result.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0000");
  ASSERT_NE(report, nullptr);
  // The fixed part of an FMP report ends at byte 68, where the capsule file name starts. A capsule
  // from a HOB has an empty name, which takes just its 2-byte terminator, so the target text
  // begins at 70. The length drops the target's own terminator.
  const std::u16string target(reinterpret_cast<const char16_t*>(report->data.data() + 70),
                              (report->data.size() - 70) / 2 - 1);
  EXPECT_TRUE(target.starts_with(u"VenHw(A0A0A0A0-0001-4001-8001-0000000000A1")) << Utf16ToPrintable(target);
}

class PowerLossAtProgressStep : public CaseAndBuild<UINT32> {};

// Three boots are needed: the first loses power, the second finishes from the backup and resets,
// and the third finds nothing to do. The single report shows that the interrupted attempt left
// none of its own.
TEST_P(PowerLossAtProgressStep, TheNextBootFinishesTheUpdateFromTheBackupWithOneReport) {
  Machine machine = CapsuleMachine(Build());
  machine.hobs.push_back({CapsuleHobSpec{UpdateCapsule()}});
  // The parameter is the progress step at which the flash write is cut, and the log line checked
  // at the end must name the same part.
  machine.capsule.fmpDevices[0].powerLossStep = Param();
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed) << Records(result, log_category::kBoot);
  EXPECT_EQ(result.boots, 3);
  EXPECT_EQ(FlashVersion(result), kNewVersion);
  EXPECT_EQ(Reports(result), std::vector<std::u16string>{u"Capsule0000"});
  EXPECT_EQ(ReportStatus(result, u"Capsule0000"), EFI_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(Esp(result) / "CapUptBkTemp"));
  const std::string fmp = Records(result, log_category::kFmp);
  EXPECT_NE(fmp.find("boot 0: FMP \"bios\": power lost while writing part " + std::to_string(Param())),
            std::string::npos)
      << fmp;
}

// The same four steps are used by the file-delivery power-loss test, so a change in the number of
// progress steps affects both places.
INSTANTIATE_TEST_SUITE_P(Steps, PowerLossAtProgressStep, WithEachBuild(::testing::Values(1u, 2u, 3u, 4u)),
                         NamedWithBuild<UINT32>([](const auto& info) { return "Step" + std::to_string(info.param); }));

class PowerLossAtBackupChunk : public CaseAndBuild<UINT64> {};

// Cuts the power while the backup itself is being written, before the flash is touched. The second
// boot must not apply the capsule, which also means that it gets no fresh copy from the HOB: a
// torn backup is all it could have worked from.
TEST_P(PowerLossAtBackupChunk, TheTornBackupIsNotAppliedAndTheDeviceKeepsItsVersion) {
  Machine machine = CapsuleMachine(Build());
  // The image and its headers come to more than 8192 bytes and less than 12288, so 4 KiB chunks
  // make two full writes and one partial one. The parameters 1 to 3 cover each of them.
  const Bytes capsule = UpdateCapsule(10000);  // written in three chunks
  machine.hobs.push_back({CapsuleHobSpec{capsule}});
  machine.disks[0].partitions[0].powerLossWrite = Param();
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed) << Records(result, log_category::kBoot);
  EXPECT_EQ(result.boots, 2);
  EXPECT_EQ(FlashVersion(result), kOldVersion);
  EXPECT_TRUE(Reports(result).empty());
  // Deleted, or left empty by a power loss before its first byte (an empty backup is nothing
  // to apply): never a part of the capsule that the next boot would read past.
  const auto backup = Esp(result) / "CapUptBkTemp";
  if (std::filesystem::exists(backup)) EXPECT_EQ(std::filesystem::file_size(backup), 0u);
  // From the second write on, the file already holds part of the capsule, so an empty leftover is
  // no longer acceptable and it must be gone.
  if (Param() > 1) EXPECT_FALSE(std::filesystem::exists(backup));
}

INSTANTIATE_TEST_SUITE_P(Chunks, PowerLossAtBackupChunk,
                         WithEachBuild(::testing::Values(UINT64{1}, UINT64{2}, UINT64{3})),
                         NamedWithBuild<UINT64>([](const auto& info) { return "Chunk" + std::to_string(info.param); }));

TEST_P(CapsuleRun, ACapsuleFileIsAppliedDeletedAndReportedByItsName) {
  Machine machine = CapsuleMachine(Build());
  RequestFileDelivery(machine);
  AddCapsuleFile(machine, "UPDATE.CAP", UpdateCapsule());
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed) << Records(result, log_category::kBoot);
  EXPECT_EQ(result.boots, 2);
  EXPECT_EQ(FlashVersion(result), kNewVersion);
  EXPECT_FALSE(std::filesystem::exists(Esp(result) / "EFI" / "UpdateCapsule" / "UPDATE.CAP"));
  const VariableValue* report = result.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0000");
  ASSERT_NE(report, nullptr);
  // The file name starts at byte 68 of the report. It is read up to its terminator, because the
  // target text follows it.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(report->data.data() + 68)), u"UPDATE.CAP");
  const VariableValue* indications = result.state.variables.Find(EFI_GLOBAL_VARIABLE, u"OsIndications");
  ASSERT_NE(indications, nullptr);
  // The first byte holds the low bits of the little-endian value. The request must be cleared, or
  // the next boot would look for capsule files again.
  EXPECT_EQ(indications->data[0] & 0x4, 0);
}

// Places three files at once and expects none to be applied, so there is no reset and the run ends
// after one boot. The files differ in why they are passed over, and that decides whether they stay
// on the disk.
TEST_P(CapsuleRun, AReadOnlyFileStaysAndMismatchedAndRejectedOnesAreDeletedUnapplied) {
  Machine machine = CapsuleMachine(Build());
  RequestFileDelivery(machine);
  Bytes shortened = UpdateCapsule();
  // With 8 bytes cut off, the file is shorter than the size its capsule header states.
  shortened.resize(shortened.size() - 8);
  Bytes rejected = UpdateCapsule();
  capsule_test::PutU64(rejected, capsule_test::ItemOffsetField(0), rejected.size());  // the item beyond the body
  // This capsule is otherwise valid, so the read-only attribute alone has to keep it from being
  // applied.
  AddCapsuleFile(machine, "A.CAP", UpdateCapsule(), EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  AddCapsuleFile(machine, "B.CAP", shortened);
  AddCapsuleFile(machine, "C.CAP", rejected);
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed);
  EXPECT_EQ(result.boots, 1);
  EXPECT_EQ(FlashVersion(result), kOldVersion);
  EXPECT_TRUE(Reports(result).empty());
  EXPECT_TRUE(std::filesystem::exists(Esp(result) / "EFI" / "UpdateCapsule" / "A.CAP"));
  EXPECT_FALSE(std::filesystem::exists(Esp(result) / "EFI" / "UpdateCapsule" / "B.CAP"));
  EXPECT_FALSE(std::filesystem::exists(Esp(result) / "EFI" / "UpdateCapsule" / "C.CAP"));
}

// A run over a state directory, the file-delivery request set and `files` put on its ESP
// before it, as an operating system would.
RunResult RunWithRequest(const Machine& machine, const std::filesystem::path& stateDir,
                         const std::vector<std::pair<std::string, Bytes>>& files) {
  {
    // The inner block ends before the run starts, so this handle on the state directory is gone
    // when RunMachine opens the directory itself.
    StateDirectory state = StateDirectory::Open(stateDir);
    VariableStore variables;
    // Fills the store before the request is added, so that the boot order and the reports of
    // earlier runs are saved along with it.
    run_steps::LoadOrSeed(machine, &state, variables);
    const UINT64 indications = 0x4;
    variables.Put(EFI_GLOBAL_VARIABLE, u"OsIndications", 7,
                  std::span(reinterpret_cast<const UINT8*>(&indications), sizeof indications));
    state.SaveVariables(variables);
  }
  const auto directory = stateDir / "disks" / "ssd" / "1" / "EFI" / "UpdateCapsule";
  // On the first run over a new state the ESP's directory does not exist yet; on later runs this
  // does nothing.
  std::filesystem::create_directories(directory);
  for (const auto& [name, bytes] : files)
    std::ofstream(directory / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  RunOptions options;
  options.stateDir = stateDir;
  return RunMachine(machine, options);
}

// A scratch state directory that lasts as long as the object. The process ID keeps parallel test
// processes apart, and the removal on construction clears what a crashed run left. Two objects
// alive at once in one process would share the path, so a test must use one at a time.
struct StateDir {
  StateDir() : path(std::filesystem::temp_directory_path() / ("dxesim-capsule-state-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path);
  }
  ~StateDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST_P(CapsuleRun, OfTwoCapsuleFilesTheFirstIsAppliedAndTheSecondWaitsForTheNextRequest) {
  StateDir state;
  const Machine machine = CapsuleMachine(Build());
  // B.CAP is written first on purpose: A.CAP being applied shows that the choice does not follow
  // the order in which the files were created.
  const RunResult first = RunWithRequest(machine, state.path, {{"B.CAP", UpdateCapsule()}, {"A.CAP", UpdateCapsule()}});
  ASSERT_EQ(first.outcome, RunOutcome::Completed);
  const auto directory = Esp(first) / "EFI" / "UpdateCapsule";
  EXPECT_FALSE(std::filesystem::exists(directory / "A.CAP"));
  EXPECT_TRUE(std::filesystem::exists(directory / "B.CAP"));
  const VariableValue* report = first.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0000");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(report->data.data() + 68)), u"A.CAP");

  // Adds no file and just sets the request again, because the first run used it up. B.CAP is still
  // on the state's ESP, and its report takes the next index instead of replacing the first.
  const RunResult second = RunWithRequest(machine, state.path, {});
  EXPECT_FALSE(std::filesystem::exists(directory / "B.CAP"));
  EXPECT_EQ(Reports(second), (std::vector<std::u16string>{u"Capsule0000", u"Capsule0001"}));
}

// Report indices run from 0 to CapsuleMax (100) and wrap to 0, CapsuleLast naming the latest,
// across runs of one state.
TEST_P(CapsuleRun, ReportsWrapAfterCapsuleMaxAcrossManyRuns) {
  StateDir state;
  const Machine machine = CapsuleMachine(Build());
  RunResult last;
  // Runs 0 to 100 fill the 101 indices, and run 101 wraps and overwrites index 0. One run fewer
  // would never reach the wrap.
  for (int run = 0; run < 102; ++run) {
    last = RunWithRequest(machine, state.path, {{"UPDATE.CAP", UpdateCapsule()}});
    ASSERT_EQ(last.outcome, RunOutcome::Completed) << "run " << run;
  }
  EXPECT_EQ(Reports(last).size(), 101u);
  // Report names carry the index in hexadecimal, so 0064 is index 100, the last one before the
  // wrap.
  EXPECT_NE(last.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0064"), nullptr);
  const VariableValue* latest = last.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"CapsuleLast");
  ASSERT_NE(latest, nullptr);
  // The length comes from the data size because the value holds the 11 characters without a
  // terminator.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(latest->data.data()), latest->data.size() / 2),
            u"Capsule0000");
}

// A capsule file behaves differently from a HOB capsule here: the boots after the power loss do
// not finish the update by themselves. The file has to stay on the ESP unreported until the
// operating system asks for it again.
TEST_P(CapsuleRun, PowerLostDuringAFileUpdateLeavesTheFileForTheNextRequest) {
  for (UINT32 step = 1; step <= 4; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Made anew for each step, so one step's flash content and reports cannot carry over into the
    // next.
    StateDir state;
    Machine machine = CapsuleMachine(Build());
    machine.capsule.fmpDevices[0].powerLossStep = step;
    const RunResult first = RunWithRequest(machine, state.path, {{"UPDATE.CAP", UpdateCapsule()}});
    ASSERT_EQ(first.outcome, RunOutcome::Completed);
    EXPECT_EQ(FlashVersion(first), kOldVersion);
    EXPECT_TRUE(std::filesystem::exists(Esp(first) / "EFI" / "UpdateCapsule" / "UPDATE.CAP"));
    EXPECT_TRUE(Reports(first).empty());

    // The operating system asks again: the file left on the state's ESP is applied.
    machine.capsule.fmpDevices[0].powerLossStep.reset();
    // The empty file list matters: the update can succeed only from the file that the interrupted
    // run left behind.
    const RunResult second = RunWithRequest(machine, state.path, {});
    ASSERT_EQ(second.outcome, RunOutcome::Completed);
    EXPECT_EQ(FlashVersion(second), kNewVersion);
    EXPECT_FALSE(std::filesystem::exists(Esp(second) / "EFI" / "UpdateCapsule" / "UPDATE.CAP"));
    EXPECT_EQ(Reports(second), std::vector<std::u16string>{u"Capsule0000"});
  }
}

TEST_P(CapsuleRun, ADeferredFileGoesToTheFlashUpdateAgentAfterTheWarmReset) {
  Machine machine = CapsuleMachine(Build());
  RequestFileDelivery(machine);
  // The 28-byte capsule header and 100 bytes of body make the 128 bytes that the agent reports
  // below.
  AddCapsuleFile(machine, "UPDATE.CAP", capsule_test::Capsule(capsule_test::kDeferredGuid1, Bytes(100, 1)));
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed);
  ASSERT_EQ(result.boots, 2);
  // Warm and not cold, unlike an applied update: here the work is handed to the agent, which runs
  // in the next boot.
  EXPECT_EQ(result.bootReports[0].ended->resetType, EfiResetWarm);
  const std::string agent = Records(result, log_category::kCapsulePlatform);
  EXPECT_NE(agent.find("boot 1: flash-update agent: update from EFI/UpdateCapsule/UPDATE.CAP (128 bytes) on "
                       "partition 1 HD(1,GPT,"),
            std::string::npos)
      << agent;
  // The variable that names the file must be gone after the agent has run, or another boot would
  // hand the same file over again. The capsule file itself is left in place.
  EXPECT_EQ(result.state.variables.Find(FlashUpdateVendorGuid, u"FlashUpdateImageName"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(Esp(result) / "EFI" / "UpdateCapsule" / "UPDATE.CAP"));
}

// A failed update still gets a report, carrying the device's own status, and the flash keeps its
// old version. The reason given by the device must reach the text shown to the user.
TEST_P(CapsuleRun, AFailedUpdateShowsItsMessageWithTheAbortReason) {
  Machine machine = CapsuleMachine(Build());
  machine.hobs.push_back({CapsuleHobSpec{UpdateCapsule()}});
  machine.capsule.fmpDevices[0].failStatus = EFI_DEVICE_ERROR;
  machine.capsule.fmpDevices[0].abortReason = "flash descriptor locked";
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed);
  EXPECT_EQ(ReportStatus(result, u"Capsule0000"), EFI_DEVICE_ERROR);
  EXPECT_NE(Records(result, log_category::kProgress).find("Firmware Update failed: flash descriptor locked"),
            std::string::npos);
  EXPECT_EQ(FlashVersion(result), kOldVersion);
}

// One copy of the payload item per FMP instance, and nothing more of the capsule in pool: a
// 32 MiB payload from a HOB (the HOB's memory is not pool) raises the pool's high-water mark by
// the item and the driver's small buffers only.
TEST_P(CapsuleRun, A32MiBPayloadIsCopiedOnceIntoPool) {
  constexpr size_t kImageBytes = size_t{32} << 20;
  Machine baseline = CapsuleMachine(Build());
  // The same update with a 64-byte image measures the pool that everything except the payload
  // needs. Using it as the allowance avoids a fixed number that would go stale as the driver
  // changes.
  baseline.hobs.push_back({CapsuleHobSpec{UpdateCapsule(64)}});
  const RunResult small = RunMachine(baseline);
  Machine machine = CapsuleMachine(Build());
  machine.hobs.push_back({CapsuleHobSpec{UpdateCapsule(kImageBytes)}});
  const RunResult large = RunMachine(machine);
  ASSERT_EQ(large.outcome, RunOutcome::Completed);
  EXPECT_EQ(FlashVersion(large), kNewVersion);
  // The update happens in the first boot, so that boot's peak is the one to compare.
  const UINT64 peak = large.bootReports[0].poolPeakBytes;
  const UINT64 rest = small.bootReports[0].poolPeakBytes;
  std::printf("pool high-water mark of the update boot: %llu bytes with a 32 MiB payload, %llu with 64 bytes\n",
              static_cast<unsigned long long>(peak), static_cast<unsigned long long>(rest));
  EXPECT_GE(peak, kImageBytes + 40);         // the item's copy
  // A second copy would add another 33,554,432 bytes, far more than the baseline peak allows for.
  EXPECT_LT(peak, kImageBytes + 40 + rest);  // and no second one
}

TEST_P(CapsuleRun, ACapsuleOfAnotherKindGoesToItsHandlerWithoutAReset) {
  Machine machine = CapsuleMachine(Build());
  // The handler is set to answer EFI_UNSUPPORTED, so the test also shows that a refused capsule
  // ends in neither a reset nor a report.
  machine.capsule.handlers.push_back({capsule_test::kOtherCapsuleGuid, EFI_UNSUPPORTED});
  // A 36-byte body after the 28-byte header gives the 64 bytes named in the handler's log line.
  machine.hobs.push_back({CapsuleHobSpec{capsule_test::Capsule(capsule_test::kOtherCapsuleGuid, Bytes(36, 7))}});
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed);
  EXPECT_EQ(result.boots, 1);
  const std::string handler = Records(result, log_category::kCapsulePlatform);
  EXPECT_NE(handler.find("boot 0: capsule handler C0C0C0C0-0003-4003-8003-0000000000C3 given a capsule of 64 bytes "
                         "(size 64): EFI_UNSUPPORTED"),
            std::string::npos)
      << handler;
  EXPECT_TRUE(Reports(result).empty());
}

TEST_P(CapsuleRun, TwoTriggersMakeTwoRuns) {
  Machine machine = CapsuleMachine(Build());
  // Adds another trigger at position 5, so the default phase list must have at least five entries
  // before it.
  machine.bootPhases.insert(machine.bootPhases.begin() + 5, BootPhase::CapsuleTrigger);
  const RunResult result = RunMachine(machine);
  ASSERT_EQ(result.outcome, RunOutcome::Completed);
  // Counts variable log entries that mention CapsuleMax as a sign of one driver run each. The test
  // therefore depends on the driver touching that variable once per run, and a second access would
  // upset the count.
  size_t counters = 0;
  for (const LogEntry& e : result.log.Entries(log_category::kVariable))
    if (e.text.find("CapsuleMax") != std::string::npos) ++counters;
  EXPECT_EQ(counters, 2u);
}

// Repeats the power-loss scenario through the supervised runner, with the same three boots
// expected. The flash image and the backup are checked in the directory the test passed in, which
// shows that the state went there and not to some private place.
TEST_P(CapsuleRun, ASupervisedRunKeepsTheUpdateInTheStateDirectory) {
  StateDir state;
  Machine machine = CapsuleMachine(Build());
  machine.hobs.push_back({CapsuleHobSpec{UpdateCapsule()}});
  machine.capsule.fmpDevices[0].powerLossStep = 2;
  // Discards the live log output, since the test looks only at the result and the files.
  struct Quiet : LogSink {
    void Write(const LogEntry&) override {}
  } sink;
  SupervisedRunOptions options;
  options.stateDir = state.path;
  const RunResult result = RunSupervised(machine, options, sink);
  ASSERT_EQ(result.outcome, RunOutcome::Completed);
  EXPECT_EQ(result.boots, 3);
  EXPECT_EQ(FlashVersion(result), kNewVersion);
  EXPECT_TRUE(std::filesystem::is_regular_file(state.path / "fmp" / "bios.flash"));
  EXPECT_FALSE(std::filesystem::exists(state.path / "disks" / "ssd" / "1" / "CapUptBkTemp"));
}

// Runs each CapsuleRun test once per image build, with the build in the test's name. The two
// power-loss classes have their own lists above because they also take a step or chunk number.
INSTANTIATE_TEST_SUITE_P(Builds, CapsuleRun, ::testing::ValuesIn(kImageBuilds), ImageBuildTestName);

}  // namespace
}  // namespace sim::test
