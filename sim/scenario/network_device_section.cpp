// [[network-device]]: network interfaces at their controller's path and a MAC node, each serving
// its boot image to the boot manager through EFI_LOAD_FILE_PROTOCOL.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/devices/machine_device_paths.h"
#include "sim/runtime/hex_digit.h"
#include "sim/scenario/device_keys.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

// Six pairs of hex digits with ":" (or "-") between them, as tools print an address.
std::optional<std::array<UINT8, 6>> ParseMac(std::string_view text) {
  // Six pairs and five separators make 17 characters. With the length settled here, the fixed
  // indexes below, up to text[16], stay in bounds.
  if (text.size() != 17) return std::nullopt;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return std::nullopt;
  std::array<UINT8, 6> address{};
  for (size_t i = 0; i < address.size(); ++i) {
    const size_t at = i * 3;
    // The first separator sets the style for the rest, so a mix such as 02:00-00:00:00:01 is
    // refused.
    if (i > 0 && text[at - 1] != separator) return std::nullopt;
    const int high = HexDigitValue(text[at]), low = HexDigitValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    address[i] = static_cast<UINT8>(high << 4 | low);
  }
  return address;
}

// Fills one device from its table; optional keys left out keep the defaults of NetworkDeviceSpec.
NetworkDeviceSpec ReadNetworkDevice(const TableReader& table, const Machine& machine, DeviceNames& names) {
  NetworkDeviceSpec device;
  device.name = names.Read(table);
  device.controller = ReadController(table, machine);
  if (auto text = table.String("mac")) {
    const auto address = ParseMac(*text);
    if (!address) table.Fail("mac", "expected a MAC address such as 02:00:00:00:00:01, found \"" + *text + "\"");
    device.macAddress = *address;
  }
  // The limit 0xFF is what keeps the narrowing cast lossless.
  device.ifType = static_cast<UINT8>(table.Unsigned("if-type", 0xFF).value_or(device.ifType));
  device.bootImage = table.Data("boot-image").value_or(std::vector<UINT8>{});
  // A written name wins over the file name of the image; with neither, the spec's default name
  // stays.
  if (auto name = table.String("boot-image-name"))
    device.bootImageName = *name;
  else if (auto file = table.DataFile("boot-image"))
    device.bootImageName = file->filename().string();
  return device;
}

}  // namespace

// One DeviceNames serves all the tables here, while the path claims belong to the caller and cover
// other device sections too.
void ReadNetworkDevices(const TableReader& top, Machine& machine, DevicePathClaims& paths) {
  DeviceNames names;
  for (const TableReader& table : top.Elements("network-device", kNetworkDeviceTable)) {
    NetworkDeviceSpec device = ReadNetworkDevice(table, machine, names);
    // The path is worked out from the device before the move below takes its contents.
    paths.Claim(table, NetworkDevicePath(machine, device));
    machine.networkDevices.push_back(std::move(device));
  }
}

}  // namespace sim::scenario
