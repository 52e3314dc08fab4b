// [[disk]], its [[disk.partition]]s and their [[disk.partition.file]]s: block devices with a
// GUID partition table, each partition with a file system over the files given, either inline
// or read from a host file at every boot; a writable one's files are its first content.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "sim/devices/disk_layout.h"
#include "sim/devices/file_volume.h"
#include "sim/devices/machine_device_paths.h"
#include "sim/runtime/utf16.h"
#include "sim/scenario/device_keys.h"
#include "sim/scenario/flag_names.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/services/guid_names.h"
#include "uefi/file_info.h"
#include "uefi/gpt.h"

namespace sim::scenario {
namespace {

constexpr UINT64 kAny = std::numeric_limits<UINT64>::max();
constexpr UINT64 kMaxPartitionBytes = UINT64{1} << 60;  // as the layout takes them
constexpr size_t kMaxPartitionNameChars = 36;

// name  UEFI name  bit
constexpr FlagName kFileAttributeNames[] = {
    {"READ_ONLY", "EFI_FILE_READ_ONLY", EFI_FILE_READ_ONLY},
    {"HIDDEN", "EFI_FILE_HIDDEN", EFI_FILE_HIDDEN},
    {"SYSTEM", "EFI_FILE_SYSTEM", EFI_FILE_SYSTEM},
    {"ARCHIVE", "EFI_FILE_ARCHIVE", EFI_FILE_ARCHIVE},
};
constexpr FlagName kPartitionAttributeNames[] = {
    {"REQUIRED", "EFI_PARTITION_ATTRIBUTE_REQUIRED", EFI_PARTITION_ATTRIBUTE_REQUIRED},
    {"NO_BLOCK_IO", "EFI_PARTITION_ATTRIBUTE_NO_BLOCK_IO", EFI_PARTITION_ATTRIBUTE_NO_BLOCK_IO},
    {"LEGACY_BIOS_BOOTABLE", "EFI_PARTITION_ATTRIBUTE_LEGACY_BIOS_BOOTABLE",
     EFI_PARTITION_ATTRIBUTE_LEGACY_BIOS_BOOTABLE},
};

// Indexed by DiskInterface less one: leaving the key out is DiskInterface::Default.
constexpr std::string_view kInterfaces[] = {"sata", "usb"};
static_assert(static_cast<size_t>(DiskInterface::Usb) == std::size(kInterfaces));

// The message of a device check without the owner it starts with ("disk \"ssd\": ...").
std::string WithoutOwner(const std::invalid_argument& e, std::string_view owner) {
  std::string_view text = e.what();
  if (text.starts_with(owner)) text.remove_prefix(owner.size());
  if (text.starts_with(": ")) text.remove_prefix(2);
  return std::string(text);
}

[[noreturn]] void FailHostFile(const TableReader& file, const std::filesystem::path& path, const std::string& why) {
  file.Fail("host-file", path.string() + ": " + why);
}

// A host file is read at every boot; here it is only looked at, so that one that is missing,
// is not a regular file (a FIFO would block the boot) or is too large is an error now. Returns
// its size.
UINT64 CheckHostFile(const TableReader& file, const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) FailHostFile(file, path, std::string("cannot be opened: ") + std::strerror(errno));
  struct stat info {};
  const int statted = fstat(fd, &info);
  const int error = errno;
  (void)close(fd);  // opened only to be examined
  if (statted != 0) FailHostFile(file, path, std::string("cannot be examined: ") + std::strerror(error));
  if (!S_ISREG(info.st_mode)) {
    const mode_t mode = info.st_mode;
    const char* kind = S_ISDIR(mode)                    ? " (a directory)"
                       : S_ISFIFO(mode)                 ? " (a FIFO)"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? " (a device)"
                       : S_ISSOCK(mode)                 ? " (a socket)"
                                                        : "";
    FailHostFile(file, path, std::string("not a regular file") + kind);
  }
  const auto size = static_cast<UINT64>(info.st_size);
  if (size > kMaxHostFileBytes)
    FailHostFile(file, path, "larger than the " + std::to_string(kMaxHostFileBytes) + " bytes a disk file may hold");
  return size;
}

struct ReadFile {
  DiskFileSpec spec;
  UINT64 bytes = 0;  // its content's size, inline or on the host
};

ReadFile ReadDiskFile(const TableReader& table) {
  ReadFile file;
  file.spec.path = table.RequiredString("path");
  if (table.Has("data") && table.Has("host-file")) table.FailTable("give \"data\" or \"host-file\", not both");
  file.spec.bytes = table.Data("data").value_or(std::vector<UINT8>{});
  file.bytes = file.spec.bytes.size();
  if (const auto host = table.FilePath("host-file")) {
    file.bytes = CheckHostFile(table, *host);
    // Read again at every boot: a path that no longer depends on the working directory.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(*host, error);
    file.spec.hostPath = (error ? *host : absolute).lexically_normal().string();
  }
  file.spec.attributes = ReadFlags(table, "attributes", kFileAttributeNames, EFI_FILE_VALID_ATTR, 0);
  file.spec.displayName = table.String("name").value_or("");
  return file;
}

// The file system's own checks of the paths (malformed, given twice, a file where a directory
// is needed, content for a directory), made now without reading a host file, and reported at
// the first file they fail for.
void CheckFilePaths(const std::vector<TableReader>& tables, const std::vector<DiskFileSpec>& files) {
  std::vector<DiskFileSpec> shapes;  // each file's path, and whether it has content
  shapes.reserve(files.size());
  for (const DiskFileSpec& file : files) {
    DiskFileSpec shape;
    shape.path = file.path;
    if (!file.bytes.empty() || !file.hostPath.empty()) shape.bytes = {0};
    shapes.push_back(std::move(shape));
  }
  const auto fails = [&](size_t count) {
    try {
      const FileVolume volume("", std::span(shapes).first(count));
      return std::optional<std::string>();
    } catch (const std::invalid_argument& e) {
      return std::optional<std::string>(WithoutOwner(e, ""));
    }
  };
  if (!fails(shapes.size())) return;
  // The volume stops at the first bad file: the shortest list of files that fails ends with it.
  size_t low = 1, high = shapes.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (fails(middle))
      high = middle;
    else
      low = middle + 1;
  }
  tables[low - 1].Fail("path", *fails(low));
}

PartitionSpec ReadPartition(const TableReader& table, UINT64& fileBytes) {
  PartitionSpec partition;
  partition.name = ReadStoredText(table, "name").value_or("");
  const auto name16 = Utf8ToUtf16(partition.name);  // TOML strings are valid UTF-8
  if (!name16 || name16->size() > kMaxPartitionNameChars)
    table.Fail("name",
               "longer than the " + std::to_string(kMaxPartitionNameChars) + " characters a partition name may have");
  partition.typeGuid = table.Guid("type-guid").value_or(partition.typeGuid);
  partition.uniqueGuid = table.Guid("guid").value_or(partition.uniqueGuid);
  partition.attributes = ReadFlags(table, "attributes", kPartitionAttributeNames, kAny, 0);
  partition.sizeBytes = table.Unsigned("size", kMaxPartitionBytes).value_or(0);
  partition.fileSystem = table.Bool("file-system").value_or(true);
  partition.volumeLabel = ReadStoredText(table, "label").value_or("");
  partition.writable = table.Bool("writable").value_or(false);
  if (partition.writable && !partition.fileSystem)
    table.Fail("writable", "a partition without a file system (file-system = false) takes no writes");
  partition.powerLossWrite = table.Unsigned("power-loss-write", kAny, 1);
  partition.powerLossBoot =
      static_cast<int>(table.Unsigned("power-loss-boot", std::numeric_limits<int>::max()).value_or(0));
  if (partition.powerLossWrite && !partition.writable)
    table.Fail("power-loss-write", "only a writable file system is written to");
  if (table.Has("power-loss-boot") && !partition.powerLossWrite)
    table.Fail("power-loss-boot", "give \"power-loss-write\" too: the boot is that of the write the power goes at");

  const std::vector<TableReader> files = table.Elements("file", kDiskFileTable);
  if (!partition.fileSystem && !files.empty())
    table.Fail("file", "a partition without a file system (file-system = false) holds no files");
  fileBytes = 0;
  for (const TableReader& file : files) {
    ReadFile read = ReadDiskFile(file);
    fileBytes += read.bytes;
    partition.files.push_back(std::move(read.spec));
  }
  CheckFilePaths(files, partition.files);
  return partition;
}

// GUID -> the partition that has it: a boot option's hard-drive node finds its partition by
// this GUID alone, so each belongs to one partition of the machine.
using PartitionGuids = std::map<std::string, std::string>;

DiskSpec ReadDisk(const TableReader& table, const Machine& machine, DeviceNames& names, PartitionGuids& guids) {
  DiskSpec disk;
  disk.name = names.Read(table);
  disk.removable = table.Bool("removable").value_or(false);
  disk.controller = ReadController(table, machine);
  if (auto interface = table.Choice("interface", kInterfaces))
    disk.interface = static_cast<DiskInterface>(*interface + 1);
  const bool usb = disk.interface == DiskInterface::Usb || (disk.interface == DiskInterface::Default && disk.removable);
  disk.port = static_cast<UINT16>(table.Unsigned("port", usb ? 0xFF : 0xFFFF).value_or(0));
  if (auto size = table.Unsigned("block-size", 0xFFFFFFFF)) {
    if (*size != 512 && *size != 1024 && *size != 2048 && *size != 4096)
      table.Fail("block-size",
                 "expected 512, 1024, 2048 or 4096, found " + WrittenInteger(*table.Find("block-size")->as_integer()));
    disk.blockSize = static_cast<UINT32>(*size);
  }
  disk.mediaId = static_cast<UINT32>(table.Unsigned("media-id", 0xFFFFFFFF).value_or(0));
  disk.blockCount = table.Unsigned("block-count", kAny).value_or(0);
  disk.diskGuid = table.Guid("guid").value_or(disk.diskGuid);

  const std::vector<TableReader> partitions = table.Elements("partition", kPartitionTable);
  std::vector<UINT64> fileBytes(partitions.size());
  for (size_t i = 0; i < partitions.size(); ++i) {
    if (i == kGptPartitionEntries)
      partitions[i].FailTable("a partition table holds at most " + std::to_string(kGptPartitionEntries) +
                              " partitions");
    disk.partitions.push_back(ReadPartition(partitions[i], fileBytes[i]));
  }

  const std::string owner = "disk \"" + disk.name + "\"";
  DiskLayout layout;
  try {
    layout = LayOutDisk(disk);
  } catch (const std::invalid_argument& e) {
    // What the keys above leave to the layout: a block count too small for the partitions (with
    // each partition at most 2^60 bytes, their total stays within what the layout takes).
    if (table.Has("block-count")) table.Fail("block-count", WithoutOwner(e, owner));
    table.FailTable(WithoutOwner(e, owner));
  }
  for (size_t i = 0; i < partitions.size(); ++i) {
    const UINT64 room = layout.partitions[i].blocks * layout.blockSize;
    if (fileBytes[i] > room)
      partitions[i].FailTable("its files hold " + std::to_string(fileBytes[i]) + " bytes, more than its " +
                              std::to_string(room));
    const std::string guid = GuidToString(layout.partitions[i].uniqueGuid);
    const auto [at, added] = guids.emplace(guid, partitions[i].Path());
    if (added) continue;
    const std::string problem = guid + " is already the GUID of " + at->second;
    if (partitions[i].Has("guid")) partitions[i].Fail("guid", problem);
    partitions[i].FailTable(problem);
  }
  return disk;
}

}  // namespace

void ReadDisks(const TableReader& top, Machine& machine, DevicePathClaims& paths) {
  DeviceNames names;
  PartitionGuids guids;
  for (const TableReader& table : top.Elements("disk", kDiskTable)) {
    DiskSpec disk = ReadDisk(table, machine, names, guids);
    paths.Claim(table, DiskDevicePath(machine, disk));
    machine.disks.push_back(std::move(disk));
  }
}

}  // namespace sim::scenario
