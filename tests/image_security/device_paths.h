// Device paths built node by node for the tests: DevicePath().PciRoot(0).Pci(0x1F, 2)...End().
#pragma once
#include <cstring>
#include <string_view>
#include <vector>

#include "uefi/device_path.h"

namespace image_security_test {

// Builds a UEFI device path as raw bytes, one node after another, in a single vector that Path()
// and MutablePath() expose as a protocol pointer. The typed builders lay out a node's data
// little-endian and hand it to Node, which puts the four-byte header in front. Builders return the
// object, so the order of the chained calls is the order of the nodes. No terminator is added on
// its own: a path that will be walked needs End() as its last call.
class DevicePath {
 public:
  DevicePath& Node(UINT8 Type, UINT8 SubType, std::vector<UINT8> Data) {
    // Length counts the header too, so Pci's two data bytes give 6. The field has 16 bits, which
    // limits Data to 65531 bytes.
    const size_t length = 4 + Data.size();
    bytes_.insert(bytes_.end(), {Type, SubType, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)});
    bytes_.insert(bytes_.end(), Data.begin(), Data.end());
    return *this;
  }
  // A node whose Length field says Length, whatever its bytes.
  DevicePath& RawNode(UINT8 Type, UINT8 SubType, UINT16 Length, size_t DataBytes = 0) {
    bytes_.insert(bytes_.end(), {Type, SubType, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)});
    // DataBytes alone decides how much follows the header: a Length of 64 with the default leaves
    // just four bytes in the buffer.
    bytes_.insert(bytes_.end(), DataBytes, 0);
    return *this;
  }

  DevicePath& PciRoot(UINT32 Uid) { return Node(ACPI_DEVICE_PATH, ACPI_DP, Le32(0x0A0341D0, Uid)); }
  // The node stores the function before the device, so Pci(0x1F, 2) writes 02 1F.
  DevicePath& Pci(UINT8 Device, UINT8 Function) { return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device}); }
  DevicePath& MemMap(UINT64 Start, UINT64 End) {
    std::vector<UINT8> data = Le32(EfiMemoryMappedIo);
    Append(data, Start);
    Append(data, End);
    return Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, data);
  }
  DevicePath& FvVol(const EFI_GUID& Name) { return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Guid(Name)); }
  DevicePath& FvFile(const EFI_GUID& Name) { return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, Guid(Name)); }
  DevicePath& Offset(UINT64 Start, UINT64 End) {
    // Four reserved bytes come before the two offsets, which makes the node 24 bytes long.
    std::vector<UINT8> data(4, 0);
    Append(data, Start);
    Append(data, End);
    return Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, data);
  }
  DevicePath& VendorMedia(const EFI_GUID& Vendor, std::vector<UINT8> Extra = {}) {
    std::vector<UINT8> data = Guid(Vendor);
    data.insert(data.end(), Extra.begin(), Extra.end());
    return Node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, data);
  }
  DevicePath& Sata(UINT16 Port) {
    // Just the low byte of Port is kept, so ports above 255 would wrap. FF FF means that no port
    // multiplier is in between.
    return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, {static_cast<UINT8>(Port), 0, 0xFF, 0xFF, 0, 0});
  }
  DevicePath& Usb(UINT8 Port) { return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {Port, 0}); }
  DevicePath& Mac() {
    std::vector<UINT8> data = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    data.resize(33, 0);  // 32 address bytes, then the interface type
    data[32] = 1;
    return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, data);
  }
  DevicePath& HardDrive(UINT32 Partition) {
    std::vector<UINT8> data = Le32(Partition);
    // The start follows from the number, so partition 2 starts at block 4096; size and signature
    // are the same for all partitions.
    Append(data, UINT64{2048} * Partition);
    Append(data, UINT64{4096});
    data.resize(20 + 16, 0x5A);  // the signature behind the number, start and size
    data.push_back(MBR_TYPE_EFI_PARTITION_TABLE);
    data.push_back(SIGNATURE_GUID);
    return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, data);
  }
  DevicePath& File(std::u16string_view Name) {
    std::vector<UINT8> data;
    for (char16_t c : Name) data.insert(data.end(), {static_cast<UINT8>(c), static_cast<UINT8>(c >> 8)});
    // The terminating zero character is part of the node: a name of 10 characters makes 4 + 20 + 2
    // = 26 bytes.
    data.insert(data.end(), {0, 0});
    return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, data);
  }
  DevicePath& EndInstance() { return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {}); }
  DevicePath& End() { return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}); }

  // This path's nodes followed by Other's.
  DevicePath& Then(const DevicePath& Other) {
    // Other must be a different object, because a vector cannot insert a range of itself.
    bytes_.insert(bytes_.end(), Other.bytes_.begin(), Other.bytes_.end());
    return *this;
  }

  const std::vector<UINT8>& Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  // The path in memory; valid while this object lives and is not changed.
  const EFI_DEVICE_PATH_PROTOCOL* Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes_.data());
  }
  EFI_DEVICE_PATH_PROTOCOL* MutablePath() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes_.data()); }

 private:
  static constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE = 0x02;
  static constexpr UINT8 SIGNATURE_GUID = 0x02;
  static constexpr UINT32 EfiMemoryMappedIo = 11;

  static std::vector<UINT8> Le32(UINT32 Value) {
    return {static_cast<UINT8>(Value), static_cast<UINT8>(Value >> 8), static_cast<UINT8>(Value >> 16),
            static_cast<UINT8>(Value >> 24)};
  }
  static std::vector<UINT8> Le32(UINT32 First, UINT32 Second) {
    std::vector<UINT8> data = Le32(First);
    std::vector<UINT8> more = Le32(Second);
    data.insert(data.end(), more.begin(), more.end());
    return data;
  }
  static void Append(std::vector<UINT8>& Data, UINT64 Value) {
    // Low byte first and always eight bytes: 2048 becomes 00 08 and six zeros.
    for (int i = 0; i < 8; ++i) Data.push_back(static_cast<UINT8>(Value >> (8 * i)));
  }
  static std::vector<UINT8> Guid(const EFI_GUID& Value) {
    std::vector<UINT8> data(sizeof Value);
    // Copies the structure as it lies in memory, which is the device path layout on a
    // little-endian host.
    std::memcpy(data.data(), &Value, sizeof Value);
    return data;
  }

  std::vector<UINT8> bytes_;
};

}  // namespace image_security_test
