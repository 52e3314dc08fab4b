// SAS device paths: the extended SAS node (type 3, subtype 0x16) and the SAS topology text
// that it shares with the SAS vendor node.
#include "support/device_path_text/node_formatters.h"
#include "support/device_path_text/sas_topology.h"

// The low four bits choose the form, and each form fills four comma-separated fields. For example,
// 0x0232 has link kind 2, the SATA and External bits set and the Expanded bit clear, and a high
// byte of 2, so the short form is SATA,External,Direct,0x3.
void AppendSasTopology(TextBuffer* Text, UINT16 Topology, bool LongForm) {
  UINT16 linkKind = Topology & 0x0F;
  if ((Topology & 0x8F) == 0) {
    AppendText(Text, LongForm ? u"NoTopology,0,0,0," : u"NoTopology,0,0,0");
    return;
  }
  // Kind 0 with bit 7 clear has already returned, so only kinds 1 and 2 get here.
  if (linkKind <= 2 && (Topology & 0x80) == 0) {
    AppendText(Text, u"%s,%s,%s,", (Topology & 0x10) != 0 ? u"SATA" : u"SAS",
               (Topology & 0x20) != 0 ? u"External" : u"Internal", (Topology & 0x40) != 0 ? u"Expanded" : u"Direct");
    if (linkKind == 1) {
      AppendText(Text, LongForm ? u"0," : u"0");
    } else {
      AppendText(Text, LongForm ? u"0x%x," : u"0x%x", (Topology >> 8) + 1);
    }
    return;
  }
  AppendText(Text, LongForm ? u"0x%x,0,0,0," : u"0x%x,0,0,0", Topology);
}

void FormatSasExNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"SasEx(0x");
  AppendHexBytes(Text, NodeAt(Node, 4), 8);
  AppendText(Text, u",0x");
  AppendHexBytes(Text, NodeAt(Node, 12), 8);
  // The text order differs from the node order: the word at 22 is printed before the topology at
  // 20.
  AppendText(Text, u",0x%x,", Node16(Node, 22));
  AppendSasTopology(Text, Node16(Node, 20), false);
  AppendText(Text, u")");
}
