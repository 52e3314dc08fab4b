// The platform's BoardInfoService: tells the board driver which board type the machine is. Every
// call of GetBoardType is logged as "board-info" and counted. The protocol's entry takes no
// arguments, so it reaches the provider through the active boot; a boot without one answers 0,
// a type no board has.
#pragma once
#include "uefi/protocols/board_info_service.h"

namespace sim {

class BootLog;

class BoardInfoProvider {
 public:
  BoardInfoProvider(UINT64 boardType, BootLog* log);
  BoardInfoProvider(const BoardInfoProvider&) = delete;
  BoardInfoProvider& operator=(const BoardInfoProvider&) = delete;

  // Install this under BoardInfoServiceGuid.
  BoardInfoService* Interface() { return &protocol_; }

  // What GetBoardType returns; logs the call.
  UINT64 GetBoardType();
  UINT64 Queries() const { return queries_; }

 private:
  UINT64 boardType_;
  BootLog* log_;
  BoardInfoService protocol_;
  UINT64 queries_ = 0;
};

}  // namespace sim
