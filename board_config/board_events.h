// The moments of the boot at which the driver calls the installed board's hooks, and the two
// it only takes note of. Every event is EVT_NOTIFY_SIGNAL at TPL_CALLBACK; a failure to create
// or register one is ignored, the driver then misses that moment.
#pragma once
#include "uefi/system_table.h"

// PCI enumeration complete: a watch on its protocol, signalled once at once, so that an
// enumeration already complete runs slot 0 before the entry point returns. Every later
// notification runs slot 0 again.
void WatchPciEnumerationComplete();

// End of DXE: an event in its group that only closes itself.
void WatchEndOfDxe();

// SMM ready to lock: a watch on its protocol whose notification only looks the protocol up.
void WatchSmmReadyToLock();

// Whether the firmware's system table is of UEFI 2.0 or later, below which ready to boot is
// not watched.
bool ReadyToBootSupported(const EFI_SYSTEM_TABLE* SystemTable);

// Ready to boot: an event in its group that closes itself and runs slot 1.
void WatchReadyToBoot();

// Exit boot services: an event in its group that closes itself and runs slot 2.
void WatchExitBootServices();
