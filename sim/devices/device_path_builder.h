// Device paths of the simulated devices, built node by node together with their UEFI text
// form ("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)"), which the log shows for each
// device's handle. The text follows the forms `dxesim devpath` prints.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/device_path.h"

namespace sim {

class DevicePathBuilder {
 public:
  DevicePathBuilder& PciRoot(UINT32 uid);
  DevicePathBuilder& Pci(UINT8 device, UINT8 function);
  DevicePathBuilder& Sata(UINT16 hbaPort, UINT16 portMultiplierPort, UINT16 lun);
  DevicePathBuilder& Usb(UINT8 parentPort, UINT8 interface);
  DevicePathBuilder& Mac(std::span<const UINT8, 6> address, UINT8 ifType);
  // A GPT partition: its 1-based entry number, first block, block count and unique GUID.
  DevicePathBuilder& HardDrive(UINT32 partitionNumber, UINT64 start, UINT64 size, const EFI_GUID& signature);
  // One file-path node holding the whole path.
  DevicePathBuilder& FilePath(std::u16string_view path);
  DevicePathBuilder& RelativeOffsetRange(UINT64 start, UINT64 end);
  DevicePathBuilder& VendorMedia(const EFI_GUID& vendor);
  DevicePathBuilder& FvFile(const EFI_GUID& file);
  // Every node of another builder, in order.
  DevicePathBuilder& Append(const DevicePathBuilder& other);

  // The nodes with the end node behind them.
  std::vector<UINT8> Path() const;
  // The nodes alone.
  std::span<const UINT8> Nodes() const { return nodes_; }
  const std::string& Text() const { return text_; }

 private:
  void Node(UINT8 type, UINT8 subType, std::span<const UINT8> data, std::string text);

  std::vector<UINT8> nodes_;
  std::string text_;
};

}  // namespace sim
