/*
 * Folds the identifier's table and then each applicable rule table into one list, so a later
 * table's value replaces an earlier one of the same variable, width and offset.
 */
#include "board_config/boards/configure_board.h"
#include "board_config/override_list.h"

namespace {
void Merge(const SetupOverrideTable& Table, MergedOverrideEntry** List, UINTN* Count) {
  MergeOverrideTable(List, Count, Table.Entries, Table.Count);
}
}  // namespace

void MergeSelectedTables(const BoardProfile& Board, const SelectionFacts& Facts, MergedOverrideEntry** List,
                         UINTN* Count) {
  for (UINTN i = 0; i < Board.IdTableCount; ++i) {
    if (Board.IdTables[i].BoardId != Facts.BoardId) continue;  // another board's identifier
    Merge(*Board.IdTables[i].Table, List, Count);
    // The first matching row wins; a board without a matching row goes on to the rules.
    break;
  }
  for (UINTN i = 0; i < Board.RuleTableCount; ++i) {
    if (!Board.RuleTables[i].Applies(Facts)) continue;  // not this board's silicon
    Merge(*Board.RuleTables[i].Table, List, Count);
  }
}
