// Node formatters: one function per node kind, each appending that node's text. They run on
// a pool copy of the node followed by kNodeCopyPadding zero bytes, so a string field that
// lacks its terminator ends inside the copy. The table gives each kind the Length its fields
// need; a shorter node is printed in the generic form instead.
#pragma once
#include "platform/unaligned.h"
#include "support/device_path/node.h"
#include "support/device_path_text/text_buffer.h"
#include "support/services/guid_halves.h"
#include "uefi/device_path.h"

using NodeFormatter = void (*)(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly,
                               BOOLEAN AllowShortcuts);

struct NodeFormatterEntry {
  UINT8 Type;
  UINT8 SubType;
  UINT16 MinLength;  // bytes up to the end of the last field the formatter reads
  NodeFormatter Formatter;
};

// Zero bytes after each node copy: a 16-bit terminator at either byte parity, and room for
// the three 8-bit strings of an expanded ACPI node to end inside the copy.
inline constexpr UINTN kNodeCopyPadding = 4;

// The formatter for Node: its row when the node is long enough, else the generic one.
NodeFormatter LookupNodeFormatter(const EFI_DEVICE_PATH_PROTOCOL* Node);

// Field access by byte offset within the node, header included; fields are little-endian and
// may be unaligned.
inline const UINT8* NodeAt(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) {
  return reinterpret_cast<const UINT8*>(Node) + Offset;
}
inline UINT8 Node8(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) { return *NodeAt(Node, Offset); }
inline UINT16 Node16(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) { return ReadUnaligned16(NodeAt(Node, Offset)); }
inline UINT32 Node32(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) { return ReadUnaligned32(NodeAt(Node, Offset)); }
inline UINT64 Node64(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) { return ReadUnaligned64(NodeAt(Node, Offset)); }
inline UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) { return DevPathNodeLength(Node); }

// The GUID at Offset equals Guid; the comparison reads it byte-wise, at any alignment.
inline bool NodeGuidIs(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, const EFI_GUID& Guid) {
  return GuidHalvesEqual(reinterpret_cast<const EFI_GUID*>(NodeAt(Node, Offset)), &Guid);
}

// Formatters, by the file that holds them.
#define NODE_FORMATTER(name) \
  void name(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)

// hardware_nodes.cpp
NODE_FORMATTER(FormatPciNode);
NODE_FORMATTER(FormatPcCardNode);
NODE_FORMATTER(FormatMemoryMappedNode);
NODE_FORMATTER(FormatControllerNode);
NODE_FORMATTER(FormatBmcNode);
// acpi_nodes.cpp
NODE_FORMATTER(FormatAcpiNode);
NODE_FORMATTER(FormatExpandedAcpiNode);
NODE_FORMATTER(FormatAcpiAdrNode);
// messaging_nodes.cpp
NODE_FORMATTER(FormatAtapiNode);
NODE_FORMATTER(FormatScsiNode);
NODE_FORMATTER(FormatFibreChannelNode);
NODE_FORMATTER(Format1394Node);
NODE_FORMATTER(FormatUsbNode);
NODE_FORMATTER(FormatI2oNode);
NODE_FORMATTER(FormatInfinibandNode);
NODE_FORMATTER(FormatUartNode);
NODE_FORMATTER(FormatUsbClassNode);
NODE_FORMATTER(FormatUsbWwidNode);
NODE_FORMATTER(FormatLogicalUnitNode);
NODE_FORMATTER(FormatSataNode);
NODE_FORMATTER(FormatFibreChannelExNode);
NODE_FORMATTER(FormatNvmeNode);
NODE_FORMATTER(FormatUfsNode);
NODE_FORMATTER(FormatSdNode);
NODE_FORMATTER(FormatBluetoothNode);
NODE_FORMATTER(FormatEmmcNode);
NODE_FORMATTER(FormatBluetoothLeNode);
// network_nodes.cpp
NODE_FORMATTER(FormatMacNode);
NODE_FORMATTER(FormatIpv4Node);
NODE_FORMATTER(FormatIpv6Node);
NODE_FORMATTER(FormatIscsiNode);
NODE_FORMATTER(FormatVlanNode);
NODE_FORMATTER(FormatUriNode);
NODE_FORMATTER(FormatWifiNode);
NODE_FORMATTER(FormatDnsNode);
// sas_nodes.cpp
NODE_FORMATTER(FormatSasExNode);
// vendor_nodes.cpp
NODE_FORMATTER(FormatHardwareVendorNode);
NODE_FORMATTER(FormatMessagingVendorNode);
NODE_FORMATTER(FormatMediaVendorNode);
// media_nodes.cpp
NODE_FORMATTER(FormatHardDriveNode);
NODE_FORMATTER(FormatCdromNode);
NODE_FORMATTER(FormatFilePathNode);
NODE_FORMATTER(FormatMediaProtocolNode);
NODE_FORMATTER(FormatFvFileNode);
NODE_FORMATTER(FormatFvNode);
NODE_FORMATTER(FormatRelativeOffsetRangeNode);
NODE_FORMATTER(FormatRamDiskNode);
// other_nodes.cpp
NODE_FORMATTER(FormatBbsNode);
NODE_FORMATTER(FormatEndInstanceNode);
NODE_FORMATTER(FormatGenericNode);

#undef NODE_FORMATTER
