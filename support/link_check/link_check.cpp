// An image that references every operation of the support library, so that linking it for the
// target fails on any symbol the library needs from outside itself. Its entry only records the
// system table; the table of operations is never called through. The print engine and the
// device-path text are referenced by their own objects of this image (link_check_*.cpp).
#include "platform/entry.h"
#include "support/cpu/calibration.h"
#include "support/cpu/delay.h"
#include "support/cpu/processor.h"
#include "support/cpu/silicon.h"
#include "support/device_path/device_path.h"
#include "support/pcd/pcd_service_get.h"
#include "support/primitives/memory.h"
#include "support/primitives/string.h"
#include "support/services/config_table.h"
#include "support/services/hob.h"
#include "support/services/pool.h"
#include "support/services/protocol_watch.h"
#include "support/services/service_globals.h"
#include "support/services/status_report.h"
#include "support/services/variables.h"
#include "uefi/status.h"

namespace {
using LinkCheckOp = const void*;
#define LINK_CHECK_OP(op) reinterpret_cast<LinkCheckOp>(&op)

using PoolAllocCopyTyped = void* (*)(EFI_MEMORY_TYPE, UINTN, const void*);
using PoolAllocCopyBootData = void* (*)(UINTN, const void*);

const LinkCheckOp kSupportOps[] = {
    LINK_CHECK_OP(MemCopy), LINK_CHECK_OP(MemFill), LINK_CHECK_OP(MemZero), LINK_CHECK_OP(MemFill32),
    LINK_CHECK_OP(MemFill64), LINK_CHECK_OP(MemCompare), LINK_CHECK_OP(MemCompareByWords),
    LINK_CHECK_OP(Str16Length), LINK_CHECK_OP(Str8Length), LINK_CHECK_OP(Str16Compare),
    LINK_CHECK_OP(Str16CompareN),

    LINK_CHECK_OP(DevPathIsValid), LINK_CHECK_OP(DevPathSize), LINK_CHECK_OP(DevPathRawSize),
    LINK_CHECK_OP(DevPathDuplicate), LINK_CHECK_OP(DevPathAppend),

    LINK_CHECK_OP(SupportLibInit), LINK_CHECK_OP(PoolAlloc), LINK_CHECK_OP(PoolAllocZeroed),
    reinterpret_cast<LinkCheckOp>(static_cast<PoolAllocCopyTyped>(&PoolAllocCopy)),
    reinterpret_cast<LinkCheckOp>(static_cast<PoolAllocCopyBootData>(&PoolAllocCopy)),
    LINK_CHECK_OP(PoolRealloc), LINK_CHECK_OP(FindConfigTable), LINK_CHECK_OP(FindConfigTablePtr),
    LINK_CHECK_OP(HobListGet), LINK_CHECK_OP(HobFindGuid), LINK_CHECK_OP(HobFindCalibrationGuid),
    LINK_CHECK_OP(WatchProtocol), LINK_CHECK_OP(ReadVariableSized), LINK_CHECK_OP(ReadGlobalVariable),
    LINK_CHECK_OP(ReportImageSecurityError),

    LINK_CHECK_OP(PauseProcessor), LINK_CHECK_OP(InterruptsOn), LINK_CHECK_OP(InterruptsOff),
    LINK_CHECK_OP(ReadFlags), LINK_CHECK_OP(CpuidQuery), LINK_CHECK_OP(DelayTimerTicks),
    LINK_CHECK_OP(DelayMicroseconds), LINK_CHECK_OP(StartupCalibrationWindow), LINK_CHECK_OP(PchSeries),
    LINK_CHECK_OP(PchRevisionCode), LINK_CHECK_OP(CpuSignature), LINK_CHECK_OP(CpuStepping),

    LINK_CHECK_OP(PcdServiceGet),
};
}  // namespace

// Reads the table through a volatile pointer so that no reference is optimised away.
DXE_ENTRY_POINT EFI_STATUS EFIAPI FwSupportLinkCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SupportLibInit(ImageHandle, SystemTable);
  UINTN present = 0;
  for (const LinkCheckOp& op : kSupportOps) {
    const LinkCheckOp volatile* slot = &op;
    if (*slot != nullptr) ++present;
  }
  return present != 0 ? EFI_SUCCESS : EFI_LOAD_ERROR;
}
