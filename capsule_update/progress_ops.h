// The adapter between SetImage and the platform's progress display: ActiveProgressOps forwards to
// ProgressDisplayProtocol, SilentProgressOps does nothing, so updates run without a display too.
#pragma once
#include "uefi/protocols/firmware_management.h"

struct ProgressOps {
  // Opens a display with this title and argument, which the later calls repeat.
  void (*ProgressStart)(const CHAR16* Title, UINTN Argument);
  // Closes the display.
  void (*ProgressEnd)();
  // Shows a failure message with its reason; the status is the display's.
  EFI_STATUS (*ProgressError)(const CHAR16* Message, const CHAR16* Reason);
  // SetImage's Progress callback; always EFI_SUCCESS, so no display ever aborts an update.
  EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS ProgressUpdate;
};

extern const ProgressOps ActiveProgressOps;
extern const ProgressOps SilentProgressOps;

// Locates ProgressDisplayProtocol (recording it in the driver state) and picks the adapter:
// ActiveProgressOps when the display is there, else SilentProgressOps.
const ProgressOps* SelectProgressOps();
