// Boots of a small machine for the board driver's tests: the support-library boot with a
// BoardInfoService double, the silicon, the host bridge, the probed root port and the sideband
// register that gives its function, the two Setup variables, PCDs and HOBs. The driver's code
// is linked into the test and runs as the boot's image.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_config/board_records.h"
#include "board_config/setup_override.h"
#include "tests/board_config/board_expectations.h"
#include "tests/support/support_fixture.h"

namespace board_test {

// Calls of SetVariable the driver made.
struct SetVariableCall {
  std::u16string name;
  UINT32 attributes = 0;
  UINTN size = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

class BoardTest : public ::testing::Test {
 protected:
  ~BoardTest() override;

  // A new boot of the machine, the driver not started yet.
  void Boot(const BoardMachine& machine);
  // Runs the driver's entry point; its status.
  EFI_STATUS Start();
  // Boot then Start.
  void Run(const BoardMachine& machine) {
    Boot(machine);
    ASSERT_EQ(Start(), EFI_SUCCESS);
  }

  // The platform's moments: the PCI enumeration complete protocol installed (with no
  // interface), and the ready-to-boot and exit-boot-services groups signalled.
  void CompletePciEnumeration();
  void SignalReadyToBoot();
  void SignalExitBootServices();

  support_test::SupportBoot& Machine() { return *boot_; }
  sim::PcdStore& Pcds() { return boot_->Pcds(); }
  bool PcdSet(UINTN token) const { return boot_->Pcds().TypeOf(token).has_value(); }
  UINT64 Pcd(UINTN token) const { return boot_->Pcds().Value(token); }

  // The records published for a variable (its pointer and count tokens), or none when its
  // tokens were not set.
  std::optional<Records> Published(UINTN recordsToken, UINTN countToken) const;
  std::optional<Records> PublishedSetup() const;
  std::optional<Records> PublishedSaSetup() const;
  std::optional<Records> PublishedCpuSetup() const;
  std::optional<Records> PublishedPchSetup() const;
  std::optional<Records> PublishedMeSetup() const;
  // The board records tokens 459 and 406 point at, or none when they were not set.
  std::optional<std::vector<BoardListRecord>> PublishedBoardRecords() const;

  const StoredVariable Variable(const std::u16string& name) const;
  const std::vector<SetVariableCall>& SetVariableCalls() const { return setVariableCalls_; }
  // Calls of the BoardInfoService double's operation.
  int BoardTypeQueries() const;

 private:
  std::unique_ptr<support_test::SupportBoot> boot_;
  std::vector<SetVariableCall> setVariableCalls_;
};

}  // namespace board_test
