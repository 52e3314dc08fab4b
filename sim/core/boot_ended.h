// How a boot ends from inside an image: ResetSystem and the halt throw this simulator-only
// exception. Driver images are built with unwind tables, so it unwinds through their frames
// (which hold no destructors) back to the boot runner, and no C++ frame is skipped.
#pragma once
#include "uefi/runtime_services.h"
#include "uefi/status.h"

namespace sim {

struct BootEnded {
  enum class Reason { Reset, Halt };
  Reason reason = Reason::Reset;
  EFI_RESET_TYPE resetType = EfiResetCold;
  EFI_STATUS resetStatus = EFI_SUCCESS;
};

}  // namespace sim
