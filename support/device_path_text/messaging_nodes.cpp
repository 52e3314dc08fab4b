// Messaging device path nodes (type 3): buses, storage links and short-range radios.
#include "support/device_path_text/node_formatters.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"

void FormatAtapiNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly, BOOLEAN) {
  if (DisplayOnly) {
    AppendText(Text, u"Ata(0x%x)", Node16(Node, 6));
    return;
  }
  // Only the value 1 selects Secondary or Slave; any other byte reads as Primary or Master. The
  // last value is the logical unit number, the one field the display form keeps.
  AppendText(Text, u"Ata(%s,%s,0x%x)", Node8(Node, 4) == 1 ? u"Secondary" : u"Primary",
             Node8(Node, 5) == 1 ? u"Slave" : u"Master", Node16(Node, 6));
}

void FormatScsiNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"Scsi(0x%x,0x%x)", Node16(Node, 4), Node16(Node, 6));
}

void FormatFibreChannelNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The 4 bytes after the header are reserved, so the world wide name starts at offset 8 and the
  // logical unit number at 16.
  AppendText(Text, u"Fibre(0x%lx,0x%lx)", Node64(Node, 8), Node64(Node, 16));
}

void Format1394Node(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // Padded with zeros to 16 digits, so the width stays the same for small values.
  AppendText(Text, u"I1394(%016lx)", Node64(Node, 8));
}

void FormatUsbNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"USB(0x%x,0x%x)", Node8(Node, 4), Node8(Node, 5));
}

void FormatI2oNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"I2O(0x%x)", Node32(Node, 4));
}

void FormatInfinibandNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The 16 bytes at offset 8 print in GUID form. The three 64-bit IDs after them end at offset 48,
  // the minimum length in the formatter table.
  AppendText(Text, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", Node32(Node, 4), NodeAt(Node, 8), Node64(Node, 24),
             Node64(Node, 32), Node64(Node, 40));
}

void FormatUartNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // Indexed by the parity byte: default, none, even, odd, mark, space. The array also holds a
  // terminator, which is why the bound used below is 6 and not the array's size.
  static constexpr CHAR16 kParity[] = u"DNEOMS";
  // Each entry carries the closing parenthesis, so the final append also finishes the node's text.
  static constexpr const CHAR16* kStopBits[] = {u"D)", u"1)", u"1.5)", u"2)"};
  UINT64 baud = Node64(Node, 8);
  UINT8 dataBits = Node8(Node, 16);
  UINT8 parity = Node8(Node, 17);
  UINT8 stopBits = Node8(Node, 18);
  // Zero stands for the default, both here and for the data bits. A baud rate of 115200 with 8
  // data bits, parity 1 and stop bits 1 gives Uart(115200,8,N,1).
  if (baud == 0) {
    AppendText(Text, u"Uart(DEFAULT,");
  } else {
    AppendText(Text, u"Uart(%ld,", baud);
  }
  if (dataBits == 0) {
    AppendText(Text, u"DEFAULT,");
  } else {
    AppendText(Text, u"%d,", dataBits);
  }
  // The bounds checks here and on the next line keep a bad byte from indexing past its array; such
  // a value prints as x.
  AppendText(Text, u"%c,", parity < 6 ? kParity[parity] : u'x');
  AppendText(Text, u"%s", stopBits < 4 ? kStopBits[stopBits] : u"x)");
}

namespace {

struct UsbClassName {
  UINT8 Class;
  const CHAR16* Name;
};

// Classes whose name replaces the class number in the text, which is why a match prints four
// numbers where the general UsbClass form prints five.
constexpr UsbClassName kUsbClassNames[] = {
    {0x01, u"UsbAudio"},       {0x02, u"UsbCDCControl"},  {0x03, u"UsbHID"},        {0x06, u"UsbImage"},
    {0x07, u"UsbPrinter"},     {0x08, u"UsbMassStorage"}, {0x09, u"UsbHub"},        {0x0A, u"UsbCDCData"},
    {0x0B, u"UsbSmartCard"},   {0x0E, u"UsbVideo"},       {0xDC, u"UsbDiagnostic"}, {0xE0, u"UsbWireless"},
};

// Application-specific class 0xFE, by subclass 1 to 3.
constexpr const CHAR16* kUsbApplicationFormats[] = {
    u"UsbDeviceFirmwareUpdate(0x%x,0x%x,0x%x)",
    u"UsbIrdaBridge(0x%x,0x%x,0x%x)",
    u"UsbTestAndMeasurement(0x%x,0x%x,0x%x)",
};

constexpr UINT8 kUsbApplicationClass = 0xFE;

}  // namespace

void FormatUsbClassNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  UINT16 vendor = Node16(Node, 4);
  UINT16 product = Node16(Node, 6);
  UINT8 cls = Node8(Node, 8);
  UINT8 subclass = Node8(Node, 9);
  UINT8 protocol = Node8(Node, 10);
  for (const UsbClassName& entry : kUsbClassNames) {
    if (entry.Class == cls) {
      AppendText(Text, u"%s(0x%x,0x%x,0x%x,0x%x)", entry.Name, vendor, product, subclass, protocol);
      return;
    }
  }
  // The range check protects the index: subclass 1 takes entry 0 and subclass 3 takes entry 2. The
  // subclass is implied by the name and is not printed. Any other subclass falls through to the
  // general form.
  if (cls == kUsbApplicationClass && subclass >= 1 && subclass <= 3) {
    AppendText(Text, kUsbApplicationFormats[subclass - 1], vendor, product, protocol);
    return;
  }
  AppendText(Text, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", vendor, product, cls, subclass, protocol);
}

void FormatUsbWwidNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The serial number fills the node from offset 10 and has no terminator of its own.
  UINTN chars = (NodeLength(Node) - 10) / 2;
  // One extra character leaves room for the terminator: a 14-byte node holds (14 - 10) / 2 = 2
  // characters and needs 6 bytes.
  CHAR16* serial = static_cast<CHAR16*>(PoolAlloc((chars + 1) * sizeof(CHAR16)));
  if (serial == nullptr) {
    // Setting the shared flag makes FormatDevicePath free the text and return null, so a path with
    // this node missing never reaches the caller.
    Text->OutOfPool = TRUE;
    return;
  }
  if (chars != 0) MemCopy(serial, NodeAt(Node, 10), chars * sizeof(CHAR16));
  serial[chars] = 0;
  // Vendor and product print first, although the interface number is stored ahead of them at
  // offset 4.
  AppendText(Text, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", Node16(Node, 6), Node16(Node, 8), Node16(Node, 4), serial);
  // AppendText has formatted the string into the text buffer by the time it returns, so the
  // temporary is no longer needed, whether or not the append succeeded.
  gBS->FreePool(serial);
}

void FormatLogicalUnitNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"Unit(0x%x)", Node8(Node, 4));
}

void FormatSataNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // HBA port, port multiplier port and logical unit number, 16 bits each.
  AppendText(Text, u"Sata(0x%x,0x%x,0x%x)", Node16(Node, 4), Node16(Node, 6), Node16(Node, 8));
}

// Both 8-byte fields print byte by byte in stored order, whereas FormatFibreChannelNode reads its
// fields as 64-bit numbers.
void FormatFibreChannelExNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"FibreEx(0x");
  AppendHexBytes(Text, NodeAt(Node, 8), 8);
  AppendText(Text, u",0x");
  AppendHexBytes(Text, NodeAt(Node, 16), 8);
  AppendText(Text, u")");
}

void FormatNvmeNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The EUI-64 prints from its last byte down.
  const UINT8* eui = NodeAt(Node, 8);
  // Stored bytes 01 02 03 04 05 06 07 08 print as 08-07-06-05-04-03-02-01, after the namespace ID
  // from offset 4.
  AppendText(Text, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", Node32(Node, 4), eui[7], eui[6], eui[5],
             eui[4], eui[3], eui[2], eui[1], eui[0]);
}

void FormatUfsNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"UFS(0x%x,0x%x)", Node8(Node, 4), Node8(Node, 5));
}

void FormatSdNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"SD(0x%x)", Node8(Node, 4));
}

void FormatEmmcNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"eMMC(0x%x)", Node8(Node, 4));
}

void FormatBluetoothNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  const UINT8* a = NodeAt(Node, 4);
  // The six address bytes print in stored order, without separators.
  AppendText(Text, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", a[0], a[1], a[2], a[3], a[4], a[5]);
}

void FormatBluetoothLeNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  const UINT8* a = NodeAt(Node, 4);
  // The address type is the single byte right after the six address bytes, at offset 10.
  AppendText(Text, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", a[0], a[1], a[2], a[3], a[4], a[5],
             Node8(Node, 10));
}
