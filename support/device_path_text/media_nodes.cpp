// Media device path nodes (type 4).
#include "support/device_path_text/node_formatters.h"

namespace {

constexpr UINT8 kSignatureMbr = 1;
constexpr UINT8 kSignatureGuid = 2;

// One RAM disk type and its text. Each Format must take the start, the end and the instance number
// in that order, because FormatRamDiskNode passes the same three arguments to whichever row
// matches.
struct RamDiskKind {
  EFI_GUID TypeGuid;
  const CHAR16* Format;
};

constexpr RamDiskKind kRamDiskKinds[] = {
    {{0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}}, u"VirtualDisk(0x%lx,0x%lx,%d)"},
    {{0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}}, u"VirtualCD(0x%lx,0x%lx,%d)"},
    {{0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}},
     u"PersistentVirtualDisk(0x%lx,0x%lx,%d)"},
    {{0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}},
     u"PersistentVirtualCD(0x%lx,0x%lx,%d)"},
};

}  // namespace

// The type byte at offset 41 decides how the signature at offset 24 is read: as a 32-bit number
// for MBR or as a 16-byte GUID for GPT. The partition's start and size print last, although they
// are stored ahead of the signature.
void FormatHardDriveNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  UINT32 partition = Node32(Node, 4);
  UINT8 signatureType = Node8(Node, 41);
  if (signatureType == kSignatureMbr) {
    AppendText(Text, u"HD(%d,%s,0x%08x,", partition, u"MBR", Node32(Node, 24));
  } else if (signatureType == kSignatureGuid) {
    AppendText(Text, u"HD(%d,%s,%g,", partition, u"GPT", NodeAt(Node, 24));
  } else {
    // An unknown signature type prints its number, with 0 in place of the signature: partition 1
    // with type 0 begins HD(1,0,0,
    AppendText(Text, u"HD(%d,%d,0,", partition, signatureType);
  }
  AppendText(Text, u"0x%lx,0x%lx)", Node64(Node, 8), Node64(Node, 16));
}

void FormatCdromNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly, BOOLEAN) {
  // The display form keeps the boot entry number and leaves out the start and size.
  if (DisplayOnly) {
    AppendText(Text, u"CDROM(0x%x)", Node32(Node, 4));
    return;
  }
  AppendText(Text, u"CDROM(0x%x,0x%lx,0x%lx)", Node32(Node, 4), Node64(Node, 8), Node64(Node, 16));
}

// The path is added bare, with no node name around it. A node of only 4 bytes holds no path, so
// the string is read from the padding and comes out empty.
void FormatFilePathNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The copy's zero padding ends a path name that lacks its terminator.
  AppendText(Text, u"%s", reinterpret_cast<const CHAR16*>(NodeAt(Node, 4)));
}

void FormatMediaProtocolNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"Media(%g)", NodeAt(Node, 4));
}

void FormatFvFileNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"FvFile(%g)", NodeAt(Node, 4));
}

void FormatFvNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"Fv(%g)", NodeAt(Node, 4));
}

void FormatRelativeOffsetRangeNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The 4 bytes after the header are reserved, so the range begins at offset 8.
  AppendText(Text, u"Offset(0x%lx,0x%lx)", Node64(Node, 8), Node64(Node, 16));
}

// The type GUID at offset 20 picks the name. The last field, the 16-bit instance at offset 36,
// ends at 38, which is the minimum length the formatter table asks for.
void FormatRamDiskNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  UINT64 start = Node64(Node, 4);
  UINT64 end = Node64(Node, 12);
  UINT16 instance = Node16(Node, 36);
  for (const RamDiskKind& kind : kRamDiskKinds) {
    if (NodeGuidIs(Node, 20, kind.TypeGuid)) {
      AppendText(Text, kind.Format, start, end, instance);
      return;
    }
  }
  // An unlisted type prints its GUID as well, so that it can still be told apart.
  AppendText(Text, u"RamDisk(0x%lx,0x%lx,%d,%g)", start, end, instance, NodeAt(Node, 20));
}
