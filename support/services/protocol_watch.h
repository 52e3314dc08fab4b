// Watching for installations of a protocol.
#pragma once
#include "uefi/boot_services.h"

// Creates an EVT_NOTIFY_SIGNAL event at TPL_CALLBACK for Notify, registers it for Protocol
// (the key goes to *Registration) and signals it once, so that Notify also sees instances
// installed before the watch. Notify takes handles one per call from LocateHandle
// (ByRegisterNotify, *Registration). Null when the event cannot be created.
// Carried by ImageSecurityDriver, BoardConfigDriver.
EFI_EVENT WatchProtocol(const EFI_GUID* Protocol, EFI_EVENT_NOTIFY Notify, void** Registration);
