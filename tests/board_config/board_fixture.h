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
#include "tests/support/support_fixture.h"

namespace board_test {

inline constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kSetupAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct StoredVariable {
  UINT32 attributes = 0;
  std::vector<UINT8> data;
};

// The probed root port (device 28) as the hardware shows it.
struct RootPortSpec {
  UINT8 function = 2;
  UINT16 slotStatus = 0;
};

struct BoardMachine {
  std::optional<UINTN> boardType = 3;  // what the BoardInfoService double answers; none: no service
  UINT32 systemTableRevision = 0x20000;
  UINT16 pchDeviceId = 0xA080;  // series 2
  UINT8 pchRevisionId = 0x10;   // revision code 0x00
  UINT32 cpuidEax = 0x806C1;
  bool dev20Fn3 = false;
  std::optional<UINT32> hostBridgeE4;    // 0:0.0 register 0xE4; none: no host bridge (all ones)
  std::optional<UINT32> sidebandPort80;  // offset 0 of sideband port 0x80; none: reads all ones
  std::optional<RootPortSpec> rootPort;
  std::vector<sim::PcdEntry> pcds;
  std::vector<sim::HobSpec> hobs;
  bool calibrationHob = true;  // skip the start-up window (its own tests are the support library's)
  std::optional<StoredVariable> setupVolatileData = StoredVariable{kVolatileAttributes, std::vector<UINT8>(172)};
  std::optional<StoredVariable> setup = StoredVariable{kSetupAttributes, std::vector<UINT8>(2996)};
};

// A published override list, as read back from its PCD pair.
using Records = std::vector<SetupOverrideRecord>;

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

// The records a table entry or list entry holds, as a vector.
template <typename Entry>
Records RecordsOf(const Entry& entry) {
  if (entry.Records == nullptr) return {};
  return Records(entry.Records, entry.Records + entry.Count);
}

// Records of width 1 at offsets first..last, all of one value.
Records ByteRun(UINT64 first, UINT64 last, UINT64 value);

}  // namespace board_test

// Records compare and print by value (found by argument-dependent lookup, beside the type).
bool operator==(const SetupOverrideRecord& a, const SetupOverrideRecord& b);
void PrintTo(const SetupOverrideRecord& record, std::ostream* os);
bool operator==(const BoardListRecord& a, const BoardListRecord& b);
void PrintTo(const BoardListRecord& record, std::ostream* os);
