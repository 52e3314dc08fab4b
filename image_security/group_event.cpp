/*
 * Wraps CreateEventEx so that callers get the event itself, with null standing for any failure
 * status.
 */
#include "image_security/group_event.h"

#include "support/services/service_globals.h"
#include "uefi/status.h"

EFI_EVENT CreateGroupEvent(const EFI_GUID& Group, EFI_EVENT_NOTIFY Notify) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &Group, &event))) {
    return nullptr;
  }
  return event;
}
