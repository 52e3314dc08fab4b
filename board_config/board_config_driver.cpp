// BoardConfigDriver: asks the platform which board it runs on, installs that board's hook table
// and calls the hooks at PCI enumeration complete, ready to boot and exit boot services. The
// hooks publish the board's Setup-default overrides, device records and board facts in PCDs and
// copy platform facts into SetupVolatileData and Setup.
#include "board_config/board_config_state.h"
#include "board_config/board_events.h"
#include "board_config/board_hooks.h"
#include "board_config/startup_calibration.h"
#include "platform/entry.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

DXE_ENTRY_POINT EFI_STATUS EFIAPI BoardConfigDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SupportLibInit(ImageHandle, SystemTable);
  BoardConfigStateInit();
  RunCalibrationUnlessDone();
  // Before the events: an enumeration already complete calls the board's slot 0 at once.
  InstallHooksForBoard();

  WatchPciEnumerationComplete();
  WatchEndOfDxe();
  WatchSmmReadyToLock();
  if (ReadyToBootSupported(SystemTable)) WatchReadyToBoot();
  WatchExitBootServices();
  return EFI_SUCCESS;
}
