// [[disk]], its [[disk.partition]]s and their [[disk.partition.file]]s: the machine's disks,
// each partition with its file system and the files it holds (a writable one's first content).
#include <limits>
#include <string_view>

#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_sections.h"
#include "uefi/file_info.h"

namespace sim::scenario {
namespace {

// name           attribute
struct AttributeName {
  std::string_view name;
  UINT64 bit;
};
constexpr AttributeName kAttributes[] = {
    {"read-only", EFI_FILE_READ_ONLY}, {"hidden", EFI_FILE_HIDDEN},       {"system", EFI_FILE_SYSTEM},
    {"reserved", EFI_FILE_RESERVED},   {"directory", EFI_FILE_DIRECTORY}, {"archive", EFI_FILE_ARCHIVE},
};
static_assert(std::size(kAttributes) == 6);

UINT64 ReadAttributes(const TableReader& file, bool directory) {
  const toml::node* node = file.Find("attributes");
  if (node == nullptr) return directory ? 0 : EFI_FILE_ARCHIVE;
  const toml::array* list = node->as_array();
  if (list == nullptr)
    file.Fail("attributes", "expected an array of attribute names, found " + std::string(NodeKindName(*node)));
  UINT64 attributes = 0;
  for (const toml::node& element : *list) {
    const toml::value<std::string>* name = element.as_string();
    const auto fail = [&](const std::string& problem) {
      FailAt(file.Context(), element.source(), file.KeyPath("attributes") + ": " + problem);
    };
    if (name == nullptr) fail("expected an attribute name, found " + std::string(NodeKindName(element)));
    const AttributeName* found = nullptr;
    for (const AttributeName& a : kAttributes)
      if (a.name == name->get()) found = &a;
    if (found == nullptr) {
      std::vector<std::string_view> names;
      for (const AttributeName& a : kAttributes) names.push_back(a.name);
      fail("no attribute \"" + name->get() + "\"; did you mean \"" + std::string(NearestName(name->get(), names)) +
           "\"?");
    }
    attributes |= found->bit;
  }
  return attributes;
}

PartitionSpec ReadPartition(const TableReader& table) {
  PartitionSpec partition;
  partition.name = table.String("name").value_or("");
  partition.sizeBytes = table.Unsigned("size", UINT64{1} << 50).value_or(0);
  partition.fileSystem = table.Bool("file-system").value_or(true);
  partition.writable = table.Bool("writable").value_or(false);
  partition.volumeLabel = table.String("volume-label").value_or("");
  partition.powerLossWrite = table.Unsigned("power-loss-write", std::numeric_limits<UINT64>::max(), 1);
  partition.powerLossBoot =
      static_cast<int>(table.Unsigned("power-loss-boot", std::numeric_limits<int>::max()).value_or(0));
  if (partition.powerLossWrite && !partition.writable)
    table.Fail("power-loss-write", "only a writable file system is written to");
  for (const TableReader& entry : table.Elements("file", kPartitionFileTable)) {
    DiskFileSpec file;
    file.path = entry.RequiredString("path");
    const bool directory = !file.path.empty() && (file.path.back() == '\\' || file.path.back() == '/');
    if (directory && entry.Has("data")) entry.Fail("data", "a path ending with a separator is a directory");
    file.bytes = entry.Data("data").value_or(std::vector<UINT8>{});
    file.attributes = ReadAttributes(entry, directory);
    file.displayName = entry.String("name").value_or("");
    partition.files.push_back(std::move(file));
  }
  return partition;
}

}  // namespace

void ReadDisks(const TableReader& top, std::vector<DiskSpec>& disks) {
  for (const TableReader& table : top.Elements("disk", kDiskTable)) {
    DiskSpec disk;
    disk.name = table.RequiredString("name");
    disk.removable = table.Bool("removable").value_or(false);
    disk.port = static_cast<UINT16>(table.Unsigned("port", 0xFFFF).value_or(0));
    disk.blockSize = static_cast<UINT32>(table.Unsigned("block-size", 4096, 512).value_or(512));
    if (disk.blockSize != 512 && disk.blockSize != 4096) table.Fail("block-size", "expected 512 or 4096");
    for (const TableReader& partition : table.Elements("partition", kPartitionTable))
      disk.partitions.push_back(ReadPartition(partition));
    disks.push_back(std::move(disk));
  }
}

}  // namespace sim::scenario
