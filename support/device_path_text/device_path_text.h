// Device path to text: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,...)/\EFI\...
#pragma once
#include "uefi/device_path.h"

// The text of Path as a new pool string that the caller frees with FreePool: nodes joined by
// "/", instances by ",". DisplayOnly picks the shorter display forms; AllowShortcuts the
// fixed names of well-known vendor nodes. A path of only its end node gives an empty string.
// Null for a null path, or when pool runs out (no partial text is returned).
// The walk stops at the end-of-path node, or at a node whose Length is below 4.
CHAR16* FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
