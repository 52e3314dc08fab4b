// [firmware-load-file] and its [[firmware-load-file.file]]s: the device whose path starts with a
// vendor node of FwLoadFileVendorGuid, serving files the firmware carries; each file a driver
// image of the build or bytes, the first also what the device's path alone loads.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario/firmware_file_bytes.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/services/guid_names.h"

namespace sim::scenario {

void ReadFirmwareLoadFile(const TableReader& top, std::optional<FirmwareLoadFileSpec>& device) {
  const std::optional<TableReader> table = top.SubTable("firmware-load-file", kFirmwareLoadFileTable);
  if (!table) return;
  device.emplace();
  std::map<std::string, std::string> seen;  // the file's GUID -> the table that gave it
  for (const TableReader& entry : table->Elements("file", kLoadFileFileTable)) {
    LoadFileImageSpec file;
    file.file = entry.RequiredGuid("guid");
    const auto [at, added] = seen.emplace(GuidToString(file.file), entry.Path());
    if (!added) entry.Fail("guid", "file " + at->first + " is already given by " + at->second);
    const std::optional<std::string> name = entry.String("name");
    std::optional<std::vector<UINT8>> bytes = ReadDriverOrData(entry);
    if (!bytes) continue;  // a driver this build does not have yet
    file.bytes = std::move(*bytes);
    file.displayName = name ? *name : DefaultDisplayName(entry);
    device->files.push_back(std::move(file));
  }
}

}  // namespace sim::scenario
