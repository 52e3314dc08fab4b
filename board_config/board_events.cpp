/*
 * Turns boot-phase signals into calls of the installed board hooks. Two watches follow protocols
 * through WatchProtocol, and three events join event groups through WatchGroup. A notification
 * that runs a hook looks the hook table up afresh, so a table has to be installed by the time the
 * signal arrives; without one the moment passes silently.
 */
#include "board_config/board_events.h"
#include "board_config/board_config_state.h"
#include "board_config/service_args.h"
#include "support/services/protocol_watch.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/protocols/board_hook.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/protocols/pci_enumeration_complete.h"
#include "uefi/status.h"

namespace {
// UEFI 2.0: the first revision with the ready-to-boot event group.
constexpr UINT32 kReadyToBootRevision = 0x20000;

// The installed hook table (this driver's or another component's), or null.
const BoardHookProtocol* LocateBoardHooks() {
  void* interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(GuidArg(BoardHookProtocolGuid), nullptr, &interface))) return nullptr;
  return static_cast<const BoardHookProtocol*>(interface);
}

void CallHook(BOARD_HOOK Hook) {
  // A null slot in the table is skipped, so a board may leave a moment unhandled.
  if (Hook != nullptr) (void)Hook();  // a hook reports nothing its caller acts on
}

void EFIAPI PciEnumerationCompleteNotify(EFI_EVENT Event, void* Context) {
  void* interface = nullptr;  // the protocol carries no interface: its presence is the news
  // The watch's first signal can come before enumeration is complete; the lookup then fails and
  // the hook is not run early.
  if (EFI_ERROR(gBS->LocateProtocol(GuidArg(EFI_PCI_ENUMERATION_COMPLETE_GUID), nullptr, &interface))) return;
  if (const BoardHookProtocol* hooks = LocateBoardHooks(); hooks != nullptr) CallHook(hooks->OnPciEnumerationComplete);
}

void EFIAPI EndOfDxeNotify(EFI_EVENT Event, void* Context) { (void)gBS->CloseEvent(Event); }

void EFIAPI SmmReadyToLockNotify(EFI_EVENT Event, void* Context) {
  // Both the status and the interface are dropped: no hook belongs to this moment.
  void* interface = nullptr;
  (void)gBS->LocateProtocol(GuidArg(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), nullptr, &interface);
}

void EFIAPI ReadyToBootNotify(EFI_EVENT Event, void* Context) {
  (void)gBS->CloseEvent(Event);  // runs once
  if (const BoardHookProtocol* hooks = LocateBoardHooks(); hooks != nullptr) CallHook(hooks->OnReadyToBoot);
}

void EFIAPI ExitBootServicesNotify(EFI_EVENT Event, void* Context) {
  (void)gBS->CloseEvent(Event);  // runs once
  if (const BoardHookProtocol* hooks = LocateBoardHooks(); hooks != nullptr) CallHook(hooks->OnExitBootServices);
}

// The event handle is not kept here. Each notification receives it as its Event argument, which is
// how it can close itself.
void WatchGroup(const EFI_GUID& Group, EFI_EVENT_NOTIFY Notify) {
  EFI_EVENT event = nullptr;
  (void)gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &Group, &event);
}
}  // namespace

void WatchPciEnumerationComplete() {
  (void)WatchProtocol(&EFI_PCI_ENUMERATION_COMPLETE_GUID, PciEnumerationCompleteNotify,
                      &gBoardConfig.PciEnumerationRegistration);  // the event stays open for every notification
}

void WatchEndOfDxe() { WatchGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, EndOfDxeNotify); }

void WatchSmmReadyToLock() {
  (void)WatchProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, SmmReadyToLockNotify,
                      &gBoardConfig.SmmReadyToLockRegistration);
}

bool ReadyToBootSupported(const EFI_SYSTEM_TABLE* SystemTable) {
  // The major version sits in the upper 16 bits, so 1.10 (0x1000A) fails and 2.0 (0x20000) passes.
  return SystemTable->Hdr.Revision >= kReadyToBootRevision;
}

void WatchReadyToBoot() { WatchGroup(EFI_EVENT_READY_TO_BOOT_GUID, ReadyToBootNotify); }

void WatchExitBootServices() { WatchGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, ExitBootServicesNotify); }
