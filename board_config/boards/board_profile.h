// What every board supplies to the shared slot-0 hook: the override tables it selects, its
// device records and its NVMe root ports. One constant profile per board type.
#pragma once
#include "board_config/board_records.h"
#include "board_config/boards/selection_facts.h"
#include "board_config/setup_override.h"

// A board identifier and the override table it selects.
struct BoardIdOverrides {
  UINT16 BoardId;
  const SetupOverrideTable* Table;
};

// A rule and the override table it selects.
struct RuleOverrides {
  OverrideRule Applies;
  const SetupOverrideTable* Table;
};

enum BoardRecordPublishing {
  BoardRecordsCopied,    // copied straight into the storage; both tokens set whatever it holds
  BoardRecordsAppended,  // through AppendBoardRecords; the tokens set only when it succeeds
};

struct BoardProfile {
  // Merged in this order: the table of the first row naming the board identifier (none when no
  // row does), then the table of every rule that applies.
  const BoardIdOverrides* IdTables;
  UINTN IdTableCount;
  const RuleOverrides* RuleTables;
  UINTN RuleTableCount;
  // The device records published through the board's storage.
  const BoardListRecord* Records;
  UINTN RecordCount;
  BoardRecordPublishing RecordPublishing;
  // NVMe root ports, numbered from 1; a second port of 0 is not published.
  UINT8 FirstNvmeRootPort;
  UINT8 SecondNvmeRootPort;
};

template <typename Row, UINTN N>
constexpr UINTN RowCount(const Row (&)[N]) {
  return N;
}
