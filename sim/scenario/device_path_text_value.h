// Device paths as a scenario writes them: the text `dxesim devpath` and the log print
// (PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF)), turned back into the path's bytes.
//
// Node texts, separated by '/', with numbers in decimal or 0x hex and GUIDs in registry form:
//   PciRoot(uid) PcieRoot(uid) Acpi(hid,uid) (hid as PNPxxxx or a number) Pci(device,function)
//   PcCard(socket) MemoryMapped(type,start,end) Ctrl(n) VenHw(guid[,hex]) Scsi(pun,lun)
//   USB(port,interface) VenMsg(guid[,hex]) MAC(hex,iftype) Sata(port,multiplier,lun)
//   NVMe(nsid,xx-xx-xx-xx-xx-xx-xx-xx) HD(n,GPT,guid,start,size) HD(n,MBR,signature,start,size)
//   CDROM(entry,start,size) VenMedia(guid[,hex]) Media(guid) FvFile(guid) Fv(guid)
//   Offset(start,end)
// and any node in the generic form the text gives a node without a text of its own:
// HardwarePath(subtype,hex), AcpiPath(...), Msg(...), MediaPath(...), BbsPath(...) and
// Path(type,subtype,hex). A node text that is not of the form Name(...) is a file-path node
// (\EFI\BOOT\BOOTX64.EFI). The end-of-path node is added.
#pragma once
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace sim::scenario {

// The path's bytes, its end node last. Throws ValueError naming the node that cannot be read and
// why.
std::vector<UINT8> ParseDevicePathText(std::string_view text);

}  // namespace sim::scenario
