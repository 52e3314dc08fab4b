// Devices that hand out images through EFI_LOAD_FILE_PROTOCOL: network interfaces, at
// PciRoot/Pci/MAC, serving their boot image to the boot manager; and the firmware load-file
// device, whose path starts with a media vendor node of FwLoadFileVendorGuid, serving files the
// firmware itself carries.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

struct NetworkDeviceSpec {
  std::string name;  // unique among the network devices; names it in the log and in boot options
  // The PCI device (by name) of the network controller; empty: a controller at
  // PciRoot(0)/Pci(0x1F,0x6) without a PCI device of its own.
  std::string controller;
  std::array<UINT8, 6> macAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  UINT8 ifType = 0x01;  // MAC node IfType: 1 for Ethernet
  // What a network boot downloads: served to LoadFile with BootPolicy TRUE for the device's own
  // path. Empty: the boot finds nothing (EFI_NOT_FOUND).
  std::vector<UINT8> bootImage;
  std::string bootImageName;  // empty: "<name> boot image"
  bool operator==(const NetworkDeviceSpec&) const = default;
};

// A file the firmware load-file device serves at Vendor(FwLoadFileVendorGuid)/FvFile(file).
struct LoadFileImageSpec {
  EFI_GUID file{};
  std::string displayName;
  std::vector<UINT8> bytes;
  bool operator==(const LoadFileImageSpec&) const = default;
};

struct FirmwareLoadFileSpec {
  // The first file is also what the device's path alone (Vendor(...)/End) loads with
  // BootPolicy TRUE.
  std::vector<LoadFileImageSpec> files;
  bool operator==(const FirmwareLoadFileSpec&) const = default;
};

}  // namespace sim
