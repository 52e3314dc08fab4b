/*
 * Builds a UEFI device path as packed bytes and, in step with them, as display text. Each node
 * member lays out its node's data and passes it with its text to Node, which adds the header and
 * appends both to the builder's state. The members return the builder so that calls can be
 * chained, and the order of the calls is the order of the nodes. The stored bytes never include an
 * end node; Path adds one to the copy it returns.
 */
#include "sim/devices/device_path_builder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/unaligned.h"
#include "sim/runtime/hex_text.h"
#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"
#include "uefi/device_path_nodes.h"

namespace sim {
namespace {

// Appends the value's bytes with no padding, so the type of the argument decides the field's
// width: passing a wider integer would shift every field after it.
template <typename Field>
void Put(std::vector<UINT8>& data, Field value) {
  const size_t at = data.size();
  data.resize(at + sizeof(Field));
  std::memcpy(data.data() + at, &value, sizeof(Field));
}

}  // namespace

void DevicePathBuilder::Node(UINT8 type, UINT8 subType, std::span<const UINT8> data, std::string text) {
  const size_t length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + data.size();
  // The length field has 16 bits and counts the 4-byte header, so a node holds at most 65531 bytes
  // of data. The check comes before any change, so the builder stays as it was on a throw.
  if (length > 0xFFFF) throw std::invalid_argument("a device-path node of " + std::to_string(length) + " bytes");
  const size_t at = nodes_.size();
  nodes_.resize(at + length);
  nodes_[at] = type;
  nodes_[at + 1] = subType;
  WriteUnaligned16(nodes_.data() + at + 2, static_cast<UINT16>(length));
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(nodes_.data() + at + 4, data.data(), data.size());
  if (!text_.empty()) text_ += '/';
  text_ += text;
}

DevicePathBuilder& DevicePathBuilder::PciRoot(UINT32 uid) {
  std::vector<UINT8> data;
  // The ACPI node holds the hardware ID, here PNP0A03 for a PCI root bridge, and then the unique
  // ID.
  Put<UINT32>(data, EISA_PNP_ID(0x0A03));
  Put<UINT32>(data, uid);
  Node(ACPI_DEVICE_PATH, ACPI_DP, data, "PciRoot(" + HexText(uid) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::Pci(UINT8 device, UINT8 function) {
  // The node stores the function before the device, the reverse of the text and of the parameters.
  const UINT8 data[] = {function, device};
  Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, data, "Pci(" + HexText(device) + "," + HexText(function) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::Sata(UINT16 hbaPort, UINT16 portMultiplierPort, UINT16 lun) {
  std::vector<UINT8> data;
  Put(data, hbaPort);
  Put(data, portMultiplierPort);
  Put(data, lun);
  Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, data,
       "Sata(" + HexText(hbaPort) + "," + HexText(portMultiplierPort) + "," + HexText(lun) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::Usb(UINT8 parentPort, UINT8 interface) {
  const UINT8 data[] = {parentPort, interface};
  Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, data, "USB(" + HexText(parentPort) + "," + HexText(interface) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::Mac(std::span<const UINT8, 6> address, UINT8 ifType) {
  // The node's address field is 32 bytes wide. The six address bytes fill its front, the rest
  // stays zero, and the interface type follows at index 32.
  UINT8 data[sizeof(MAC_ADDR_DEVICE_PATH) - 4] = {};
  std::memcpy(data, address.data(), address.size());
  data[sizeof(EFI_MAC_ADDRESS)] = ifType;
  std::string text = "MAC(";
  for (UINT8 byte : address) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    text += hex;
  }
  Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, data, text + "," + HexText(ifType) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::HardDrive(UINT32 partitionNumber, UINT64 start, UINT64 size,
                                                const EFI_GUID& signature) {
  // The fields take 4 + 8 + 8 + 16 + 1 + 1 = 38 bytes, which makes a 42-byte node. The last two
  // say that the partition table is GPT and the signature a GUID.
  std::vector<UINT8> data;
  Put(data, partitionNumber);
  Put(data, start);
  Put(data, size);
  Put(data, signature);
  Put<UINT8>(data, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  Put<UINT8>(data, SIGNATURE_TYPE_GUID);
  Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, data,
       "HD(" + std::to_string(partitionNumber) + ",GPT," + GuidToString(signature) + "," + HexText(start) + "," +
           HexText(size) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::FilePath(std::u16string_view path) {
  // The extra character is the terminator, zero from the vector's initialisation. An empty path
  // still gives a node with two bytes of data.
  std::vector<UINT8> data((path.size() + 1) * sizeof(char16_t));
  for (size_t i = 0; i < path.size(); ++i) WriteUnaligned16(data.data() + 2 * i, path[i]);
  Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, data, Utf16ToDisplay(path));
  return *this;
}

DevicePathBuilder& DevicePathBuilder::RelativeOffsetRange(UINT64 start, UINT64 end) {
  std::vector<UINT8> data;
  // Four reserved bytes put the start at offset 8 of the node and the end at 16, where
  // ReadOptionRom reads them.
  Put<UINT32>(data, 0);
  Put(data, start);
  Put(data, end);
  Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, data, "Offset(" + HexText(start) + "," + HexText(end) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::VendorMedia(const EFI_GUID& vendor) {
  std::vector<UINT8> data;
  Put(data, vendor);
  Node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, data, "VenMedia(" + GuidToString(vendor) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::FvFile(const EFI_GUID& file) {
  std::vector<UINT8> data;
  Put(data, file);
  Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, data, "FvFile(" + GuidToString(file) + ")");
  return *this;
}

DevicePathBuilder& DevicePathBuilder::Append(const DevicePathBuilder& other) {
  // The other builder's nodes can be joined directly because no end node stands between the two
  // parts.
  nodes_.insert(nodes_.end(), other.nodes_.begin(), other.nodes_.end());
  if (!text_.empty() && !other.text_.empty()) text_ += '/';
  text_ += other.text_;
  return *this;
}

std::vector<UINT8> DevicePathBuilder::Path() const {
  std::vector<UINT8> path(nodes_);
  // The length 4 is written as two bytes, low byte first. A builder without nodes gives just this
  // end node.
  const UINT8 end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  path.insert(path.end(), end, end + sizeof end);
  return path;
}

}  // namespace sim
