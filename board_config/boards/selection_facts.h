// What the boards' override selection looks at: the board identifier and the silicon.
#pragma once
#include "uefi/base_types.h"

struct SelectionFacts {
  UINT16 BoardId;         // PCD board identifier
  UINT8 PchSeries;        // PchSeries: 1, 2 or 0xFF
  UINT8 PchRevisionCode;  // PchRevisionCode
  UINT32 CpuSignature;    // CpuSignature: family and model
  UINT32 CpuStepping;     // CpuStepping
  bool Dev20Fn3Present;   // bus 0 device 20 function 3 answers with a vendor ID
};

// Reads them afresh.
SelectionFacts ReadSelectionFacts();

// The rules that select override tables beyond the board identifier's.
using OverrideRule = bool (*)(const SelectionFacts& Facts);

bool AlwaysApplies(const SelectionFacts& Facts);
bool PchSeries1RevisionBelow20(const SelectionFacts& Facts);
bool PchSeries2RevisionF0(const SelectionFacts& Facts);
bool PchSeries2RevisionBelow10(const SelectionFacts& Facts);
bool PchSeries2RevisionBelow20(const SelectionFacts& Facts);
// CPU signature 0x806C0 at stepping 0.
bool CpuStep0(const SelectionFacts& Facts);
// The same, on a board of an identifier other than 1 and 2.
bool CpuStep0OnOtherBoard(const SelectionFacts& Facts);
// Device 20 function 3 present on series-2 silicon of revision code 0xF0 or 0x00.
bool Dev20Fn3OnPchSeries2(const SelectionFacts& Facts);
