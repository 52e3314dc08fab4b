// Where a root port sits on bus 0: its row's device, and the function the PCH reports for it.
#include "nvme_feature_policy/root_port.h"
#include "nvme_feature_policy/sideband.h"
#include "support/cpu/silicon.h"

namespace {

constexpr UINT16 kFunctionRegister = 0x0000;
constexpr UINT32 kBitsPerPort = 4;
constexpr UINT32 kFunctionMask = 0x7;

// Root ports of the silicon in the machine; 0 for unrecognised silicon.
UINTN RootPortCount() {
  UINT8 series = PchSeries();
  for (const RootPortCountRow& row : RootPortCountTable) {
    if (row.Series == series) return row.Count;
  }
  return 0;
}

}  // namespace

EFI_STATUS RootPortLocation(UINTN RootPortIndex, UINT8* Device, UINT8* Function) {
  if (Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
  if (RootPortIndex >= RootPortCount()) return EFI_INVALID_PARAMETER;
  const RootPortRow& row = RootPortTable[RootPortIndex / ROOT_PORTS_PER_ROW];
  UINT32 functions = SidebandWindowRead32(row.Port, kFunctionRegister);
  *Device = row.Device;
  *Function = static_cast<UINT8>((functions >> (kBitsPerPort * (RootPortIndex - row.FirstIndex))) & kFunctionMask);
  return EFI_SUCCESS;
}
