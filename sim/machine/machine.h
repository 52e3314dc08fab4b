// A simulated machine: everything a boot of it starts from. Tests and the embedded default
// platform build one in C++; a scenario file maps onto the same structs.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/emulator/target_image_options.h"
#include "sim/machine/allocation_fault_spec.h"
#include "sim/machine/boot_phase.h"
#include "sim/machine/capsule_platform_spec.h"
#include "sim/machine/disk_spec.h"
#include "sim/machine/external_image_spec.h"
#include "sim/machine/firmware_volume_spec.h"
#include "sim/machine/hardware_spec.h"
#include "sim/machine/hob_spec.h"
#include "sim/machine/load_file_device_spec.h"
#include "sim/machine/outside_components_spec.h"
#include "sim/machine/pcd_spec.h"
#include "sim/machine/pci_device_spec.h"
#include "sim/machine/variable_spec.h"
#include "uefi/table_header.h"

namespace sim {

struct Machine {
  std::string name;
  HardwareSpec hardware;
  // What BoardInfoService's GetBoardType answers; none: the machine has no BoardInfoService.
  std::optional<UINT64> boardType;
  // The system table's Hdr.Revision: the UEFI revision the firmware claims (major << 16 | minor).
  UINT32 systemTableRevision = EFI_SPECIFICATION_REVISION;
  std::vector<FirmwareVolumeSpec> firmwareVolumes;
  std::vector<HobSpec> hobs;
  // Non-volatile variables the machine starts with, the Secure Boot state (SecureBoot,
  // SetupMode, AuditMode) published at every boot, store limits and injected faults.
  VariableSpec variables;
  PcdSpec pcds;
  // Allocations that fail on purpose, in every boot.
  AllocationFaultSpec allocationFaults;
  // Most boots of one run: a run whose every boot resets stops after this many.
  int bootLimit = 8;
  // Devices the boot manager connects: PCI devices (with their option ROMs), disks and their
  // files, network devices, and the firmware load-file device when the machine has one. Boot
  // options naming them are non-volatile variables (AddBootOption, sim/devices/boot_option_builder.h).
  std::vector<PciDeviceSpec> pciDevices;
  std::vector<DiskSpec> disks;
  std::vector<NetworkDeviceSpec> networkDevices;
  std::optional<FirmwareLoadFileSpec> firmwareLoadFile;
  // What each boot runs after its platform is assembled, in order.
  std::vector<BootPhase> bootPhases = DefaultBootPhases();
  // Images from outside the firmware, loaded by the boot manager by their paths.
  std::vector<ExternalImageSpec> externalImages;
  // Protocols of other parts of the platform that the machine has.
  OutsideComponentsSpec outside;
  // CryptoServiceProtocol, installed with the platform's own services; without it Secure Boot
  // refuses every image it would have to verify.
  bool cryptoService = true;
  // Firmware management devices, capsule handlers and the rest of the platform around updates.
  CapsulePlatformSpec capsule;
  // Target images (UEFI images without host code) run under the CPU emulator; none: they are
  // loaded as data only.
  std::optional<TargetImageOptions> targetImages;
  bool operator==(const Machine&) const = default;
};

// Builders for the common cases; each returns the added element for further filling.
inline FirmwareVolumeSpec& AddFirmwareVolume(Machine& machine, const EFI_GUID& name, std::string displayName) {
  FirmwareVolumeSpec volume;
  volume.name = name;
  volume.displayName = std::move(displayName);
  machine.firmwareVolumes.push_back(std::move(volume));
  return machine.firmwareVolumes.back();
}

inline FirmwareFileSpec& AddDriver(FirmwareVolumeSpec& volume, const EFI_GUID& name, std::string displayName,
                                   std::span<const UINT8> image) {
  volume.files.push_back({name, std::move(displayName), FirmwareFileType::Driver, {image.begin(), image.end()}});
  return volume.files.back();
}

inline NvVariableSpec& AddNvVariable(Machine& machine, std::u16string name, const EFI_GUID& guid,
                                     std::span<const UINT8> data) {
  NvVariableSpec variable;
  variable.name = std::move(name);
  variable.guid = guid;
  variable.data.assign(data.begin(), data.end());
  machine.variables.nonVolatile.push_back(std::move(variable));
  return machine.variables.nonVolatile.back();
}

inline NvVariableSpec& AddNvVariable(Machine& machine, std::u16string name, const EFI_GUID& guid,
                                     std::string_view text) {
  return AddNvVariable(machine, std::move(name), guid,
                       std::span(reinterpret_cast<const UINT8*>(text.data()), text.size()));
}

}  // namespace sim
