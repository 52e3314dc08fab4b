// Vendor-defined nodes of the hardware, messaging and media types: a GUID at offset 4 and
// vendor data from offset 20 to the node's end. Some messaging GUIDs have fixed names.
#include "support/device_path_text/node_formatters.h"
#include "support/device_path_text/sas_topology.h"

namespace {

// Text is the complete output for a node with this GUID, parentheses included.
struct VendorShortcut {
  EFI_GUID Guid;
  const CHAR16* Text;
};

// Terminal types and the debug port.
constexpr VendorShortcut kMessagingShortcuts[] = {
    {{0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, u"VenPcAnsi()"},
    {{0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}, u"VenVt100()"},
    {{0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}}, u"VenVt100Plus()"},
    {{0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}}, u"VenUtf8()"},
    {{0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}}, u"DebugPort()"},
};

constexpr EFI_GUID kUartFlowControlGuid = {0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
constexpr EFI_GUID kSasGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// The 4-byte node header plus the 16-byte GUID; vendor data starts here.
constexpr UINTN kVendorHeaderLength = 20;
constexpr UINTN kUartFlowControlLength = 24;  // up to the flow-control UINT32
constexpr UINTN kSasLength = 44;              // up to the relative target port

// Indexed by the low two bits of the flow-control value, after 3 has been excluded.
constexpr const CHAR16* kFlowControlNames[] = {u"None", u"Hardware", u"XonXoff"};

// Returns true when the node has been dealt with. On false nothing has been appended, so the
// caller can still write the plain vendor form without leaving a partial text in front of it.
bool FormatMessagingShortcut(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  for (const VendorShortcut& shortcut : kMessagingShortcuts) {
    // These entries match on the GUID alone, so data after it does not appear in the text.
    if (NodeGuidIs(Node, 4, shortcut.Guid)) {
      AppendText(Text, u"%s", shortcut.Text);
      return true;
    }
  }
  UINTN length = NodeLength(Node);
  // A node with this GUID that is too short for the value falls through to the plain vendor form,
  // which prints the bytes it does have.
  if (NodeGuidIs(Node, 4, kUartFlowControlGuid) && length >= kUartFlowControlLength) {
    // The value 3 has no name and adds no text.
    UINT32 flow = Node32(Node, 20) & 3;
    if (flow < 3) AppendText(Text, u"UartFlowCtrl(%s)", kFlowControlNames[flow]);
    return true;
  }
  if (NodeGuidIs(Node, 4, kSasGuid) && length >= kSasLength) {
    // Fields are printed out of node order: the two 64-bit values, the word at 42, the topology at
    // 40, and last the UINT32 at 20. The long topology form supplies the comma before that last
    // field.
    AppendText(Text, u"SAS(0x%lx,0x%lx,0x%x,", Node64(Node, 24), Node64(Node, 32), Node16(Node, 42));
    AppendSasTopology(Text, Node16(Node, 40), true);
    AppendText(Text, u"0x%x)", Node32(Node, 20));
    return true;
  }
  return false;
}

// Shared by all three node types, with Kind completing the name: Hw and data bytes 01 02 give
// VenHw(, the GUID, then ,0102). The %g conversion takes a pointer and reads the GUID byte-wise,
// so its offset of 4 needs no alignment.
void FormatVendorNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, const CHAR16* Kind) {
  AppendText(Text, u"Ven%s(%g", Kind, NodeAt(Node, 4));
  UINTN length = NodeLength(Node);
  // Without vendor data there is no second field, and the subtraction below cannot wrap.
  if (length > kVendorHeaderLength) {
    AppendText(Text, u",");
    AppendHexBytes(Text, NodeAt(Node, kVendorHeaderLength), length - kVendorHeaderLength);
  }
  AppendText(Text, u")");
}

}  // namespace

void FormatHardwareVendorNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  FormatVendorNode(Text, Node, u"Hw");
}

void FormatMessagingVendorNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN,
                               BOOLEAN AllowShortcuts) {
  // When shortcuts are not allowed, even a known GUID is printed in full.
  if (AllowShortcuts && FormatMessagingShortcut(Text, Node)) return;
  FormatVendorNode(Text, Node, u"Msg");
}

void FormatMediaVendorNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  FormatVendorNode(Text, Node, u"Media");
}
