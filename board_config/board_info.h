// The board type, as the platform's BoardInfoService tells it.
#pragma once
#include "uefi/base_types.h"

// The types this driver knows; any other value is an unsupported board.
inline constexpr UINTN kBoardType1 = 1;
inline constexpr UINTN kBoardType2 = 2;
inline constexpr UINTN kBoardType3 = 3;
// What GetBoardType answers while the service cannot be reached.
inline constexpr UINTN kBoardTypeUnsupported = 0;

// What the service's operation returns. The service is located on the first call that finds it
// and kept; while it cannot be located (or offers no operation) the board is unsupported.
UINTN GetBoardType();
