// Device path text: every node family from hand-made bytes, with both flags; short, broken
// and unterminated nodes; pool exhaustion.
#include "support/device_path_text/device_path_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/support_fixture.h"

namespace {

using Bytes = std::vector<UINT8>;

// Reads two digits per byte and skips spaces wherever they stand, so the cases can group digits by
// field. Other characters are not checked. With an odd digit count the last digit is dropped and
// the test gets a failure.
Bytes Hex(std::string_view hex) {
  Bytes out;
  // Holds the first digit of a pair; -1 means that no digit is waiting.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    // Setting bit 0x20 folds upper case to lower, so 'D' and 'd' both give 13.
    int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<UINT8>(high << 4 | v));
      high = -1;
    }
  }
  EXPECT_LT(high, 0) << "odd hex digit count: " << hex;
  return out;
}

std::string HexOf(std::string_view ascii) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte of 0x80 or more cannot become a negative index into the digits.
  for (unsigned char c : ascii) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A zero-terminated 16-bit string as node bytes.
std::string Utf16Hex(std::u16string_view text) {
  std::string out;
  // The low byte goes first, so u"A" becomes 4100 and then the 0000 terminator. The two-character
  // string keeps its zero high byte because its length comes from the initializer list, not from a
  // search for a NUL.
  for (char16_t c : text) out += HexOf(std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)});
  return out + "0000";
}

// Length is computed from the data, so these nodes are always consistent: Node(1, 1, "03 1F")
// gives 01 01 06 00 03 1F. Tests that need a wrong Length write the header bytes themselves.
Bytes Node(UINT8 type, UINT8 subType, std::string_view dataHex) {
  Bytes data = Hex(dataHex);
  UINT16 length = static_cast<UINT16>(4 + data.size());
  Bytes n = {type, subType, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)};
  n.insert(n.end(), data.begin(), data.end());
  return n;
}

const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};

// Adds the end node itself, so callers list only the nodes before it and Path({}) is a lone end
// node.
Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes out;
  for (const Bytes& n : nodes) out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), kEnd.begin(), kEnd.end());
  return out;
}

// The first three GUID fields are stored low byte first and the last eight bytes in printed order:
// 44332211 reads as 11223344 and 6655 as 5566, while 99AA stays 99AA. These strings must stay
// above the case table, which is built from them during static initialization in order of
// definition.
const std::string kGuidHex = "44332211 6655 8877 99AABBCCDDEEFF00";
const std::string kGuidText = "11223344-5566-7788-99AA-BBCCDDEEFF00";
// A marker in the case table meaning "the same as the default text"; it is never compared with
// real output.
const std::string kSame = "=";

class DevicePathTextTest : public support_test::SupportTest {
 protected:
  // The text of a path placed at an odd address in an exactly sized block; the pool must
  // hold nothing of the image's afterwards but what the test frees.
  std::string Text(const Bytes& path, bool displayOnly = false, bool shortcuts = true) {
    // The extra byte in front puts the path at an odd address, so its 16-, 32- and 64-bit fields
    // are misaligned. The block still ends with the path's last byte, so a read beyond it leaves
    // the allocation.
    auto block = std::make_unique<UINT8[]>(path.size() + 1);
    std::memcpy(block.get() + 1, path.data(), path.size());
    CHAR16* text =
        FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(block.get() + 1), displayOnly, shortcuts);
    // Keeps a null result apart from an empty text, which is a valid result for a path with only
    // an end node.
    std::string out = "<null>";
    if (text != nullptr) {
      out.clear();
      // A character outside ASCII becomes '?', so a stray 16-bit value shows up in the comparison
      // instead of being cut to its low byte.
      for (const CHAR16* p = text; *p != 0; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
      EXPECT_EQ(Boot().BootServices().FreePool(text), EFI_SUCCESS);
    }
    // The returned text has just been freed, so whatever is still listed was left behind by the
    // formatter, whether it succeeded or returned null.
    EXPECT_TRUE(Boot().ImageAllocations().empty()) << "pool kept after formatting " << out;
    return out;
  }
};

// One node and its text under three flag settings. A row that stops after the text gets kSame for
// the other two, which means that the flags must not change it.
struct NodeCase {
  UINT8 type;
  UINT8 subType;
  // Hex digits of the data after the 4-byte header; Node adds the header and the Length.
  std::string data;
  // Text order often differs from byte order. PCI stores the function before the device, so 03 1F
  // prints Pci(0x1F,0x3). IPv4 stores the local address first but prints the remote one first. A
  // MAC node holds 32 address bytes: interface type 1 prints 6 of them, type 6 all 32.
  std::string text;                 // display-only off, shortcuts on
  // Differs where display-only drops detail, as when the IPv4 text keeps just the remote address,
  // or picks a shorter form, as when an expanded ACPI node prints as PcieRoot(ROOT1).
  std::string displayOnly = kSame;  // display-only on, shortcuts on
  // Without shortcuts, a messaging vendor node with a known GUID falls back to VenMsg with the
  // GUID and the remaining bytes in hex.
  std::string noShortcuts = kSame;  // display-only off, shortcuts off
};

// ACPI IDs are 32-bit values stored low byte first: D041030A is 0x0A0341D0. Its low half 0x41D0
// packs the letters PNP in 5 bits each and its high half is the number, giving PNP0A03. An ID with
// another low half, such as 0x12345678, prints as a plain number in an Acpi node. In AcpiEx a zero
// ID prints as @@@0000, because each 5-bit letter is an offset from '@'.
const NodeCase kNodeCases[] = {
    // Hardware.
    {1, 1, "03 1F", "Pci(0x1F,0x3)"},
    {1, 2, "05", "PcCard(0x5)"},
    {1, 3, "0B000000 0010000000000000 FF1F000000000000", "MemoryMapped(0xB,0x1000,0x1FFF)"},
    {1, 4, kGuidHex + "ABCD", "VenHw(" + kGuidText + ",ABCD)"},
    {1, 4, kGuidHex, "VenHw(" + kGuidText + ")"},
    {1, 5, "02000000", "Ctrl(0x2)"},
    {1, 6, "01 0010000000000000", "BMC(0x1,0x1000)"},
    // ACPI: PNP devices with names, other PNP and non-PNP IDs.
    {2, 1, "D041030A 00000000", "PciRoot(0x0)"},
    {2, 1, "D041080A 01000000", "PcieRoot(0x1)"},
    {2, 1, "D0410406 00000000", "Floppy(0x0)"},
    {2, 1, "D0410103 00000000", "Keyboard(0x0)"},
    {2, 1, "D0410105 01000000", "Serial(0x1)"},
    {2, 1, "D0410104 00000000", "ParallelPort(0x0)"},
    {2, 1, "D041090C 00000000", "Acpi(PNP0C09,0x0)"},
    {2, 1, "78563412 03000000", "Acpi(0x12345678,0x3)"},
    // Expanded ACPI: HID, UID, CID, then the HID, UID and CID strings.
    {2, 2, "D041080A 00000000 D041030A 00 524F4F543100 00", "AcpiExp(PNP0A08,PNP0A03,ROOT1)", "PcieRoot(ROOT1)"},
    {2, 2, "D041080A 00000000 00000000 00 524F4F543100 00", "AcpiExp(PNP0A08,0,ROOT1)", "PcieRoot(ROOT1)"},
    {2, 2, "D041090C 00000000 D041030A 00 5200 00", "AcpiExp(PNP0C09,PNP0A03,R)", "PciRoot(R)"},
    {2, 2, "D041030A 02000000 00000000 00 00 00", "AcpiEx(PNP0A03,@@@0000,0x2,,,)", "PciRoot(0x2)"},
    {2, 2, "D041090C 05000000 00000000 48494453545200 00 43494453545200", "AcpiEx(PNP0C09,@@@0000,0x5,HIDSTR,CIDSTR,)",
     "AcpiEx(PNP0C09,CIDSTR,0x5)"},
    {2, 2, "00000000 00000000 00000000 414350493030303400 553100 00", "AcpiEx(@@@0000,@@@0000,0x0,ACPI0004,,U1)",
     "AcpiEx(ACPI0004,,U1)"},
    {2, 3, "00010080", "AcpiAdr(0x80000100)"},
    {2, 3, "00010080 01000000 02000000", "AcpiAdr(0x80000100,0x1,0x2)"},
    // Messaging: buses and storage.
    {3, 1, "01 00 0300", "Ata(Secondary,Master,0x3)", "Ata(0x3)"},
    {3, 1, "00 01 0000", "Ata(Primary,Slave,0x0)", "Ata(0x0)"},
    {3, 2, "0200 0100", "Scsi(0x2,0x1)"},
    {3, 3, "00000000 0807060504030201 0100000000000000", "Fibre(0x102030405060708,0x1)"},
    {3, 4, "00000000 EFCDAB8967452301", "I1394(0123456789ABCDEF)"},
    {3, 5, "01 00", "USB(0x1,0x0)"},
    {3, 6, "07000000", "I2O(0x7)"},
    {3, 9, "01000000" + kGuidHex + "1000000000000000 2000000000000000 3000000000000000",
     "Infiniband(0x1," + kGuidText + ",0x10,0x20,0x30)"},
    {3, 0x0E, "00000000 00C2010000000000 08 01 01", "Uart(115200,8,N,1)"},
    {3, 0x0E, "00000000 0000000000000000 00 00 00", "Uart(DEFAULT,DEFAULT,D,D)"},
    {3, 0x0E, "00000000 8025000000000000 07 09 02", "Uart(9600,7,x,1.5)"},
    {3, 0x0E, "00000000 8025000000000000 07 05 09", "Uart(9600,7,S,x)"},
    {3, 0x0F, "8680 0100 03 01 02", "UsbHID(0x8086,0x1,0x1,0x2)"},
    {3, 0x0F, "8680 0100 E0 01 02", "UsbWireless(0x8086,0x1,0x1,0x2)"},
    {3, 0x0F, "8680 0100 FE 01 02", "UsbDeviceFirmwareUpdate(0x8086,0x1,0x2)"},
    {3, 0x0F, "8680 0100 FE 03 02", "UsbTestAndMeasurement(0x8086,0x1,0x2)"},
    {3, 0x0F, "8680 0100 FE 04 02", "UsbClass(0x8086,0x1,0xFE,0x4,0x2)"},
    {3, 0x0F, "8680 0100 FF 01 02", "UsbClass(0x8086,0x1,0xFF,0x1,0x2)"},
    {3, 0x10, "0000 8680 0100 41004200", "UsbWwid(0x8086,0x1,0x0,\"AB\")"},
    {3, 0x10, "0200 8680 0100", "UsbWwid(0x8086,0x1,0x2,\"\")"},
    {3, 0x11, "05", "Unit(0x5)"},
    {3, 0x12, "0000 FFFF 0000", "Sata(0x0,0xFFFF,0x0)"},
    {3, 0x15, "00000000 0102030405060708 0000000000000001", "FibreEx(0x0102030405060708,0x0000000000000001)"},
    {3, 0x16, "5000C500AABBCCDD 0000000000000000 2202 0000",
     "SasEx(0x5000C500AABBCCDD,0x0000000000000000,0x0,SAS,External,Direct,0x3)"},
    {3, 0x16, "5000C500AABBCCDD 0000000000000001 5100 0100",
     "SasEx(0x5000C500AABBCCDD,0x0000000000000001,0x1,SATA,Internal,Expanded,0)"},
    {3, 0x16, "5000C500AABBCCDD 0000000000000000 0000 0000",
     "SasEx(0x5000C500AABBCCDD,0x0000000000000000,0x0,NoTopology,0,0,0)"},
    {3, 0x16, "5000C500AABBCCDD 0000000000000000 8100 0000",
     "SasEx(0x5000C500AABBCCDD,0x0000000000000000,0x0,0x81,0,0,0)"},
    {3, 0x17, "01000000 0102030405060708", "NVMe(0x1,08-07-06-05-04-03-02-01)"},
    {3, 0x19, "01 02", "UFS(0x1,0x2)"},
    {3, 0x1A, "03", "SD(0x3)"},
    {3, 0x1B, "010203040506", "Bluetooth(010203040506)"},
    {3, 0x1D, "00", "eMMC(0x0)"},
    {3, 0x1E, "A1A2A3A4A5A6 01", "BluetoothLE(A1A2A3A4A5A6,0x01)"},
    // Messaging: networks.
    {3, 0x0B, "001122334455" + std::string(52, '0') + "01", "MAC(001122334455,0x1)"},
    {3, 0x0B, "001122334455" + std::string(52, '0') + "06", "MAC(001122334455" + std::string(52, '0') + ",0x6)"},
    {3, 0x0C, "C0A8000A C0A80001 0000 0000 0600 01 C0A800FE FFFFFF00",
     "IPv4(192.168.0.1,TCP,Static,192.168.0.10,192.168.0.254,255.255.255.0)", "IPv4(192.168.0.1)"},
    {3, 0x0C, "00000000 0A000001 0000 0000 1100 00", "IPv4(10.0.0.1,UDP,DHCP,0.0.0.0)", "IPv4(10.0.0.1)"},
    {3, 0x0C, "00000000 0A000001 0000 0000 2F00 00", "IPv4(10.0.0.1,0x2F,DHCP,0.0.0.0)", "IPv4(10.0.0.1)"},
    {3, 0x0D,
     "20010DB8000000000000000000000002 FE800000000000000000000000000001 0000 0000 1100 01 40 "
     "20010DB8000000000000000000000001",
     "IPv6(FE80:0000:0000:0000:0000:0000:0000:0001,UDP,StatelessAutoConfigure,2001:0DB8:0000:0000:0000:0000:0000:0002,"
     "0x40,2001:0DB8:0000:0000:0000:0000:0000:0001)",
     "IPv6(FE80:0000:0000:0000:0000:0000:0000:0001)"},
    {3, 0x0D, std::string(64, '0') + "0000 0000 0600 00",
     "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,TCP,Static,0000:0000:0000:0000:0000:0000:0000:0000)",
     "IPv6(0000:0000:0000:0000:0000:0000:0000:0000)"},
    {3, 0x0D, std::string(64, '0') + "0000 0000 0600 02",
     "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,TCP,StatefulAutoConfigure,0000:0000:0000:0000:0000:0000:0000:0000)",
     "IPv6(0000:0000:0000:0000:0000:0000:0000:0000)"},
    {3, 0x13, "0000 0A10 0001020304050607 0100 69716E2E7800",
     "iSCSI(iqn.x,0x1,0x0001020304050607,CRC32C,CRC32C,CHAP_UNI,TCP)"},
    {3, 0x13, "0100 0008 0000000000000000 0200 7400", "iSCSI(t,0x2,0x0000000000000000,None,None,None,reserved)"},
    {3, 0x13, "0000 0000 0000000000000000 0000 00", "iSCSI(,0x0,0x0000000000000000,None,None,CHAP_BI,TCP)"},
    {3, 0x14, "6400", "Vlan(100)"},
    {3, 0x18, HexOf("http://a/b"), "Uri(http://a/b)"},
    {3, 0x18, "", "Uri()"},
    {3, 0x1C, HexOf("HomeNet") + std::string(50, '0'), "Wi-Fi(HomeNet)"},
    {3, 0x1C, HexOf(std::string(32, 'W')), "Wi-Fi(" + std::string(32, 'W') + ")"},
    {3, 0x1F, "00 08080808000000000000000000000000 01010101000000000000000000000000", "Dns(8.8.8.8,1.1.1.1)"},
    {3, 0x1F, "01 20014860486000000000000000008888", "Dns(2001:4860:4860:0000:0000:0000:0000:8888)"},
    // Messaging vendor nodes: fixed names with the shortcuts flag.
    {3, 0x0A, "5347C1E0 BEF9 D211 9A0C0090273FC14D", "VenPcAnsi()", kSame,
     "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
    {3, 0x0A, "6560A6DF 19B4 D311 9A2D0090273FC14D", "VenVt100()", kSame,
     "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
    {3, 0x0A, "0BC7AE7B E057 764C 8E872F9E28088343", "VenVt100Plus()", kSame,
     "VenMsg(7BAEC70B-57E0-4C76-8E87-2F9E28088343)"},
    {3, 0x0A, "D6A015AD EC8B CF4A A073D01DE77E2D88", "VenUtf8()", kSame, "VenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)"},
    {3, 0x0A, "D2E8A4EB 5838 EC41 A2812647BA9660D0", "DebugPort()", kSame,
     "VenMsg(EBA4E8D2-3858-41EC-A281-2647BA9660D0)"},
    {3, 0x0A, "9D9A4937 2F54 894C A02635DA142094E4 01000000", "UartFlowCtrl(Hardware)", kSame,
     "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01000000)"},
    {3, 0x0A, "9D9A4937 2F54 894C A02635DA142094E4 06000000", "UartFlowCtrl(XonXoff)", kSame,
     "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,06000000)"},
    {3, 0x0A, "9D9A4937 2F54 894C A02635DA142094E4 00000000", "UartFlowCtrl(None)", kSame,
     "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,00000000)"},
    {3, 0x0A, "B4DD87D4 8B00 D911 AFDC001083FFCA4D 07000000 DDCCBBAA00C50050 0000000000000000 1100 0000",
     "SAS(0x5000C500AABBCCDD,0x0,0x0,SATA,Internal,Direct,0,0x7)", kSame,
     "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,07000000DDCCBBAA00C50050000000000000000011000000)"},
    {3, 0x0A, "B4DD87D4 8B00 D911 AFDC001083FFCA4D 00000000 0100000000000000 0200000000000000 0000 0300",
     "SAS(0x1,0x2,0x3,NoTopology,0,0,0,0x0)", kSame,
     "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,000000000100000000000000020000000000000000000300)"},
    {3, 0x0A, kGuidHex + "00FF", "VenMsg(" + kGuidText + ",00FF)"},
    // Media.
    {4, 1, "01000000 0008000000000000 0000100000000000" + kGuidHex + "02 02",
     "HD(1,GPT," + kGuidText + ",0x800,0x100000)"},
    {4, 1, "02000000 0008000000000000 0000100000000000 78563412000000000000000000000000 01 01",
     "HD(2,MBR,0x12345678,0x800,0x100000)"},
    {4, 1, "03000000 0008000000000000 0000100000000000 00000000000000000000000000000000 00 00",
     "HD(3,0,0,0x800,0x100000)"},
    {4, 2, "01000000 1000000000000000 2000000000000000", "CDROM(0x1,0x10,0x20)", "CDROM(0x1)"},
    {4, 3, kGuidHex + "01", "VenMedia(" + kGuidText + ",01)"},
    {4, 4, Utf16Hex(u"\\EFI\\BOOT\\BOOTX64.EFI"), "\\EFI\\BOOT\\BOOTX64.EFI"},
    {4, 5, kGuidHex, "Media(" + kGuidText + ")"},
    {4, 6, kGuidHex, "FvFile(" + kGuidText + ")"},
    {4, 7, kGuidHex, "Fv(" + kGuidText + ")"},
    {4, 8, "00000000 0000000000000000 FF0F000000000000", "Offset(0x0,0xFFF)"},
    {4, 9, "0010000000000000 FF1F000000000000 5A53AB77 FC45 4B62 5560F7B281D1F96E 0000",
     "VirtualDisk(0x1000,0x1FFF,0)"},
    {4, 9, "0010000000000000 FF1F000000000000 30BD5A3D 7541 CE87 6D64D2ADE523C4BB 0100", "VirtualCD(0x1000,0x1FFF,1)"},
    {4, 9, "0010000000000000 FF1F000000000000 C902EA5C 074D D369 269F4496FBE096F9 0200",
     "PersistentVirtualDisk(0x1000,0x1FFF,2)"},
    {4, 9, "0010000000000000 FF1F000000000000 88810108 CD42 48BB 100F5387D53DED3D 0300",
     "PersistentVirtualCD(0x1000,0x1FFF,3)"},
    {4, 9, "0010000000000000 FF1F000000000000" + kGuidHex + "0100", "RamDisk(0x1000,0x1FFF,1," + kGuidText + ")"},
    // Legacy BIOS boot devices.
    {5, 1, "0200 0001 4469736B00", "BBS(HD,Disk,0x100)", "BBS(HD,Disk)"},
    {5, 1, "0600 0000 00", "BBS(Network,,0x0)", "BBS(Network,)"},
    {5, 1, "8000 0001 4469736B00", "BBS(0x80,Disk,0x100)", "BBS(0x80,Disk)"},
    // Kinds without a text of their own: the generic form.
    {6, 2, "ABCD", "Path(6,2,ABCD)"},
    {3, 0x30, "", "Msg(48)"},
    {1, 7, "01", "HardwarePath(7,01)"},
    {2, 9, "", "AcpiPath(9)"},
    {4, 0x0A, "FF", "MediaPath(10,FF)"},
    {5, 2, "", "BbsPath(2)"},
    {0x7F, 2, "", "Path(127,2)"},
};

// Runs each node alone in a path, so no separator appears in the expected text. Display-only
// without shortcuts is not tried here; the short-node test uses that pair.
TEST_F(DevicePathTextTest, EveryNodeFamilyWithBothFlags) {
  for (const NodeCase& c : kNodeCases) {
    Bytes path = Path({Node(c.type, c.subType, c.data)});
    // Names the failing row by type, subtype and data, since the table has no names.
    std::string where = "node " + std::to_string(c.type) + "/" + std::to_string(c.subType) + " data " + c.data;
    EXPECT_EQ(Text(path, false, true), c.text) << where;
    EXPECT_EQ(Text(path, true, true), c.displayOnly == kSame ? c.text : c.displayOnly) << where << " (display only)";
    EXPECT_EQ(Text(path, false, false), c.noShortcuts == kSame ? c.text : c.noShortcuts) << where << " (no shortcuts)";
  }
}

// A slash is written before a node only when there is already text in the same instance, and an
// instance end puts a comma in its place. The node's own text may be empty, which is what the last
// two cases are about.
TEST_F(DevicePathTextTest, NodesJoinWithSlashesAndInstancesWithCommas) {
  const Bytes pciRoot = Node(2, 1, "D041030A 00000000");
  const Bytes lpc = Node(1, 1, "00 1F");
  const Bytes sata = Node(1, 1, "02 1F");
  // Flow-control value 3 has no name and prints nothing. After PciRoot(0x0) its slash is still
  // written, so the next node's slash makes two in a row; as the first node it leaves the text
  // empty, and the next node then starts without a slash.
  const Bytes flowNone3 = Node(3, 0x0A, "9D9A4937 2F54 894C A02635DA142094E4 03000000");
  struct Case {
    const char* what;
    Bytes path;
    std::string text;
  };
  const Case cases[] = {
      {"a boot file on a GPT partition",
       Path({pciRoot, sata, Node(3, 0x12, "0000 FFFF 0000"),
             Node(4, 1, "01000000 0008000000000000 0000100000000000" + kGuidHex + "02 02"),
             Node(4, 4, Utf16Hex(u"\\EFI\\BOOT\\BOOTX64.EFI"))}),
       "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT," + kGuidText +
           ",0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI"},
      {"two instances", Path({pciRoot, lpc, kEndInstance, pciRoot, sata}),
       "PciRoot(0x0)/Pci(0x1F,0x0),PciRoot(0x0)/Pci(0x1F,0x2)"},
      {"only the end node", Path({}), ""},
      {"a flow-control value without a name keeps its slash", Path({pciRoot, flowNone3, lpc}),
       "PciRoot(0x0)//Pci(0x1F,0x0)"},
      {"a first node without text adds no slash", Path({flowNone3, lpc}), "Pci(0x1F,0x0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.path), c.text) << c.what;
}

// Null in gives null out, unlike a lone end node, which gives an allocated empty string.
TEST_F(DevicePathTextTest, NullPathGivesNull) {
  EXPECT_EQ(FormatDevicePath(nullptr, FALSE, TRUE), nullptr);
}

// A node too short for its fields must not be read beyond its Length. It prints its family name,
// the subtype in decimal and whatever data it has in hex, so an NVMe node (subtype 0x17) without
// data becomes Msg(23).
TEST_F(DevicePathTextTest, ShortNodesPrintTheGenericForm) {
  struct Case {
    const char* what;
    Bytes node;  // header included, Length as given
    std::string text;
  };
  // Several rows miss by a single byte: expanded ACPI has 11 data bytes where its three IDs take
  // 12, the hard drive has 37 of 38, and the vendor node has 15 of the 16 GUID bytes. The SAS row
  // has 20 bytes after its GUID where the full form has 24, so it still prints as a vendor node
  // with its GUID.
  const Case cases[] = {
      {"PCI without its device", Hex("01 01 05 00 03"), "HardwarePath(1,03)"},
      {"NVMe without data", Hex("03 17 04 00"), "Msg(23)"},
      {"IPv4 without protocol", Hex("03 0C 0C 00 C0A8000A C0A80001"), "Msg(12,C0A8000AC0A80001)"},
      {"MAC without interface type", Node(3, 0x0B, std::string(64, '0')), "Msg(11," + std::string(64, '0') + ")"},
      {"BBS without description", Hex("05 01 07 00 0200 00"), "BbsPath(1,020000)"},
      {"expanded ACPI without CID", Hex("02 02 0F 00 D041030A 00000000 D04103"), "AcpiPath(2,D041030A00000000D04103)"},
      {"hard drive without signature type", Node(4, 1, std::string(74, '1')), "MediaPath(1," + std::string(74, '1') + ")"},
      {"vendor without a whole GUID", Hex("01 04 13 00 443322116655887799AABBCCDDEEFF"),
       "HardwarePath(4,443322116655887799AABBCCDDEEFF)"},
      // Too short for the named form, long enough for the vendor form.
      {"flow control without its value", Node(3, 0x0A, "9D9A4937 2F54 894C A02635DA142094E4"),
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4)"},
      {"SAS without its target port", Node(3, 0x0A, "B4DD87D4 8B00 D911 AFDC001083FFCA4D" + std::string(40, '0')),
       "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D," + std::string(40, '0') + ")"},
  };
  for (const Case& c : cases) {
    Bytes path = c.node;
    path.insert(path.end(), kEnd.begin(), kEnd.end());
    EXPECT_EQ(Text(path), c.text) << c.what;
    // The opposite flag pair must give the same text, since the generic and VenMsg forms depend on
    // neither flag.
    EXPECT_EQ(Text(path, true, false), c.text) << c.what << " (display only, no shortcuts)";
  }
}

// A Length below 4 cannot be stepped over: 0 would never advance and 1 to 3 would land inside the
// same header. The walk ends there and keeps the text made so far.
TEST_F(DevicePathTextTest, LengthBelowFourEndsTheWalk) {
  const Bytes pciRoot = Node(2, 1, "D041030A 00000000");
  for (UINT8 length : {0, 1, 3}) {
    // Nothing after the broken node is read as a node: the path's block ends with it.
    Bytes broken = {0x01, 0x01, length, 0x00};
    // Built by hand because Path would add an end node, and here the header with the bad Length
    // has to be the last thing in the block.
    Bytes path = pciRoot;
    path.insert(path.end(), broken.begin(), broken.end());
    EXPECT_EQ(Text(path), "PciRoot(0x0)") << "Length " << int(length);
    // With nothing before the broken node the result is an empty text, not null.
    EXPECT_EQ(Text(broken), "") << "Length " << int(length) << " first";
  }
}

// Each string fills its node to the last byte, so the node's Length has to end it. Strings that
// would follow it in the same node have no bytes left and read as empty: ABCD as the HID string
// leaves the UID and CID strings blank.
TEST_F(DevicePathTextTest, StringsWithoutTerminatorEndAtTheNode) {
  struct Case {
    const char* what;
    Bytes node;
    std::string text;
    std::string displayOnly;
  };
  // The odd-length file path ends in a lone byte 42 that still prints as B, so its missing high
  // byte counts as zero. If the read ran on, the end node's 7F would make it 0x7F42, which Text
  // shows as '?'.
  const Case cases[] = {
      {"file path of even length", Node(4, 4, "5C00 4100 4200"), "\\AB", "\\AB"},
      {"file path of odd length", Node(4, 4, "5C00 4100 42"), "\\AB", "\\AB"},
      {"BBS description", Node(5, 1, "0500 0000" + HexOf("USBKEY")), "BBS(USB,USBKEY,0x0)", "BBS(USB,USBKEY)"},
      {"expanded ACPI HID string", Node(2, 2, "00000000 00000000 00000000" + HexOf("ABCD")),
       "AcpiEx(@@@0000,@@@0000,0x0,ABCD,,)", "AcpiEx(ABCD,,)"},
      {"expanded ACPI UID string", Node(2, 2, "D041090C 00000000 00000000 00" + HexOf("UID")),
       "AcpiExp(PNP0C09,0,UID)", "AcpiExp(PNP0C09,0,UID)"},
      {"expanded ACPI CID string", Node(2, 2, "D041090C 01000000 00000000 00 00" + HexOf("CID")),
       "AcpiEx(PNP0C09,@@@0000,0x1,,CID,)", "AcpiEx(PNP0C09,CID,0x1)"},
      {"iSCSI target name", Node(3, 0x13, "0000 0000 0000000000000000 0000" + HexOf("iqn")),
       "iSCSI(iqn,0x0,0x0000000000000000,None,None,CHAP_BI,TCP)", "iSCSI(iqn,0x0,0x0000000000000000,None,None,CHAP_BI,TCP)"},
  };
  for (const Case& c : cases) {
    // Only the end node follows: a string read past the node would run into it and show.
    Bytes path = c.node;
    path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
    EXPECT_EQ(Text(path), c.text) << c.what;
    EXPECT_EQ(Text(path, true, true), c.displayOnly) << c.what << " (display only)";
  }
}

// The path mixes nodes that need only their own copy with a serial number, a URI and a file name,
// so failures strike at different stages of the formatting. After every run Text also checks that
// no pool block is left.
TEST_F(DevicePathTextTest, PoolExhaustionGivesNullAndKeepsNothing) {
  Bytes path = Path({Node(2, 1, "D041030A 00000000"), Node(1, 1, "02 1F"), Node(3, 0x10, "0000 8680 0100 41004200"),
                     Node(3, 0x18, HexOf("http://a")), Node(4, 4, Utf16Hex(u"\\A.EFI"))});
  const std::string full = "PciRoot(0x0)/Pci(0x1F,0x2)/UsbWwid(0x8086,0x1,0x0,\"AB\")/Uri(http://a)/\\A.EFI";
  // Proves the text without faults first, so that a mismatch in the loop can be blamed on the
  // injected failure.
  ASSERT_EQ(Text(path), full);
  // Fail each allocation in turn, from the first until formatting no longer reaches it.
  bool reachedTheEnd = false;
  UINT64 failedRuns = 0;
  // The limit of 200 only keeps a formatter that never gets through from looping for ever; the
  // check after the loop then fails.
  for (UINT64 n = 1; n < 200 && !reachedTheEnd; ++n) {
    Boot().Pool().FailNth(n);
    UINT64 before = Boot().Pool().InjectedFailures();
    std::string text = Text(path);
    // Tells whether this run reached allocation n. If it did not, the formatter needs fewer than n
    // allocations and every one of them has had its turn.
    bool failed = Boot().Pool().InjectedFailures() != before;
    // Removes a fault that was not reached, so it cannot strike a later allocation.
    Boot().Pool().ClearFaults();
    if (failed) {
      ++failedRuns;
      // A failure at any point must give null, not a text with a node missing.
      EXPECT_EQ(text, "<null>") << "allocation " << n << " failed";
    } else {
      EXPECT_EQ(text, full);
      reachedTheEnd = true;
    }
  }
  EXPECT_TRUE(reachedTheEnd);
  // At least the five node copies, the serial-number and URI copies and the text itself.
  EXPECT_GE(failedRuns, 8u);
}

}  // namespace
