// What a sideband message's opcode and completion status mean: tables of rows, walked by
// SidebandMessage.
#pragma once
#include "nvme_feature_policy/sideband.h"

enum SidebandDataDirection : UINT8 {
  SidebandDataRead,   // the bridge returns the register in the data register
  SidebandDataWrite,  // the data register carries the value to write
};

struct SidebandOpcodeRow {
  UINT8 Opcode;
  SidebandDataDirection Direction;
};

inline constexpr UINTN SIDEBAND_OPCODE_COUNT = 7;
extern const SidebandOpcodeRow SidebandOpcodeTable[SIDEBAND_OPCODE_COUNT];

// The result of a completed message, indexed by the bridge's 2-bit completion status.
inline constexpr UINTN SIDEBAND_COMPLETION_COUNT = 4;
extern const EFI_STATUS SidebandCompletionTable[SIDEBAND_COMPLETION_COUNT];
