#include "board_config/boards/board.h"
#include "board_config/pcd_tokens.h"
#include "support/pcd/pcd_service_get.h"
#include "support/services/hob.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace {
// PCD modes under which the check runs.
constexpr UINT8 kCheckedModes[] = {2, 4, 3};

// Data bytes of the HOB, in pairs: a set first byte whose second byte is clear raises the flag.
struct BytePair {
  UINTN First;
  UINTN Second;
};
constexpr BytePair kCheckedPairs[] = {{238, 302}, {553, 617}};
// The check reads no byte beyond the HOB: a HOB whose data end before the last byte it reads is
// not checked at all.
constexpr UINTN kCheckedDataBytes = 618;

bool ModeChecked(UINT8 Mode) {
  for (UINT8 checked : kCheckedModes) {
    if (checked == Mode) return true;
  }
  return false;
}

bool UnmatchedPair(const UINT8* Data) {
  for (const BytePair& pair : kCheckedPairs) {
    if (Data[pair.First] != 0 && Data[pair.Second] == 0) return true;
  }
  return false;
}
}  // namespace

EFI_STATUS EFIAPI ReadyToBootCheck() {
  if (PcdServiceGet() == nullptr) return EFI_SUCCESS;  // no mode to read, no flag to raise
  EFI_HOB_GUID_TYPE* hob = HobFindGuid(&BoardReadyToBootHobGuid);
  if (hob == nullptr) return EFI_SUCCESS;
  if (!ModeChecked(PcdServiceGet()->Get8(kPcdReadyToBootMode))) return EFI_SUCCESS;
  // The walk returns only GUID HOBs long enough for their header.
  UINTN dataBytes = hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  if (dataBytes < kCheckedDataBytes) return EFI_SUCCESS;
  if (UnmatchedPair(reinterpret_cast<const UINT8*>(hob + 1))) {
    (void)PcdServiceGet()->SetBool(kPcdReadyToBootFlag, TRUE);  // raised, never cleared
  }
  return EFI_SUCCESS;
}
