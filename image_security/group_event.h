// The driver's notifications on event groups.
#pragma once
#include "uefi/boot_services.h"

// An EVT_NOTIFY_SIGNAL event at TPL_CALLBACK, without context, in Group; null when it cannot be
// created.
EFI_EVENT CreateGroupEvent(const EFI_GUID& Group, EFI_EVENT_NOTIFY Notify);
