#include "sim/outside/device_path_text.h"

#include <cstring>
#include <string_view>

#include "sim/runtime/utf16.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/guid_names.h"
#include "uefi/device_path_nodes.h"
#include "uefi/guids.h"

namespace sim {
namespace {

// One node's bytes; a field past the node's end reads as zeros.
class Node {
 public:
  explicit Node(std::span<const UINT8> bytes) : bytes_(bytes) {}
  size_t Length() const { return bytes_.size(); }
  UINT8 U8(size_t at) const { return at < bytes_.size() ? bytes_[at] : 0; }
  UINT16 U16(size_t at) const { return static_cast<UINT16>(U8(at) | (U8(at + 1) << 8)); }
  UINT32 U32(size_t at) const { return static_cast<UINT32>(U16(at)) | (static_cast<UINT32>(U16(at + 2)) << 16); }
  UINT64 U64(size_t at) const { return static_cast<UINT64>(U32(at)) | (static_cast<UINT64>(U32(at + 4)) << 32); }
  EFI_GUID Guid(size_t at) const {
    EFI_GUID guid{U32(at), U16(at + 4), U16(at + 6), {}};
    for (size_t i = 0; i < 8; ++i) guid.Data4[i] = U8(at + 8 + i);
    return guid;
  }
  // The 8-bit string from `at` up to its terminator or the node's end; each byte is one character.
  std::string Ascii(size_t at) const {
    std::u16string text;
    for (size_t i = at; i < bytes_.size() && bytes_[i] != 0; ++i) text += static_cast<char16_t>(bytes_[i]);
    return Utf16ToDisplay(text);
  }
  // The 16-bit string from `at` up to its terminator or the node's end.
  std::string Wide(size_t at) const {
    std::u16string text;
    for (size_t i = at; i + 1 < bytes_.size(); i += 2) {
      const char16_t c = U16(i);
      if (c == 0) break;
      text += c;
    }
    return Utf16ToDisplay(text);
  }

 private:
  std::span<const UINT8> bytes_;
};

constexpr char kDigits[] = "0123456789ABCDEF";

// "%x": upper-case hexadecimal without leading zeros.
std::string Hex(UINT64 value) {
  char digits[16];
  size_t n = 0;
  do {
    digits[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string out;
  while (n > 0) out += digits[--n];
  return out;
}

// "%0Nx": zero-padded to `width` digits.
std::string HexWidth(UINT64 value, size_t width) {
  std::string digits = Hex(value);
  return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

std::string Hex2(UINT8 value) { return HexWidth(value, 2); }

// "%d" of a 32-bit value: the value as a signed 32-bit number.
std::string Dec(UINT32 value) { return std::to_string(static_cast<int32_t>(value)); }
// "%ld".
std::string Dec64(UINT64 value) { return std::to_string(static_cast<int64_t>(value)); }

std::string Bytes(const Node& node, size_t from, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += Hex2(node.U8(from + i));
  return out;
}

using Formatter = std::string (*)(const Node&);

// Hardware nodes.

std::string Pci(const Node& n) { return "Pci(0x" + Hex(n.U8(5)) + ",0x" + Hex(n.U8(4)) + ")"; }
std::string PcCard(const Node& n) { return "PcCard(0x" + Hex(n.U8(4)) + ")"; }
std::string MemoryMapped(const Node& n) {
  return "MemoryMapped(0x" + Hex(n.U32(4)) + ",0x" + Hex(n.U64(8)) + ",0x" + Hex(n.U64(16)) + ")";
}
std::string Controller(const Node& n) { return "Ctrl(0x" + Hex(n.U32(4)) + ")"; }
std::string Bmc(const Node& n) { return "BMC(0x" + Hex(n.U8(4)) + ",0x" + Hex(n.U64(5)) + ")"; }

// Vendor nodes: the fixed texts of well-known messaging vendors, the two structured ones, or
// the kind, the GUID and the vendor data.
struct VendorName {
  const EFI_GUID* guid;
  std::string_view text;
};
// GUID                            text
constexpr VendorName kMessagingVendors[] = {
    {&EFI_PC_ANSI_GUID, "VenPcAnsi()"},
    {&EFI_VT_100_GUID, "VenVt100()"},
    {&EFI_VT_100_PLUS_GUID, "VenVt100Plus()"},
    {&EFI_VT_UTF8_GUID, "VenUtf8()"},
    {&EFI_DEBUGPORT_PROTOCOL_GUID, "DebugPort()"},
};

std::string Vendor(const Node& n, std::string_view kind) {
  std::string out = "Ven" + std::string(kind) + "(" + GuidToString(n.Guid(4));
  if (n.Length() > 20) out += "," + Bytes(n, 20, n.Length() - 20);
  return out + ")";
}
std::string HardwareVendor(const Node& n) { return Vendor(n, "Hw"); }
std::string MediaVendor(const Node& n) { return Vendor(n, "Media"); }

// SAS topology, long form (",", after every part) or short form.
std::string SasTopology(UINT16 t, bool longForm) {
  const std::string sep = longForm ? "," : "";
  if ((t & 0x8F) == 0) return longForm ? "NoTopology,0,0,0," : "NoTopology,0,0,0";
  if ((t & 0x0F) <= 2 && (t & 0x80) == 0) {
    std::string out = std::string((t & 0x10) != 0 ? "SATA" : "SAS") + "," +
                      ((t & 0x20) != 0 ? "External" : "Internal") + "," + ((t & 0x40) != 0 ? "Expanded" : "Direct") +
                      ",";
    out += (t & 0x0F) == 1 ? "0" : "0x" + Hex((t >> 8) + 1);
    return out + sep;
  }
  return "0x" + Hex(t) + ",0,0,0" + sep;
}

std::string MessagingVendor(const Node& n) {
  const EFI_GUID guid = n.Guid(4);
  for (const VendorName& v : kMessagingVendors)
    if (GuidEquals(*v.guid, guid)) return std::string(v.text);
  if (GuidEquals(guid, DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL)) {
    static constexpr const char* kFlow[] = {"None", "Hardware", "XonXoff"};
    const UINT32 flow = n.U32(20) & 3;
    return flow == 3 ? std::string() : "UartFlowCtrl(" + std::string(kFlow[flow]) + ")";
  }
  if (GuidEquals(guid, EFI_SAS_DEVICE_PATH_GUID))
    return "SAS(0x" + Hex(n.U64(24)) + ",0x" + Hex(n.U64(32)) + ",0x" + Hex(n.U16(42)) + "," +
           SasTopology(n.U16(40), true) + "0x" + Hex(n.U32(20)) + ")";
  return Vendor(n, "Msg");
}

// ACPI nodes.

std::string Acpi(const Node& n) {
  const UINT32 hid = n.U32(4), uid = n.U32(8);
  if ((hid & 0xFFFF) != 0x41D0) return "Acpi(0x" + HexWidth(hid, 8) + ",0x" + Hex(uid) + ")";
  struct Named {
    UINT32 id;
    std::string_view name;
  };
  // PNP id  name
  static constexpr Named kNames[] = {{0x0A03, "PciRoot"},  {0x0A08, "PcieRoot"}, {0x0604, "Floppy"},
                                     {0x0301, "Keyboard"}, {0x0501, "Serial"},   {0x0401, "ParallelPort"}};
  for (const Named& named : kNames)
    if (hid >> 16 == named.id) return std::string(named.name) + "(0x" + Hex(uid) + ")";
  return "Acpi(PNP" + HexWidth(hid >> 16, 4) + ",0x" + Hex(uid) + ")";
}

// The text of a compressed EISA id: three letters, then the product number.
std::string EisaText(UINT32 id) {
  std::string out;
  out += static_cast<char>(0x40 + ((id >> 10) & 0x1F));
  out += static_cast<char>(0x40 + ((id >> 5) & 0x1F));
  out += static_cast<char>(0x40 + (id & 0x1F));
  return out + HexWidth(id >> 16, 4);
}

std::string AcpiExpanded(const Node& n) {
  const UINT32 hid = n.U32(4), uid = n.U32(8), cid = n.U32(12);
  // The three strings follow one another from offset 16, each up to its terminator.
  size_t at = 16;
  const std::string hidText = n.Ascii(at);
  while (at < n.Length() && n.U8(at) != 0) ++at;
  const std::string uidText = n.Ascii(++at);
  while (at < n.Length() && n.U8(at) != 0) ++at;
  const std::string cidText = n.Ascii(++at);
  if (hidText.empty() && cidText.empty() && !uidText.empty())
    return "AcpiExp(" + EisaText(hid) + "," + (cid == 0 ? "0" : EisaText(cid)) + "," + uidText + ")";
  return "AcpiEx(" + EisaText(hid) + "," + EisaText(cid) + ",0x" + Hex(uid) + "," + hidText + "," + cidText + "," +
         uidText + ")";
}

std::string AcpiAdr(const Node& n) {
  std::string out = "AcpiAdr(0x" + Hex(n.U32(4));
  for (size_t i = 0; i < (n.Length() > 8 ? (n.Length() - 8) / 4 : 0); ++i) out += ",0x" + Hex(n.U32(8 + 4 * i));
  return out + ")";
}

// Messaging nodes.

std::string Atapi(const Node& n) {
  return std::string("Ata(") + (n.U8(4) == 1 ? "Secondary" : "Primary") + "," + (n.U8(5) == 1 ? "Slave" : "Master") +
         ",0x" + Hex(n.U16(6)) + ")";
}
std::string Scsi(const Node& n) { return "Scsi(0x" + Hex(n.U16(4)) + ",0x" + Hex(n.U16(6)) + ")"; }
std::string Fibre(const Node& n) { return "Fibre(0x" + Hex(n.U64(8)) + ",0x" + Hex(n.U64(16)) + ")"; }
std::string I1394(const Node& n) { return "I1394(" + HexWidth(n.U64(8), 16) + ")"; }
std::string Usb(const Node& n) { return "USB(0x" + Hex(n.U8(4)) + ",0x" + Hex(n.U8(5)) + ")"; }
std::string I2o(const Node& n) { return "I2O(0x" + Hex(n.U32(4)) + ")"; }
std::string Infiniband(const Node& n) {
  return "Infiniband(0x" + Hex(n.U32(4)) + "," + GuidToString(n.Guid(8)) + ",0x" + Hex(n.U64(24)) + ",0x" +
         Hex(n.U64(32)) + ",0x" + Hex(n.U64(40)) + ")";
}
std::string Mac(const Node& n) {
  const UINT8 type = n.U8(36);
  return "MAC(" + Bytes(n, 4, type == 0 || type == 1 ? 6 : 32) + ",0x" + Hex(type) + ")";
}

std::string Ipv4Address(const Node& n, size_t at) {
  return std::to_string(n.U8(at)) + "." + std::to_string(n.U8(at + 1)) + "." + std::to_string(n.U8(at + 2)) + "." +
         std::to_string(n.U8(at + 3));
}
std::string Ipv6Address(const Node& n, size_t at) {
  std::string out;
  for (size_t i = 0; i < 16; i += 2) out += (i == 0 ? "" : ":") + Hex2(n.U8(at + i)) + Hex2(n.U8(at + i + 1));
  return out;
}
std::string IpProtocol(UINT16 protocol) {
  return protocol == 6 ? "TCP" : protocol == 17 ? "UDP" : "0x" + Hex(protocol);
}
std::string Ipv4(const Node& n) {
  std::string out = "IPv4(" + Ipv4Address(n, 8) + "," + IpProtocol(n.U16(16)) + "," +
                    (n.U8(18) != 0 ? "Static" : "DHCP") + "," + Ipv4Address(n, 4);
  if (n.Length() == 27) out += "," + Ipv4Address(n, 19) + "," + Ipv4Address(n, 23);
  return out + ")";
}
std::string Ipv6(const Node& n) {
  const UINT8 origin = n.U8(42);
  std::string out = "IPv6(" + Ipv6Address(n, 20) + "," + IpProtocol(n.U16(40)) +
                    (origin == 0   ? ",Static,"
                     : origin == 1 ? ",StatelessAutoConfigure,"
                                   : ",StatefulAutoConfigure,") +
                    Ipv6Address(n, 4);
  if (n.Length() == 60) out += ",0x" + Hex(n.U8(43)) + "," + Ipv6Address(n, 44);
  return out + ")";
}

std::string Uart(const Node& n) {
  static constexpr char kParity[] = "DNEOMS";
  static constexpr const char* kStop[] = {"D)", "1)", "1.5)", "2)"};
  const UINT64 baud = n.U64(8);
  const UINT8 data = n.U8(16), parity = n.U8(17), stop = n.U8(18);
  std::string out = "Uart(" + (baud == 0 ? std::string("DEFAULT") : Dec64(baud)) + "," +
                    (data == 0 ? std::string("DEFAULT") : std::to_string(data)) + ",";
  out += parity < 6 ? kParity[parity] : 'x';
  return out + "," + (stop < 4 ? kStop[stop] : "x)");
}

std::string UsbClass(const Node& n) {
  const UINT16 vendor = n.U16(4), product = n.U16(6);
  const UINT8 cls = n.U8(8), sub = n.U8(9), protocol = n.U8(10);
  struct ClassName {
    UINT8 cls;
    std::string_view name;
  };
  // class  name
  static constexpr ClassName kClasses[] = {
      {0x01, "UsbAudio"},     {0x02, "UsbCDCControl"},  {0x03, "UsbHID"},        {0x06, "UsbImage"},
      {0x07, "UsbPrinter"},   {0x08, "UsbMassStorage"}, {0x09, "UsbHub"},        {0x0A, "UsbCDCData"},
      {0x0B, "UsbSmartCard"}, {0x0E, "UsbVideo"},       {0xDC, "UsbDiagnostic"}, {0xE0, "UsbWireless"},
  };
  static constexpr std::string_view kApplicationClasses[] = {"UsbDeviceFirmwareUpdate", "UsbIrdaBridge",
                                                             "UsbTestAndMeasurement"};
  const std::string ids = "(0x" + Hex(vendor) + ",0x" + Hex(product) + ",0x";
  for (const ClassName& c : kClasses)
    if (c.cls == cls) return std::string(c.name) + ids + Hex(sub) + ",0x" + Hex(protocol) + ")";
  if (cls == 0xFE && sub >= 1 && sub <= 3) return std::string(kApplicationClasses[sub - 1]) + ids + Hex(protocol) + ")";
  return "UsbClass" + ids + Hex(cls) + ",0x" + Hex(sub) + ",0x" + Hex(protocol) + ")";
}

std::string UsbWwid(const Node& n) {
  return "UsbWwid(0x" + Hex(n.U16(6)) + ",0x" + Hex(n.U16(8)) + ",0x" + Hex(n.U16(4)) + ",\"" + n.Wide(10) + "\")";
}
std::string LogicalUnit(const Node& n) { return "Unit(0x" + Hex(n.U8(4)) + ")"; }
std::string Sata(const Node& n) {
  return "Sata(0x" + Hex(n.U16(4)) + ",0x" + Hex(n.U16(6)) + ",0x" + Hex(n.U16(8)) + ")";
}

std::string Iscsi(const Node& n) {
  const UINT16 options = n.U16(6);
  return "iSCSI(" + n.Ascii(18) + ",0x" + Hex(n.U16(16)) + ",0x" + Bytes(n, 8, 8) + "," +
         ((options & 0x0002) != 0 ? "CRC32C" : "None") + "," + ((options & 0x0008) != 0 ? "CRC32C" : "None") + "," +
         ((options & 0x0800) != 0   ? "None"
          : (options & 0x1000) != 0 ? "CHAP_UNI"
                                    : "CHAP_BI") +
         "," + (n.U16(4) == 0 ? "TCP" : "reserved") + ")";
}
std::string Vlan(const Node& n) { return "Vlan(" + std::to_string(n.U16(4)) + ")"; }
std::string FibreEx(const Node& n) { return "FibreEx(0x" + Bytes(n, 8, 8) + ",0x" + Bytes(n, 16, 8) + ")"; }
std::string SasEx(const Node& n) {
  return "SasEx(0x" + Bytes(n, 4, 8) + ",0x" + Bytes(n, 12, 8) + ",0x" + Hex(n.U16(22)) + "," +
         SasTopology(n.U16(20), false) + ")";
}
std::string Nvme(const Node& n) {
  std::string out = "NVMe(0x" + Hex(n.U32(4)) + ",";
  for (size_t i = 0; i < 8; ++i) out += (i == 0 ? "" : "-") + Hex2(n.U8(15 - i));
  return out + ")";
}
std::string Uri(const Node& n) { return "Uri(" + n.Ascii(4) + ")"; }
std::string Ufs(const Node& n) { return "UFS(0x" + Hex(n.U8(4)) + ",0x" + Hex(n.U8(5)) + ")"; }
std::string Sd(const Node& n) { return "SD(0x" + Hex(n.U8(4)) + ")"; }
std::string Bluetooth(const Node& n) { return "Bluetooth(" + Bytes(n, 4, 6) + ")"; }
std::string WiFi(const Node& n) {
  // The SSID is the 32 bytes from offset 4, ended after the 32nd at the latest.
  std::u16string ssid;
  for (size_t i = 4; i < 36 && n.U8(i) != 0; ++i) ssid += static_cast<char16_t>(n.U8(i));
  return "Wi-Fi(" + Utf16ToDisplay(ssid) + ")";
}
std::string Emmc(const Node& n) { return "eMMC(0x" + Hex(n.U8(4)) + ")"; }
std::string BluetoothLe(const Node& n) { return "BluetoothLE(" + Bytes(n, 4, 6) + ",0x" + Hex2(n.U8(10)) + ")"; }
std::string Dns(const Node& n) {
  std::string out = "Dns(";
  const size_t count = n.Length() > 5 ? (n.Length() - 5) / 16 : 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 5 + 16 * i;
    out += (i == 0 ? "" : ",") + (n.U8(4) == 0 ? Ipv4Address(n, at) : Ipv6Address(n, at));
  }
  return out + ")";
}

// Media nodes.

std::string HardDrive(const Node& n) {
  const UINT8 signatureType = n.U8(41);
  std::string out = "HD(" + Dec(n.U32(4)) + ",";
  if (signatureType == SIGNATURE_TYPE_MBR)
    out += "MBR,0x" + HexWidth(n.U32(24), 8) + ",";
  else if (signatureType == SIGNATURE_TYPE_GUID)
    out += "GPT," + GuidToString(n.Guid(24)) + ",";
  else
    out += std::to_string(signatureType) + ",0,";
  return out + "0x" + Hex(n.U64(8)) + ",0x" + Hex(n.U64(16)) + ")";
}
std::string CdRom(const Node& n) {
  return "CDROM(0x" + Hex(n.U32(4)) + ",0x" + Hex(n.U64(8)) + ",0x" + Hex(n.U64(16)) + ")";
}
std::string FilePath(const Node& n) { return n.Wide(4); }
std::string MediaProtocol(const Node& n) { return "Media(" + GuidToString(n.Guid(4)) + ")"; }
std::string FvFile(const Node& n) { return "FvFile(" + GuidToString(n.Guid(4)) + ")"; }
std::string Fv(const Node& n) { return "Fv(" + GuidToString(n.Guid(4)) + ")"; }
std::string OffsetRange(const Node& n) { return "Offset(0x" + Hex(n.U64(8)) + ",0x" + Hex(n.U64(16)) + ")"; }
std::string RamDisk(const Node& n) {
  struct Kind {
    const EFI_GUID* guid;
    std::string_view name;
  };
  // type GUID                          name
  static constexpr Kind kKinds[] = {
      {&EFI_VIRTUAL_DISK_GUID, "VirtualDisk"},
      {&EFI_VIRTUAL_CD_GUID, "VirtualCD"},
      {&EFI_PERSISTENT_VIRTUAL_DISK_GUID, "PersistentVirtualDisk"},
      {&EFI_PERSISTENT_VIRTUAL_CD_GUID, "PersistentVirtualCD"},
  };
  const std::string fields = "(0x" + Hex(n.U64(4)) + ",0x" + Hex(n.U64(12)) + "," + std::to_string(n.U16(36));
  const EFI_GUID type = n.Guid(20);
  for (const Kind& k : kKinds)
    if (GuidEquals(*k.guid, type)) return std::string(k.name) + fields + ")";
  return "RamDisk" + fields + "," + GuidToString(type) + ")";
}

std::string Bbs(const Node& n) {
  static constexpr const char* kTypes[] = {"Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
  const UINT16 type = n.U16(4);
  const std::string kind = type >= 1 && type <= 6 ? kTypes[type - 1] : "0x" + Hex(type);
  return "BBS(" + kind + "," + n.Ascii(8) + ",0x" + Hex(n.U16(6)) + ")";
}

std::string EndInstance(const Node&) { return ","; }

struct NodeRow {
  UINT8 type;
  UINT8 subType;
  Formatter format;
};
// type                    subtype                           formatter
constexpr NodeRow kNodeFormatters[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, Pci},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, PcCard},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MemoryMapped},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, HardwareVendor},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, Controller},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, Bmc},
    {ACPI_DEVICE_PATH, ACPI_DP, Acpi},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, AcpiExpanded},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, AcpiAdr},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, Atapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, Scsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, Fibre},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, I1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, Usb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, I2o},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, Infiniband},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, MessagingVendor},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Mac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Ipv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, Ipv6},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, Uart},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClass},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, UsbWwid},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, LogicalUnit},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, Sata},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, Iscsi},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, Vlan},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, FibreEx},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, SasEx},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, Nvme},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, Uri},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, Ufs},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, Sd},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, Bluetooth},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, WiFi},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, Emmc},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, BluetoothLe},
    {MESSAGING_DEVICE_PATH, MSG_DNS_DP, Dns},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, HardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, CdRom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, MediaVendor},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FilePath},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, MediaProtocol},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, FvFile},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Fv},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, OffsetRange},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDisk},
    {BBS_DEVICE_PATH, BBS_BBS_DP, Bbs},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, EndInstance},
};
static_assert(std::size(kNodeFormatters) == 49);

// A node without a row: the type's name (or its number) and subtype, then the node's data.
std::string Generic(const Node& n, UINT8 type, UINT8 subType) {
  static constexpr const char* kTypeNames[] = {"HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};
  std::string out = type >= 1 && type <= 5 ? std::string(kTypeNames[type - 1]) + "(" + std::to_string(subType)
                                           : "Path(" + std::to_string(type) + "," + std::to_string(subType);
  if (n.Length() > 4) out += "," + Bytes(n, 4, n.Length() - 4);
  return out + ")";
}

std::string NodeText(const DevicePathNodeRef& ref) {
  const Node node(ref.Bytes());
  for (const NodeRow& row : kNodeFormatters)
    if (row.type == ref.type && row.subType == ref.subType) return row.format(node);
  return Generic(node, ref.type, ref.subType);
}

}  // namespace

std::optional<std::string> DevicePathText(std::span<const UINT8> path) {
  if (path.empty()) return std::nullopt;
  const DevicePathWalk walk =
      WalkDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size());
  if (!walk.complete) return std::nullopt;
  std::string text;
  for (const DevicePathNodeRef& node : walk.nodes) {
    const bool instanceEnd = node.type == END_DEVICE_PATH_TYPE && node.subType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
    if (!text.empty() && !instanceEnd && text.back() != ',') text += '/';
    text += NodeText(node);
  }
  return text;
}

std::optional<std::string> DevicePathText(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return std::nullopt;
  const size_t size = DevicePathSize(path);
  if (size == 0) return std::nullopt;
  return DevicePathText(std::span(reinterpret_cast<const UINT8*>(path), size));
}

}  // namespace sim
