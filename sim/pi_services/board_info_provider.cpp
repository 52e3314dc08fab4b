/*
 * Answers board-type queries with the fixed value given at construction, counting and logging each
 * query that reaches the provider.
 */
#include "sim/pi_services/board_info_provider.h"

#include <string>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/services/log_record.h"

namespace sim {
namespace {

UINTN EFIAPI GetBoardTypeEntry() {
  // Without an active boot or a provider the caller gets 0, with nothing counted or logged; a
  // configured board type of 0 looks the same to it.
  BoardInfoProvider* provider = HasActiveBoot() ? ActiveBoot().boardInfo : nullptr;
  return provider != nullptr ? provider->GetBoardType() : 0;
}

}  // namespace

BoardInfoProvider::BoardInfoProvider(UINT64 boardType, BootLog* log)
    : boardType_(boardType), log_(log), protocol_{nullptr, &GetBoardTypeEntry} {}

UINT64 BoardInfoProvider::GetBoardType() {
  ++queries_;
  AddRecord(log_, log_category::kBoardInfo, [this] {
    return LogLine{"GetBoardType returns " + std::to_string(boardType_),
                   MakeFields(LogField{"operation", std::string("GetBoardType")}, LogField{"boardType", boardType_})};
  });
  return boardType_;
}

}  // namespace sim
