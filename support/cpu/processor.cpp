/*
 * Forwards each processor operation to its hardware-access call and keeps no state.
 */
#include "support/cpu/processor.h"
#include "platform/hw.h"

void PauseProcessor() { HwPause(); }
void InterruptsOn() { HwInterruptsEnable(); }
void InterruptsOff() { HwInterruptsDisable(); }
UINT64 ReadFlags() { return HwReadFlags(); }

UINT32 CpuidQuery(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  // Locals give HwCpuid four real targets, so callers may pass null for registers they don't need.
  UINT32 eax = 0, ebx = 0, ecx = 0, edx = 0;
  HwCpuid(Leaf, &eax, &ebx, &ecx, &edx);
  if (Eax != nullptr) *Eax = eax;
  if (Ebx != nullptr) *Ebx = ebx;
  if (Ecx != nullptr) *Ecx = ecx;
  if (Edx != nullptr) *Edx = edx;
  return Leaf;
}
