// How the boards' tables files write their override records: as runs, expanded into record
// arrays at compile time, so that a range of bytes taking one value is written once.
#pragma once
#include "board_config/setup_override.h"
#include "board_config/setup_variables.h"

// Width bytes at each offset from First to Last, all taking Value. A single record has
// First == Last; only 1-byte records come in longer runs.
struct OverrideRun {
  UINT8 Width;
  UINT16 First;
  UINT16 Last;
  UINT32 Value;
};

constexpr OverrideRun Byte(UINT16 Offset, UINT32 Value) { return {1, Offset, Offset, Value}; }
constexpr OverrideRun Bytes(UINT16 First, UINT16 Last, UINT32 Value) { return {1, First, Last, Value}; }
constexpr OverrideRun Word(UINT16 Offset, UINT32 Value) { return {2, Offset, Offset, Value}; }
constexpr OverrideRun Dword(UINT16 Offset, UINT32 Value) { return {4, Offset, Offset, Value}; }

template <UINTN RunCount>
constexpr UINTN ExpandedCount(const OverrideRun (&Runs)[RunCount]) {
  UINTN count = 0;
  for (const OverrideRun& run : Runs) count += static_cast<UINTN>(run.Last - run.First) + 1;
  return count;
}

template <UINTN N>
struct ExpandedRecords {
  SetupOverrideRecord Records[N];
};

// The records of Runs, in order, a run's offsets ascending.
template <UINTN N, UINTN RunCount>
constexpr ExpandedRecords<N> ExpandRuns(const OverrideRun (&Runs)[RunCount]) {
  ExpandedRecords<N> out{};
  UINTN next = 0;
  for (const OverrideRun& run : Runs) {
    for (UINTN offset = run.First; offset <= run.Last; ++offset) out.Records[next++] = {run.Width, offset, run.Value};
  }
  return out;
}

template <const auto& Runs>
inline constexpr ExpandedRecords<ExpandedCount(Runs)> kExpandedRecords = ExpandRuns<ExpandedCount(Runs)>(Runs);

// A table entry giving Variable the records of Runs; WrittenCount is the number of records the
// entry is written to hold, and a transcription that expands to another number fails to build.
template <const auto& Runs, UINTN WrittenCount>
constexpr SetupOverrideEntry Overrides(const SetupVariableInfo& Variable) {
  static_assert(ExpandedCount(Runs) == WrittenCount, "the runs expand to another number of records");
  return {Variable.Name, Variable.Guid, Variable.Size, kExpandedRecords<Runs>.Records, WrittenCount};
}

// A table entry naming Variable without records.
constexpr SetupOverrideEntry NoOverrides(const SetupVariableInfo& Variable) {
  return {Variable.Name, Variable.Guid, Variable.Size, nullptr, 0};
}

template <UINTN N>
constexpr SetupOverrideTable OverrideTable(const SetupOverrideEntry (&Entries)[N]) {
  return {Entries, N};
}
