// What this driver keeps for the whole boot, besides the support library's globals (the system
// table and its services, the PcdService interface and the HOB list).
#pragma once
#include "board_config/board_records.h"
#include "uefi/protocols/board_info_service.h"

struct BoardConfigState {
  // Located on the first GetBoardType that finds it and kept; null until then.
  BoardInfoService* BoardInfo;
  // Registration keys of the two protocol watches.
  void* PciEnumerationRegistration;
  void* SmmReadyToLockRegistration;
  // Each board type's own record storage, whose address goes out in a PCD token and so must
  // stay for the rest of boot.
  BoardRecordList Type1Records;
  BoardRecordList Type2Records;
  BoardRecordList Type3Records;
};

extern BoardConfigState gBoardConfig;

// Empties the state, so that an image starts from nothing located.
void BoardConfigStateInit();
