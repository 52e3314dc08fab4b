// [[pci-device]]: the PCI devices the boot manager connects, each with EFI_PCI_IO_PROTOCOL at
// its place behind the root bridge and its bridges, and its option ROM given as it is or as the
// UEFI images it wraps.
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/devices/pci_device.h"
#include "sim/devices/pci_option_rom.h"
#include "sim/scenario/device_keys.h"
#include "sim/scenario/flag_names.h"
#include "sim/scenario/scenario_sections.h"
#include "uefi/protocols/pci_io.h"

namespace sim::scenario {
namespace {

// Offsets run from 0 to 4095, which fits the UINT16 they are stored in.
constexpr size_t kConfigSpaceBytes = 4096;

// name  UEFI name  bit
constexpr FlagName kPciAttributeNames[] = {
    {"ISA_MOTHERBOARD_IO", "EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO", EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO},
    {"ISA_IO", "EFI_PCI_IO_ATTRIBUTE_ISA_IO", EFI_PCI_IO_ATTRIBUTE_ISA_IO},
    {"VGA_PALETTE_IO", "EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO", EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO},
    {"VGA_MEMORY", "EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY", EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY},
    {"VGA_IO", "EFI_PCI_IO_ATTRIBUTE_VGA_IO", EFI_PCI_IO_ATTRIBUTE_VGA_IO},
    {"IDE_PRIMARY_IO", "EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO", EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO},
    {"IDE_SECONDARY_IO", "EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO", EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO},
    {"MEMORY_WRITE_COMBINE", "EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE", EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE},
    {"IO", "EFI_PCI_IO_ATTRIBUTE_IO", EFI_PCI_IO_ATTRIBUTE_IO},
    {"MEMORY", "EFI_PCI_IO_ATTRIBUTE_MEMORY", EFI_PCI_IO_ATTRIBUTE_MEMORY},
    {"BUS_MASTER", "EFI_PCI_IO_ATTRIBUTE_BUS_MASTER", EFI_PCI_IO_ATTRIBUTE_BUS_MASTER},
    {"MEMORY_CACHED", "EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED", EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED},
    {"MEMORY_DISABLE", "EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE", EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE},
    {"EMBEDDED_DEVICE", "EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE", EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE},
    {"EMBEDDED_ROM", "EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM", EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM},
    {"DUAL_ADDRESS_CYCLE", "EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE", EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE},
    {"ISA_IO_16", "EFI_PCI_IO_ATTRIBUTE_ISA_IO_16", EFI_PCI_IO_ATTRIBUTE_ISA_IO_16},
    {"VGA_PALETTE_IO_16", "EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16", EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16},
    {"VGA_IO_16", "EFI_PCI_IO_ATTRIBUTE_VGA_IO_16", EFI_PCI_IO_ATTRIBUTE_VGA_IO_16},
};
// The array takes its size from its rows, so a row lost or added by mistake would otherwise
// compile unnoticed.
static_assert(std::size(kPciAttributeNames) == 19);

// Serves both the bridges and the device itself. The limits are those of PCI addressing: five bits
// of device number and three of function number.
PciNodeSpec ReadNode(const TableReader& table) {
  return {static_cast<UINT8>(table.RequiredUnsigned("device", 31)),
          static_cast<UINT8>(table.RequiredUnsigned("function", 7))};
}

// Collects the stretches of configuration space that the scenario sets, in the order written;
// their bytes are only stored here, not merged.
std::vector<PciConfigBytes> ReadConfig(const TableReader& device) {
  std::vector<PciConfigBytes> config;
  for (const TableReader& table : device.Elements("config", kPciDeviceConfigTable)) {
    PciConfigBytes bytes;
    bytes.offset = static_cast<UINT16>(table.RequiredUnsigned("offset", kConfigSpaceBytes - 1));
    bytes.bytes = table.RequiredData("data");
    // The offset alone is already in range, but the data may still reach past the end. Four bytes
    // at offset 4092 end exactly at 4096 and pass; five make 4097 and fail. The sum is made in
    // size_t, so it does not wrap at 16 bits.
    if (bytes.offset + bytes.bytes.size() > kConfigSpaceBytes)
      table.Fail("data", std::to_string(bytes.bytes.size()) + " bytes at offset " + std::to_string(bytes.offset) +
                             " run past the 4096-byte configuration space");
    config.push_back(std::move(bytes));
  }
  return config;
}

// The ROM as given, or the UEFI images wrapped into one as the card's firmware carries them,
// each image checked on its own so that a bad one is named.
std::vector<UINT8> ReadOptionRom(const TableReader& table, const PciDeviceSpec& device) {
  if (table.Has("option-rom") && table.Has("option-rom-images"))
    table.FailTable("give \"option-rom\" or \"option-rom-images\", not both");
  // A ROM given whole is returned unchanged, without going through MakePciOptionRom.
  if (table.Has("option-rom")) return table.RequiredData("option-rom");
  const std::optional<std::vector<std::vector<UINT8>>> images = table.DataList("option-rom-images");
  // Neither key was given: the device gets an empty option ROM.
  if (!images) return {};
  if (images->empty()) table.Fail("option-rom-images", "expected at least one image");
  // A trial run wraps each image alone and throws the result away; only the error matters, since
  // it can then be tied to this element's position in the file.
  for (size_t i = 0; i < images->size(); ++i) {
    try {
      (void)MakePciOptionRom(std::span(&(*images)[i], 1), device.vendorId, device.deviceId, device.classCode);
    } catch (const std::invalid_argument& e) {
      // "option ROM image 0 is not a PE/COFF image": the rest says what is wrong.
      std::string why = e.what();
      // Each trial has a single image, so the message says "image 0" whatever the real index is.
      // For the text above, the match is at 10 and the cut at 19, leaving "is not a PE/COFF
      // image"; the real index is put in front below. A message without that phrase is kept whole.
      if (const size_t at = why.find(" image 0 "); at != std::string::npos) why = why.substr(at + 9);
      const toml::node& element = *table.Find("option-rom-images")->as_array()->get(i);
      FailAt(table.Context(), element.source(),
             table.KeyPath("option-rom-images") + "[" + std::to_string(i) + "]: this image " + why);
    }
  }
  // The ROM that is kept wraps all the images in one call, in their written order.
  return MakePciOptionRom(*images, device.vendorId, device.deviceId, device.classCode);
}

// Reads one device. The order matters in one place: the option ROM is built from the vendor ID,
// device ID and class code, so those must be filled in first. For the numeric keys, the limit
// given to Unsigned matches the width of the field, which keeps the casts from cutting off bits.
PciDeviceSpec ReadPciDevice(const TableReader& table, DeviceNames& names) {
  PciDeviceSpec device;
  device.name = names.Read(table);
  device.path.rootUid = static_cast<UINT32>(table.Unsigned("root", 0xFFFFFFFF).value_or(0));
  // Bridges are appended in file order to form the route to the device; the last step, the
  // device's own node, comes from the device table itself.
  for (const TableReader& bridge : table.Elements("bridge", kPciBridgeTable))
    device.path.bridges.push_back(ReadNode(bridge));
  device.path.node = ReadNode(table);
  device.segment = static_cast<UINT32>(table.Unsigned("segment", 0xFFFFFFFF).value_or(device.segment));
  device.bus = static_cast<UINT8>(table.Unsigned("bus", 0xFF).value_or(device.bus));
  device.vendorId = static_cast<UINT16>(table.Unsigned("vendor-id", 0xFFFF).value_or(device.vendorId));
  device.deviceId = static_cast<UINT16>(table.Unsigned("device-id", 0xFFFF).value_or(device.deviceId));
  device.revisionId = static_cast<UINT8>(table.Unsigned("revision-id", 0xFF).value_or(device.revisionId));
  // The class code has 24 bits, hence a limit below what the UINT32 could hold.
  device.classCode = static_cast<UINT32>(table.Unsigned("class-code", 0xFFFFFF).value_or(device.classCode));
  device.headerType = static_cast<UINT8>(table.Unsigned("header-type", 0xFF).value_or(device.headerType));
  device.config = ReadConfig(table);
  // The limit for both attribute masks is the full 64 bits, not just the bits that have a name in
  // the table.
  constexpr UINT64 kAny = std::numeric_limits<UINT64>::max();
  device.attributes = ReadFlags(table, "attributes", kPciAttributeNames, kAny, device.attributes);
  device.supportedAttributes =
      ReadFlags(table, "supported-attributes", kPciAttributeNames, kAny, device.supportedAttributes);
  device.optionRom = ReadOptionRom(table, device);
  device.optionRomName = table.String("option-rom-name").value_or("");
  // Leaves device.nvme as it is when the device has no nvme subtable.
  ReadNvmeController(table, device.nvme);
  return device;
}

}  // namespace

// Appends each device and claims its path. The names are shared by the tables of this section
// only, whereas the claims come from the caller, so that disks and network devices read later are
// held against the same set.
void ReadPciDevices(const TableReader& top, std::vector<PciDeviceSpec>& devices, DevicePathClaims& paths) {
  DeviceNames names;
  for (const TableReader& table : top.Elements("pci-device", kPciDeviceTable)) {
    // Stored first, then claimed through back(). If the claim throws, the device stays in the
    // list, but the exception also ends the load, so no caller of the loader gets to see it.
    devices.push_back(ReadPciDevice(table, names));
    paths.Claim(table, PciDevicePath(devices.back().path));
  }
}

}  // namespace sim::scenario
