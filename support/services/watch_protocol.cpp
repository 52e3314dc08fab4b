#include "support/services/protocol_watch.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

EFI_EVENT WatchProtocol(const EFI_GUID* Protocol, EFI_EVENT_NOTIFY Notify, void** Registration) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &event))) return nullptr;
  // The registration and the signal are not checked: the caller holds the event either way.
  gBS->RegisterProtocolNotify(const_cast<EFI_GUID*>(Protocol), event, Registration);
  gBS->SignalEvent(event);
  return event;
}
