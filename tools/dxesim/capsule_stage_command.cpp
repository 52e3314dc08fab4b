/*
 * Copies a capsule file into the EFI system partition of a saved machine state and sets the
 * OsIndications bit that requests its delivery. Stage works in a fixed order: it reads the
 * capsule, loads the scenario, locks the state, finds the partition through the boot variables,
 * writes the file and saves the variables last. Trouble on the way is thrown, with StageError
 * carrying the exit status, and StageCapsule turns it into one message and a status. The command's
 * callback only moves the parsed strings into StageOptions and calls StageCapsule.
 */
#include "tools/dxesim/capsule_stage_command.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "sim/core/boot_runner.h"
#include "sim/core/load_option_reader.h"
#include "sim/devices/device_state_directory.h"
#include "sim/devices/disk_image.h"
#include "sim/devices/file_volume.h"
#include "sim/devices/host_volume_store.h"
#include "sim/devices/machine_device_paths.h"
#include "sim/machine/default_scenario.h"
#include "sim/runtime/state_directory.h"
#include "sim/runtime/utf16.h"
#include "sim/scenario/bounded_file.h"
#include "sim/scenario/scenario_error.h"
#include "sim/services/device_path_walk.h"
#include "tools/dxesim/exit_status.h"
#include "tools/dxesim/run_command.h"
#include "uefi/device_path.h"
#include "uefi/file_info.h"
#include "uefi/guids.h"

namespace dxesim {
namespace {

// The OsIndications bit by which an operating system asks the firmware to look for capsules
// delivered as files.
constexpr UINT64 kFileCapsuleDelivery = 0x4;
constexpr UINT32 kNvBsRt = 0x7;

// An error with its exit status.
struct StageError : std::runtime_error {
  StageError(int status, const std::string& what) : std::runtime_error(what), status(status) {}
  int status;
};

// Where the capsule goes. The two pointers lead into the sim::Machine that FindEsp was given,
// which must outlive this struct. `number` counts from 1, and `bytes` is the size of the whole
// partition, not its free space.
struct Esp {
  const sim::DiskSpec* disk = nullptr;
  const sim::PartitionSpec* partition = nullptr;
  UINT32 number = 0;
  UINT64 bytes = 0;
};

// The variable's bytes in the state, or nothing.
const std::vector<UINT8>* Global(const sim::VariableStore& variables, std::u16string_view name) {
  const sim::VariableValue* value = variables.Find(EFI_GLOBAL_VARIABLE, name);
  return value != nullptr ? &value->data : nullptr;
}

// The partition the driver's boot-device lookup finds: the hard-drive node of the option that
// BootNext (or else the first of BootOrder) names, matched against the machine's partitions.
Esp FindEsp(const sim::Machine& machine, const sim::VariableStore& variables) {
  const std::vector<UINT8>* next = Global(variables, u"BootNext");
  const std::vector<UINT8>* order = Global(variables, u"BootOrder");
  // A BootNext of fewer than 2 bytes cannot hold an option number and counts as absent, so
  // BootOrder is used in its place.
  const std::vector<UINT8>* which = next != nullptr && next->size() >= 2 ? next : order;
  if (which == nullptr || which->size() < 2)
    throw StageError(exit_status::kError, "the state has no BootNext or BootOrder naming a boot option");
  // The number is stored low byte first: the bytes 1A 00 give 0x001A and the name Boot001A. Four
  // letters, four digits and the terminator fill the 9 characters of `name`.
  const UINT16 number = static_cast<UINT16>((*which)[0] | ((*which)[1] << 8));
  char name[9];
  std::snprintf(name, sizeof name, "Boot%04X", number);
  const std::u16string option16(name, name + 8);
  const std::vector<UINT8>* bytes = Global(variables, option16);
  if (bytes == nullptr) throw StageError(exit_status::kError, std::string(name) + " is missing from the state");
  auto read = sim::ReadLoadOption(*bytes);
  if (const auto* problem = std::get_if<std::string>(&read))
    throw StageError(exit_status::kError, std::string(name) + " is malformed: " + *problem);
  // A reference into `read`, and the walk below works on these same bytes, so `read` has to stay
  // alive until the search ends.
  const std::vector<UINT8>& path = std::get<sim::LoadOption>(read).filePath;
  const sim::DevicePathWalk walk =
      sim::WalkDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size());
  // The partition's hard-drive node, wherever the option's path has it.
  std::span<const UINT8> node;
  for (const auto& n : walk.nodes)
    if (n.type == MEDIA_DEVICE_PATH && n.subType == MEDIA_HARDDRIVE_DP) {
      node = n.Bytes();
      break;
    }
  if (node.empty()) throw StageError(exit_status::kError, std::string(name) + " names no disk partition");
  for (const sim::DiskSpec& disk : machine.disks) {
    const sim::DiskImage image(disk);
    for (size_t i = 0; i < disk.partitions.size(); ++i) {
      const sim::DevicePathBuilder partitionPath = sim::PartitionDevicePath(machine, disk, image.Layout(), i);
      const std::span<const UINT8> nodes = partitionPath.Nodes();
      // Compares the end of the partition's full device path with the option's node, so an option
      // whose path begins at the hard-drive node matches as well as one with the full path. The
      // length test comes first to keep `nodes.end() - node.size()` inside the span.
      if (nodes.size() < node.size() || !std::equal(node.begin(), node.end(), nodes.end() - node.size())) continue;
      const sim::PartitionSpec& partition = disk.partitions[i];
      const std::string which = "partition " + std::to_string(i + 1) + " of disk \"" + disk.name + "\"";
      // The first match settles the search: a partition that cannot be written is an error,
      // because going on to another one would put the capsule where the driver's lookup does not
      // lead.
      if (!partition.fileSystem || !partition.writable)
        throw StageError(exit_status::kError, std::string(name) + " names " + which +
                                                  ", which has no writable file system (writable = true)");
      // The index counts from 0 and the number from 1. A partition of 131072 blocks of 512 bytes
      // gives 67108864 bytes.
      return {&disk, &partition, static_cast<UINT32>(i + 1), image.Layout().partitions[i].blocks * disk.blockSize};
    }
  }
  throw StageError(exit_status::kError, std::string(name) + " names a partition the machine does not have");
}

// The directory `name` below `parent`, made when missing.
size_t Directory(sim::FileVolume& volume, size_t parent, std::u16string_view name) {
  if (const auto found = volume.Lookup(parent, name)) {
    if (!volume.At(*found).directory)
      throw StageError(exit_status::kError, sim::Utf16ToPrintable(name) + " on the ESP is a file, not a directory");
    return *found;
  }
  return volume.Create(parent, name, true, 0);
}

int Stage(const StageOptions& options, std::FILE* out) {
  // The capsule first: nothing is touched for a file that cannot be read.
  sim::scenario::FileRead capsule = sim::scenario::ReadBoundedFile(options.capsule, sim::kMaxHostFileBytes);
  if (!capsule.error.empty()) throw StageError(exit_status::kUsage, capsule.error);
  // Only the last component of the host path is kept: images/new/a.cap is staged as a.cap. An
  // empty result means that the name could not be converted to UTF-16.
  const auto fileName = sim::Utf8ToUtf16(options.capsule.filename().string());
  if (!fileName || !sim::FileVolume::IsValidName(*fileName))
    throw StageError(exit_status::kUsage,
                     options.capsule.filename().string() + " is not a name a FAT file system can hold");

  std::optional<sim::LoadedScenario> loaded;
  try {
    loaded = options.scenario ? sim::LoadScenarioFile(*options.scenario, BuildDriversEnvironment())
                              : sim::LoadDefaultScenario();
  } catch (const sim::ScenarioError& e) {
    throw StageError(exit_status::kUsage, e.what());
  }
  const sim::Machine& machine = loaded->machine;

  // Opened after the capsule and the scenario have been read, so that bad usage ends before the
  // state directory is opened or locked.
  sim::StateDirectory state = sim::StateDirectory::Open(options.stateDir);  // the run's lock, held to the end
  sim::VariableStore variables;
  sim::run_steps::LoadOrSeed(machine, &state, variables);
  const Esp esp = FindEsp(machine, variables);

  const std::string owner = "partition " + std::to_string(esp.number) + " of disk \"" + esp.disk->name + "\"";
  const sim::DeviceStateDirectory devices = sim::DeviceStateDirectory::Open(options.stateDir);
  sim::HostVolumeStore store =
      sim::HostVolumeStore::Open(devices, esp.disk->name, esp.number, esp.partition->files, owner);
  std::vector<std::string> skipped;
  sim::FileVolume volume(owner, esp.partition->files, &store, esp.bytes, skipped);
  // The inner call runs first, since its result is the parent for the outer one: EFI is found or
  // made, then UpdateCapsule below it.
  const size_t directory = Directory(volume, Directory(volume, sim::FileVolume::kRoot, u"EFI"), u"UpdateCapsule");
  if (const auto existing = volume.Lookup(directory, *fileName)) {
    if (volume.At(*existing).directory)
      throw StageError(exit_status::kError,
                       "\\EFI\\UpdateCapsule\\" + options.capsule.filename().string() + " on the ESP is a directory");
    volume.Remove(*existing);  // staged again: the new file replaces it
  }
  const UINT64 grows = capsule.bytes.size();
  // Measured after the removal above, so a file being replaced is not counted beside its
  // successor. Filling the partition exactly is allowed.
  if (volume.UsedBytes() + grows > esp.bytes)
    throw StageError(exit_status::kError, "the capsule does not fit on " + owner);
  const size_t file = volume.Create(directory, *fileName, false, EFI_FILE_ARCHIVE);
  volume.Write(file, 0, capsule.bytes);

  // The request for file delivery, beside what OsIndications already asks.
  UINT64 indications = 0;
  UINT32 attributes = kNvBsRt;
  if (const sim::VariableValue* old = variables.Find(EFI_GLOBAL_VARIABLE, u"OsIndications")) {
    // Copies at most 8 bytes over a zeroed value: a shorter variable is extended with zeros and a
    // longer one is cut, since 8 bytes are written back. A stored 0x1 becomes 0x5 below, and the
    // attributes found are kept.
    std::memcpy(&indications, old->data.data(), std::min<size_t>(old->data.size(), sizeof indications));
    attributes = old->attributes;
  }
  indications |= kFileCapsuleDelivery;
  std::vector<UINT8> data(sizeof indications);
  std::memcpy(data.data(), &indications, sizeof indications);
  variables.Put(EFI_GLOBAL_VARIABLE, u"OsIndications", attributes, data);
  // Comes after the copy: a throw while the file is being written skips this step, so the request
  // is not stored without its capsule.
  state.SaveVariables(variables);

  std::fprintf(out,
               "dxesim capsule stage: %s (%zu bytes) staged as \\EFI\\UpdateCapsule\\%s on %s; OsIndications 0x%llX\n",
               options.capsule.string().c_str(), capsule.bytes.size(), options.capsule.filename().string().c_str(),
               owner.c_str(), static_cast<unsigned long long>(indications));
  for (const std::string& line : skipped)
    std::fprintf(out, "dxesim capsule stage: left out of the ESP: %s\n", line.c_str());
  return exit_status::kOk;
}

}  // namespace

// Turns exceptions into a message on `err` and an exit status. StageError has to be caught ahead
// of std::exception, from which it derives, or the status it carries would be lost and bad usage
// would be reported as an ordinary error.
int StageCapsule(const StageOptions& options, std::FILE* out, std::FILE* err) {
  try {
    return Stage(options, out);
  } catch (const StageError& e) {
    std::fprintf(err, "dxesim capsule stage: %s\n", e.what());
    return e.status;
  } catch (const sim::StateDirError& e) {
    std::fprintf(err, "dxesim capsule stage: %s\n", e.what());
    return exit_status::kError;
  } catch (const std::exception& e) {
    std::fprintf(err, "dxesim capsule stage: %s\n", e.what());
    return exit_status::kError;
  }
}

void AddCapsuleStageCommand(CLI::App& capsule, int& exitCode) {
  CLI::App* stage = capsule.add_subcommand(
      "stage", "Copy a capsule to the state's ESP and request file delivery, as an operating system does");
  auto options = std::make_shared<StageOptions>();
  auto stateDir = std::make_shared<std::string>();
  auto scenario = std::make_shared<std::string>();
  auto file = std::make_shared<std::string>();
  stage->add_option("--state", *stateDir, "State directory the next `dxesim run --state` uses")->required();
  stage->add_option("--scenario", *scenario,
                    "Scenario whose variables a new state starts from (default: the embedded default platform)");
  stage->add_option("capsule", *file, "Capsule file")->required();
  stage->footer(
      "Exit status:\n  0  staged\n  1  the state directory or its ESP cannot be used\n"
      "  2  bad usage, a scenario that cannot be used or a capsule file that cannot be read");
  stage->callback([options, stateDir, scenario, file, &exitCode] {
    options->stateDir = *stateDir;
    // An empty string counts as the option not being given: `scenario` then stays unset and Stage
    // loads the default scenario.
    if (!scenario->empty()) options->scenario = *scenario;
    options->capsule = *file;
    exitCode = StageCapsule(*options, stdout, stderr);
  });
}

}  // namespace dxesim
