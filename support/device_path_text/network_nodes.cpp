// Messaging device path nodes (type 3) of networks: MAC, IP, iSCSI, VLAN, URI, Wi-Fi, DNS.
#include "support/device_path_text/node_formatters.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"

namespace {

// Needs 4 readable bytes, printed in stored order: C0 A8 00 01 gives 192.168.0.1.
void AppendIpv4Address(TextBuffer* Text, const UINT8* a) {
  AppendText(Text, u"%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

// Eight groups of four hex digits, no shortening.
void AppendIpv6Address(TextBuffer* Text, const UINT8* a) {
  AppendText(Text, u"%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0], a[1], a[2], a[3],
             a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

// Names the IP protocol numbers 6 and 17 and prints any other in hex, so 1 gives 0x1.
void AppendIpProtocol(TextBuffer* Text, UINT16 Protocol) {
  if (Protocol == 6) {
    AppendText(Text, u"TCP");
  } else if (Protocol == 17) {
    AppendText(Text, u"UDP");
  } else {
    AppendText(Text, u"0x%x", Protocol);
  }
}

// The 19 bytes every IPv4 node must have, then a 4-byte gateway and a 4-byte subnet mask: 19 + 4 +
// 4 = 27.
constexpr UINTN kIpv4NodeWithGatewayLength = 27;
// The 43 bytes every IPv6 node must have, then a prefix length byte and a 16-byte gateway: 43 + 1
// + 16 = 60.
constexpr UINTN kIpv6NodeWithGatewayLength = 60;

}  // namespace

// The address field always spans 32 bytes, so the interface type sits at offset 36 however few
// address bytes are in use.
void FormatMacNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // Interface types 0 and 1 (Ethernet) have 6-byte addresses; others use all 32.
  UINT8 ifType = Node8(Node, 36);
  AppendText(Text, u"MAC(");
  AppendHexBytes(Text, NodeAt(Node, 4), ifType == 0 || ifType == 1 ? 6 : 32);
  AppendText(Text, u",0x%x)", ifType);
}

void FormatIpv4Node(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly, BOOLEAN) {
  AppendText(Text, u"IPv4(");
  // The remote address prints first, although the local address is stored ahead of it at offset 4.
  // The ports at offsets 12 and 14 do not appear in the text.
  AppendIpv4Address(Text, NodeAt(Node, 8));
  if (DisplayOnly) {
    AppendText(Text, u")");
    return;
  }
  AppendText(Text, u",");
  AppendIpProtocol(Text, Node16(Node, 16));
  AppendText(Text, u",%s,", Node8(Node, 18) != 0 ? u"Static" : u"DHCP");
  AppendIpv4Address(Text, NodeAt(Node, 4));
  // The table admits nodes from 19 bytes up, so the gateway and mask are read only when the length
  // shows that they are there.
  if (NodeLength(Node) == kIpv4NodeWithGatewayLength) {
    AppendText(Text, u",");
    AppendIpv4Address(Text, NodeAt(Node, 19));
    AppendText(Text, u",");
    AppendIpv4Address(Text, NodeAt(Node, 23));
  }
  AppendText(Text, u")");
}

void FormatIpv6Node(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly, BOOLEAN) {
  AppendText(Text, u"IPv6(");
  // As with IPv4, the remote address leads, and it is all that the display form shows.
  AppendIpv6Address(Text, NodeAt(Node, 20));
  if (DisplayOnly) {
    AppendText(Text, u")");
    return;
  }
  AppendText(Text, u",");
  AppendIpProtocol(Text, Node16(Node, 40));
  UINT8 origin = Node8(Node, 42);
  // Every origin other than 0 and 1 prints as stateful.
  AppendText(Text, origin == 0 ? u",Static," : origin == 1 ? u",StatelessAutoConfigure," : u",StatefulAutoConfigure,");
  AppendIpv6Address(Text, NodeAt(Node, 4));
  if (NodeLength(Node) == kIpv6NodeWithGatewayLength) {
    AppendText(Text, u",0x%x,", Node8(Node, 43));
    AppendIpv6Address(Text, NodeAt(Node, 44));
  }
  AppendText(Text, u")");
}

void FormatIscsiNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  UINT16 protocol = Node16(Node, 4);
  UINT16 options = Node16(Node, 6);
  // The target name runs from offset 18; the copy's zero padding ends it.
  AppendText(Text, u"iSCSI(%a,0x%x,0x", reinterpret_cast<const CHAR8*>(NodeAt(Node, 18)), Node16(Node, 16));
  AppendHexBytes(Text, NodeAt(Node, 8), 8);
  // The option bits print as header digest, data digest and authentication. Options 0x1002 give
  // CRC32C, None and CHAP_UNI.
  AppendText(Text, u",%s,", (options & 0x0002) != 0 ? u"CRC32C" : u"None");
  AppendText(Text, u"%s,", (options & 0x0008) != 0 ? u"CRC32C" : u"None");
  // Bit 0x0800 means no authentication and is tested first, so it wins when 0x1000 is set too.
  // With neither bit set, the text is CHAP_BI.
  AppendText(Text, u"%s,", (options & 0x0800) != 0 ? u"None" : (options & 0x1000) != 0 ? u"CHAP_UNI" : u"CHAP_BI");
  AppendText(Text, u"%s)", protocol == 0 ? u"TCP" : u"reserved");
}

void FormatVlanNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"Vlan(%d)", Node16(Node, 4));
}

void FormatUriNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The table's minimum length of 4 keeps this from wrapping. A node with no data still allocates
  // one byte for the terminator and prints Uri().
  UINTN length = NodeLength(Node) - 4;
  CHAR8* uri = static_cast<CHAR8*>(PoolAlloc(length + 1));
  if (uri == nullptr) {
    // FormatDevicePath sees this flag after the formatter returns and gives up the whole text.
    Text->OutOfPool = TRUE;
    return;
  }
  if (length != 0) MemCopy(uri, NodeAt(Node, 4), length);
  uri[length] = 0;
  AppendText(Text, u"Uri(%a)", uri);
  gBS->FreePool(uri);
}

void FormatWifiNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The SSID field is 32 bytes; a 32-character SSID has no terminator.
  CHAR8 ssid[33];
  // The table requires 36 bytes, the header plus this field, so the copy stays within the node.
  MemCopy(ssid, NodeAt(Node, 4), 32);
  ssid[32] = 0;
  AppendText(Text, u"Wi-Fi(%a)", ssid);
}

void FormatDnsNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  bool ipv6 = Node8(Node, 4) != 0;
  // A 37-byte node holds (37 - 5) / 16 = 2 servers. A trailing partial address is ignored, and a
  // 5-byte node gives Dns().
  UINTN servers = (NodeLength(Node) - 5) / 16;
  AppendText(Text, u"Dns(");
  for (UINTN i = 0; i < servers; ++i) {
    if (i != 0) AppendText(Text, u",");
    // Each server takes a 16-byte slot in either family; an IPv4 address uses just the first 4
    // bytes of its slot.
    const UINT8* address = NodeAt(Node, 5 + 16 * i);
    if (ipv6) {
      AppendIpv6Address(Text, address);
    } else {
      AppendIpv4Address(Text, address);
    }
  }
  AppendText(Text, u")");
}
