/*
 * Holds the predicates that MergeSelectedTables calls through a profile's rule rows. Each one
 * looks only at the facts passed in, so several can hold at once and the row order decides whose
 * values last.
 */
#include "board_config/boards/selection_facts.h"
#include "support/cpu/silicon.h"

namespace {
constexpr UINT32 kStep0CpuSignature = 0x806C0;
constexpr UINT32 kStep0 = 0;
constexpr UINT8 kRevisionF0 = 0xF0;
constexpr UINT8 kRevision00 = 0x00;
constexpr UINT8 kRevision10 = 0x10;
constexpr UINT8 kRevision20 = 0x20;

bool OnSeries2(const SelectionFacts& Facts) { return Facts.PchSeries == PCH_SERIES_2; }
}  // namespace

bool AlwaysApplies(const SelectionFacts& Facts) { return true; }

bool PchSeries1RevisionBelow20(const SelectionFacts& Facts) {
  return Facts.PchSeries == PCH_SERIES_1 && Facts.PchRevisionCode < kRevision20;
}

bool PchSeries2RevisionF0(const SelectionFacts& Facts) {
  return OnSeries2(Facts) && Facts.PchRevisionCode == kRevisionF0;
}

// Holds for 0x00 to 0x0F; 0xF0 compares as 240, so this and PchSeries2RevisionF0 never hold
// together.
bool PchSeries2RevisionBelow10(const SelectionFacts& Facts) {
  return OnSeries2(Facts) && Facts.PchRevisionCode < kRevision10;
}

bool PchSeries2RevisionBelow20(const SelectionFacts& Facts) {
  return OnSeries2(Facts) && Facts.PchRevisionCode < kRevision20;
}

bool CpuStep0(const SelectionFacts& Facts) {
  return Facts.CpuSignature == kStep0CpuSignature && Facts.CpuStepping == kStep0;
}

bool CpuStep0OnOtherBoard(const SelectionFacts& Facts) {
  return CpuStep0(Facts) && Facts.BoardId != 1 && Facts.BoardId != 2;
}

// At revision 0x00 PchSeries2RevisionBelow10 holds too; in board type 2's rules this row comes
// later, so its values win.
bool Dev20Fn3OnPchSeries2(const SelectionFacts& Facts) {
  return Facts.Dev20Fn3Present && OnSeries2(Facts) &&
         (Facts.PchRevisionCode == kRevisionF0 || Facts.PchRevisionCode == kRevision00);
}
