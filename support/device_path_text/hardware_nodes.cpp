// Hardware device path nodes (type 1).
#include "support/device_path_text/node_formatters.h"

void FormatPciNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The function is stored first, at offset 4, but the device prints first: bytes 02 10 give
  // Pci(0x10,0x2).
  AppendText(Text, u"Pci(0x%x,0x%x)", Node8(Node, 5), Node8(Node, 4));
}

void FormatPcCardNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"PcCard(0x%x)", Node8(Node, 4));
}

void FormatMemoryMappedNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // Memory type, then the start and end addresses.
  AppendText(Text, u"MemoryMapped(0x%x,0x%lx,0x%lx)", Node32(Node, 4), Node64(Node, 8), Node64(Node, 16));
}

void FormatControllerNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"Ctrl(0x%x)", Node32(Node, 4));
}

void FormatBmcNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  // The 8-byte base address follows the one-byte interface type directly, so it begins at the odd
  // offset 5.
  AppendText(Text, u"BMC(0x%x,0x%lx)", Node8(Node, 4), Node64(Node, 5));
}
