// What the drive's feature setting in Setup means for the embedded controller and the board's
// GPIO pads: one row per combination of the feature byte and the mode byte.
#pragma once
#include "uefi/base_types.h"

// Which of the two board pads (PCD tokens 428, 422) a row drives.
enum BoardPad : UINT8 { BoardPadFeatureOff, BoardPadFeatureOn };

struct ModePolicyRow {
  BOOLEAN FeatureOn;  // Setup byte 2439 is not 0
  BOOLEAN ModeSet;    // Setup byte 57 is not 0
  UINT8 EcData;       // the byte sent after EC command 0x0F
  BoardPad Pad;
  UINT32 Level;
};

inline constexpr UINTN MODE_POLICY_ROW_COUNT = 4;
extern const ModePolicyRow ModePolicyTable[MODE_POLICY_ROW_COUNT];

// The row for the two Setup bytes.
const ModePolicyRow& ModePolicyFor(UINT8 FeatureSetting, UINT8 ModeSetting);
