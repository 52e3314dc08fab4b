// What the board driver publishes on one board and silicon, as `dxesim board` reports it: the
// driver is dispatched on the board machine (board_machine.h), the PCI enumeration complete
// protocol is installed, and then everything the driver left is read back while the boot still
// lives: the override records of each Setup variable in published order, the board records,
// every PCD token it set (addresses named by what they point at) and the bytes of
// SetupVolatileData and Setup that differ from what the machine started with.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board_config/board_records.h"
#include "board_config/setup_override.h"
#include "sim/machine/pcd_spec.h"
#include "tools/dxesim/board_machine.h"

namespace dxesim {

// One Setup variable whose records were published through its PCD pair.
struct PublishedOverrides {
  std::string_view variable;  // "Setup", "SaSetup", ...
  std::string location;       // what the records pointer points at
  std::vector<SetupOverrideRecord> records;
};

struct PublishedBoardRecords {
  std::string location;
  std::vector<BoardListRecord> records;
};

// A token the driver set, with its value as the store holds it now.
struct TokenSet {
  UINTN token = 0;
  sim::PcdType type = sim::PcdType::Uint8;
  UINT64 value = 0;                    // integer and boolean tokens
  std::vector<UINT8> bytes;            // a pointer (VOID*) token's data
  bool address = false;                // a token that holds an address by what it is
  std::optional<std::string> pointee;  // for an address: what it points at; none for null or an unknown address
};

// A byte of a variable that differs after the boot from before it.
struct ChangedByte {
  size_t offset = 0;
  std::optional<UINT8> before;  // none: the variable was shorter, or absent
  std::optional<UINT8> after;   // none: the variable is now shorter, or gone
};

struct VariableChanges {
  std::string_view name;
  std::vector<ChangedByte> bytes;
};

struct BoardPublication {
  BoardFacts facts;
  std::vector<PublishedOverrides> overrides;  // in the order Setup, SaSetup, CpuSetup, PchSetup, MeSetup
  std::optional<PublishedBoardRecords> boardRecords;
  std::vector<TokenSet> tokens;            // ascending token numbers
  std::vector<VariableChanges> variables;  // SetupVolatileData, then Setup
};

// The board boot could not run to its end, or what the driver published cannot be read (a
// pointer that does not hold the records its count claims): the message says which.
class BoardBootError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Boots the board driver's image on the board machine of `facts`. Throws BoardBootError.
BoardPublication RunBoard(const BoardFacts& facts, std::span<const UINT8> driverImage);

}  // namespace dxesim
