// The PCD tokens NvmeFeaturePolicyDriver reads; BoardConfigDriver sets them for the board.
#pragma once
#include "uefi/base_types.h"

// 8-bit: the root ports behind which the drive may sit, numbered from 1; 0 = none.
inline constexpr UINTN PcdTokenNvmeRootPortFirst = 442;
inline constexpr UINTN PcdTokenNvmeRootPortSecond = 457;
// 32-bit GPIO pads (GpioPad encoding): driven when the feature ends off, and when it ends on.
inline constexpr UINTN PcdTokenGpioPadFeatureOff = 428;
inline constexpr UINTN PcdTokenGpioPadFeatureOn = 422;
