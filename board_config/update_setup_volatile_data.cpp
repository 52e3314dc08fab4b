/*
 * Refreshes the platform facts in two UEFI variables by read, modify and write. Both variables are
 * read into stack buffers before anything changes, then the rows of kPlatformFacts are applied in
 * order, each taking its value from a PCD, a register, the board type or a constant. Only then are
 * the buffers written back, SetupVolatileData first.
 */
#include "board_config/board_info.h"
#include "board_config/service_args.h"
#include "board_config/setup_volatile_data.h"
#include "platform/hw.h"
#include "platform/unaligned.h"
#include "support/cpu/silicon.h"
#include "support/pcd/pcd_service_get.h"
#include "support/primitives/memory.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace {
constexpr UINTN kHostBridgeCapabilities = PciConfigAddress(0, 0, 0xE4);
constexpr UINT32 kHostBridgeBit23 = 1u << 23;

UINT16 FactValue(const PlatformFact& Fact) {
  PCD_SERVICE_PROTOCOL* pcd = PcdServiceGet();
  switch (Fact.Source) {
    case FactFromPcd8:
      return pcd->Get8(Fact.Argument);
    case FactFromPcd16:
      return pcd->Get16(Fact.Argument);
    case FactFromPcdBool:
      return pcd->GetBool(Fact.Argument);
    case FactFromHostBridgeBit:
      // The fact is the inverse of the bit: a set bit stores 0.
      return (HwMmioRead32(kHostBridgeCapabilities) & kHostBridgeBit23) == 0 ? 1 : 0;
    case FactFromBoardType:
      return static_cast<UINT16>(GetBoardType());
    case FactFromConstant:
      return static_cast<UINT16>(Fact.Argument);
  }
  return 0;
}

// Both buffers must have their variable's full size, since the offsets are bounded only by the
// FactsFit check on the table.
void FillPlatformFacts(UINT8* SetupVolatileData, UINT8* Setup) {
  for (const PlatformFact& fact : kPlatformFacts) {
    UINT8* at = (fact.Target == FactInSetup ? Setup : SetupVolatileData) + fact.Offset;
    UINT16 value = FactValue(fact);
    // The board identifier at 2289 fills bytes 2289 and 2290, right up to the next fact at 2291.
    // Its odd offset is why the write is an unaligned one.
    if (PlatformFactWidth(fact.Source) == 2) {
      WriteUnaligned16(at, value);
    } else {
      *at = static_cast<UINT8>(value);
    }
  }
}
}  // namespace

void UpdateSetupVolatileData() {
  UINT8 setupVolatileData[kSetupVolatileDataSize];
  UINT8 setup[kSetupSize];
  // GetVariable may return fewer bytes than the buffer holds, yet the whole buffer is written
  // back, so the tail has to be zero and not stack contents.
  MemZero(setupVolatileData, sizeof(setupVolatileData));
  MemZero(setup, sizeof(setup));

  UINT32 volatileAttributes = 0;  // read, not used: the write sets its own
  UINTN size = sizeof(setupVolatileData);
  if (EFI_ERROR(gRT->GetVariable(NameArg(kSetupVolatileDataName), GuidArg(SetupVariableGuid), &volatileAttributes,
                                 &size, setupVolatileData))) {
    return;
  }
  UINT32 setupAttributes = 0;
  // The first GetVariable replaced size with the length it returned, so it must be set again to
  // this buffer's capacity.
  size = sizeof(setup);
  if (EFI_ERROR(gRT->GetVariable(NameArg(kSetupName), GuidArg(SetupVariableGuid), &setupAttributes, &size, setup))) {
    return;
  }

  FillPlatformFacts(setupVolatileData, setup);

  // Boot-services access alone, whatever the variable had: the facts are for this boot only.
  if (EFI_ERROR(gRT->SetVariable(NameArg(kSetupVolatileDataName), GuidArg(SetupVariableGuid),
                                 EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(setupVolatileData), setupVolatileData))) {
    return;
  }
  (void)gRT->SetVariable(NameArg(kSetupName), GuidArg(SetupVariableGuid), setupAttributes, sizeof(setup),
                         setup);  // the last step: nothing follows that a failure could stop
}
