// The board a simulated machine is, as the platform's BoardInfoService tells the board driver.
#pragma once
#include <optional>

#include "uefi/base_types.h"

namespace sim {

struct BoardSpec {
  // What BoardInfoService's GetBoardType returns; none: the machine has no BoardInfoService.
  std::optional<UINT64> boardType;
  bool operator==(const BoardSpec&) const = default;
};

}  // namespace sim
