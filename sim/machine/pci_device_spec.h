// The PCI devices of a simulated machine as the firmware's PCI bus driver would have found
// them: each one a handle with EFI_PCI_IO_PROTOCOL and its device path, PciRoot(root) followed
// by the Pci nodes of the bridges in front of it and its own. These are not the bus-0 functions
// of HardwareSpec.pciFunctions, which model the registers the drivers reach directly.
//
// A controller of another kind (SATA, USB, network, NVMe) is a PCI device too: the disks and
// network devices name the PCI device they sit behind, and a controller's own protocols go on
// that device's handle (an NVMe controller's pass-thru protocol beside the PCI I/O protocol).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/hardware_spec.h"
#include "sim/machine/nvme_controller_spec.h"
#include "uefi/base_types.h"

namespace sim {

// A Pci(device, function) node.
struct PciNodeSpec {
  UINT8 device = 0;    // 0-31
  UINT8 function = 0;  // 0-7
  bool operator==(const PciNodeSpec&) const = default;
};

// Where a PCI function sits in the device-path tree.
struct PciPathSpec {
  UINT32 rootUid = 0;                // PciRoot(rootUid): the host bridge's ACPI _UID
  std::vector<PciNodeSpec> bridges;  // the bridges from the root down, outermost first
  PciNodeSpec node;                  // the function itself
  bool operator==(const PciPathSpec&) const = default;
};

struct PciDeviceSpec {
  std::string name;  // unique among the PCI devices; names the device in the log and in other elements
  PciPathSpec path;
  // What GetLocation reports. Bus numbers are not derived from the bridges: the machine gives
  // them as its firmware's enumeration assigned them.
  UINT32 segment = 0;
  UINT8 bus = 0;
  // The configuration space the Pci member reads (256 bytes), laid out like a bus-0 function's.
  UINT16 vendorId = 0x8086;
  UINT16 deviceId = 0xFFFF;
  UINT8 revisionId = 0;
  UINT32 classCode = 0;  // 24 bits: base class, sub-class, programming interface
  UINT8 headerType = 0;
  std::vector<PciConfigBytes> config;
  // What Attributes answers to EfiPciIoAttributeOperationGet; EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM
  // says the option ROM is part of the platform's firmware. Supported: what Enable and Set may
  // turn on (the embedded bits are facts and never change).
  UINT64 attributes = 0;
  UINT64 supportedAttributes = 0x0700;  // IO | MEMORY | BUS_MASTER
  // The option ROM as the device holds it (RomImage, RomSize): a chain of PCI expansion ROM
  // images (MakePciOptionRom wraps UEFI images in one). Empty: the device has no ROM.
  std::vector<UINT8> optionRom;
  std::string optionRomName;  // names the ROM's images in the log; empty: "<name> option ROM"
  // The NVMe controller the device is, whose EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL goes on the
  // device's handle when the devices are connected. None: the device is no NVMe controller.
  std::optional<NvmeControllerSpec> nvme;
  bool operator==(const PciDeviceSpec&) const = default;
};

}  // namespace sim
