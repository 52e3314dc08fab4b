// Legacy BIOS boot device (BBS) nodes, the end-of-instance node and the generic form of any node
// without a text of its own.
#include "support/device_path_text/node_formatters.h"

namespace {

// Indexed by device type minus 1, so type 1 is Floppy and 6 is Network; the range test in
// FormatBbsNode must match the number of names here.
constexpr const CHAR16* kBbsDeviceTypes[] = {u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};

struct NodeTypeName {
  UINT8 Type;
  const CHAR16* Name;
};

// The null name ends the scan in FormatGenericNode, so that row must stay last.
constexpr NodeTypeName NodeTypeNameTable[] = {
    {HARDWARE_DEVICE_PATH, u"HardwarePath"}, {ACPI_DEVICE_PATH, u"AcpiPath"}, {MESSAGING_DEVICE_PATH, u"Msg"},
    {MEDIA_DEVICE_PATH, u"MediaPath"},       {BBS_DEVICE_PATH, u"BbsPath"},   {0, nullptr},
};

}  // namespace

void FormatBbsNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly, BOOLEAN) {
  UINT16 deviceType = Node16(Node, 4);
  // The description runs from offset 8; the copy's zero padding ends it.
  const CHAR8* description = reinterpret_cast<const CHAR8*>(NodeAt(Node, 8));
  if (deviceType >= 1 && deviceType <= 6) {
    AppendText(Text, u"BBS(%s,%a", kBbsDeviceTypes[deviceType - 1], description);
  } else {
    AppendText(Text, u"BBS(0x%x,%a", deviceType, description);
  }
  if (DisplayOnly) {
    AppendText(Text, u")");
  } else {
    // This word precedes the description in the node but follows it in the text, and display-only
    // text leaves it out.
    AppendText(Text, u",0x%x)", Node16(Node, 6));
  }
}

void FormatEndInstanceNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN, BOOLEAN) {
  AppendText(Text, u",");
}

// With data bytes 01 02, a hardware node of subtype 9 gives HardwarePath(9,0102); a node of
// unlisted type 32 gives Path(32,9,0102).
void FormatGenericNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  const CHAR16* name = nullptr;
  for (const NodeTypeName* row = NodeTypeNameTable; row->Name != nullptr; ++row) {
    if (row->Type == Node->Type) {
      name = row->Name;
      break;
    }
  }
  if (name != nullptr) {
    AppendText(Text, u"%s(%d", name, Node->SubType);
  } else {
    AppendText(Text, u"Path(%d,%d", Node->Type, Node->SubType);
  }
  UINTN length = NodeLength(Node);
  // A node that is only its 4-byte header has no data to print, and the test keeps length - 4 from
  // wrapping.
  if (length > 4) {
    AppendText(Text, u",");
    AppendHexBytes(Text, NodeAt(Node, 4), length - 4);
  }
  AppendText(Text, u")");
}
