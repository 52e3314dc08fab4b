// The PCD tokens ImageSecurityDriver reads.
#pragma once
#include "uefi/base_types.h"

// BOOLEAN: measure a disk's partition table even when no EFI_TCG_PROTOCOL is installed.
inline constexpr UINTN PcdMeasurePartitionTableWithoutTcg = 451;
