// [[external-image]]: images from outside the firmware that LoadImage finds by their device
// paths, each loaded by the boot manager at the end of its phase, or only when something asks
// for its path.
#include <string>

#include "sim/outside/device_path_text.h"
#include "sim/scenario/boot_phase_value.h"
#include "sim/scenario/device_path_text_value.h"
#include "sim/scenario/firmware_file_bytes.h"
#include "sim/scenario/scenario_error.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/services/device_path_walk.h"

namespace sim::scenario {
namespace {

// The path as its text, or as data whose bytes end with its end node, where a walk of them
// stops.
std::vector<UINT8> ReadPath(const TableReader& table) {
  if (const toml::node& node = table.Require("path"); node.is_string()) {
    try {
      return ParseDevicePathText(node.as_string()->get());
    } catch (const ValueError& e) {
      table.Fail("path", e.what());
    }
  }
  std::vector<UINT8> path = table.RequiredData("path");
  const size_t size = DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size());
  if (size == 0 || size != path.size())
    table.Fail("path", "expected a device path whose last node, and only that one, is the end node (7F FF 04 00)");
  return path;
}

}  // namespace

void ReadExternalImages(const TableReader& top, std::vector<ExternalImageSpec>& images) {
  for (const TableReader& table : top.Elements("external-image", kExternalImageTable)) {
    ExternalImageSpec image;
    image.path = ReadPath(table);
    std::optional<std::vector<UINT8>> bytes = ReadDriverOrData(table);
    if (!bytes) continue;  // a driver this build does not have yet
    image.image = std::move(*bytes);
    if (table.String("phase") == "none")
      image.phase = std::nullopt;
    else if (auto phase = ReadBootPhase(table, "phase"))
      image.phase = *phase;
    image.bootOption = table.Bool("boot-option").value_or(false);
    if (auto name = table.String("name"))
      image.displayName = *name;
    else if (std::string named = DefaultDisplayName(table); !named.empty())
      image.displayName = std::move(named);
    else
      image.displayName = DevicePathText(image.path).value_or("");
    images.push_back(std::move(image));
  }
}

}  // namespace sim::scenario
