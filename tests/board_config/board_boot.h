// Whole boots of the board driver's own image: the machine a BoardMachine describes (the same
// description the tests that link the driver's code boot), with the image dispatched from a
// firmware volume and the boot's phases run by the simulator's boot manager, and what the boot
// published, read back after it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine/machine.h"
#include "tests/board_config/board_expectations.h"
#include "tests/board_config/publication_reader.h"
#include "tests/emulator/image_builds.h"
#include "tests/sim/core/phased_boot.h"

namespace board_test {

using sim::test::ImageBuild;

// The machine of the description, the driver of `build` the one file of its one volume, running
// `phases`.
sim::Machine WholeBootMachine(const BoardMachine& board, ImageBuild build,
                              std::vector<sim::BootPhase> phases = sim::DefaultBootPhases());

// A copy of the default phase list without `phase` (every time it is listed).
std::vector<sim::BootPhase> PhasesWithout(sim::BootPhase phase);

class BoardBoot : public sim::test::PhasedBoot {
 public:
  BoardBoot(const BoardMachine& board, ImageBuild build, std::vector<sim::BootPhase> phases = sim::DefaultBootPhases());
  explicit BoardBoot(sim::Machine machine);

  sim::PcdStore& Pcds() { return *Parts().pcds; }

  bool PcdSet(UINTN token) { return Pcds().TypeOf(token).has_value(); }
  UINT64 Pcd(UINTN token) { return Pcds().Value(token); }
  std::optional<Records> Published(const OverridePair& pair) { return ReadPublished(Pcds(), Pool(), pair); }
  std::optional<std::vector<BoardListRecord>> BoardRecords() { return ReadBoardRecords(Pcds()); }
  // The variable as the store holds it now; empty when it is gone.
  StoredVariable Variable(const std::u16string& name);

  // The driver's image handle, null before it was loaded.
  EFI_HANDLE Driver();
  // What the driver holds in pool memory now.
  std::vector<sim::Allocation> DriverAllocations();

  // Index in the log of the first record of `category` whose text starts with `prefix`, at or
  // after `from` and made by `image` when given; none when there is no such record.
  std::optional<size_t> Find(std::string_view category, std::string_view prefix, size_t from = 0,
                             std::string_view image = {}) const;
  // The texts of the driver's records of `category`, in order.
  std::vector<std::string> DriverRecords(std::string_view category) const;
};

}  // namespace board_test
