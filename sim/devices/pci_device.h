// One PCI function as the PCI bus driver publishes it: EFI_PCI_IO_PROTOCOL with its location,
// attributes, a 4 KiB configuration space and its option ROM (RomImage, RomSize). There are no
// BARs and no DMA: the memory, I/O, copy and mapping members give EFI_UNSUPPORTED.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/device_interfaces.h"
#include "sim/devices/device_path_builder.h"
#include "sim/devices/pci_option_rom.h"
#include "sim/hw/nvme_controller.h"
#include "sim/machine/pci_device_spec.h"
#include "uefi/protocols/pci_io.h"

namespace sim {

// Attribute bits that state facts of the platform: Set, Enable and Disable never change them.
constexpr UINT64 kPciFactAttributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;

class PciDevice {
 public:
  // `spec` must outlive the device.
  PciDevice(DeviceInterfaces& interfaces, const PciDeviceSpec& spec);
  ~PciDevice();
  PciDevice(const PciDevice&) = delete;
  PciDevice& operator=(const PciDevice&) = delete;

  const PciDeviceSpec& Spec() const { return spec_; }
  EFI_PCI_IO_PROTOCOL* Protocol() { return &protocol_; }
  const DevicePathBuilder& Path() const { return path_; }
  // The UEFI images of the option ROM, in ROM order.
  const std::vector<OptionRomImage>& RomImages() const { return romImages_; }
  std::string RomName() const;

  EFI_STATUS GetLocation(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) const;
  EFI_STATUS Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes, UINT64* result);
  EFI_STATUS ConfigRead(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, void* buffer) const;
  EFI_STATUS ConfigWrite(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, const void* buffer);

  EFI_HANDLE handle = nullptr;  // once published
  // The NVMe controller the device is (Spec().nvme), made when the device is published; its
  // pass-thru protocol is on `handle`. Null before, and for a device that is no controller.
  std::unique_ptr<NvmeController> nvme;

 private:
  EFI_STATUS ConfigRange(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, const void* buffer,
                         size_t& bytes) const;

  DeviceInterfaces& interfaces_;
  const PciDeviceSpec& spec_;
  DevicePathBuilder path_;
  std::array<UINT8, 4096> config_{};
  UINT64 attributes_;
  std::vector<UINT8> rom_;  // the device's own copy: RomImage is not const to its callers
  std::vector<OptionRomImage> romImages_;
  EFI_PCI_IO_PROTOCOL protocol_{};
};

// PciRoot(uid) followed by the bridges' and the function's Pci nodes.
DevicePathBuilder PciDevicePath(const PciPathSpec& path);

}  // namespace sim
