// What a boot gives the board driver from the machine description: BoardInfoService answering
// the machine's board type (absent without one), the system table's header revision, and the
// sideband registers in the hardware's window.
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "platform/hw.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/hw/machine_hardware.h"
#include "sim/services/crc32.h"
#include "uefi/protocols/board_info_service.h"

namespace sim::test {
namespace {

// Starts the interface at null so that a failed lookup yields null to the caller, and hands the
// status out separately. The GUID is copied because LocateProtocol takes a pointer to a non-const
// one.
BoardInfoService* LocateBoardInfo(EFI_SYSTEM_TABLE* st, EFI_STATUS* status) {
  EFI_GUID guid = BoardInfoServiceGuid;
  void* interface = nullptr;
  *status = st->BootServices->LocateProtocol(&guid, nullptr, &interface);
  return static_cast<BoardInfoService*>(interface);
}

TEST(BoardPlatform, BoardInfoServiceAnswersTheMachinesBoardTypeAndLogsEachCall) {
  // Zero is a type the machine gives, unlike no type at all, so the service must still be there.
  // 0x1234567890 needs more than 32 bits, so a narrowing on the way would show.
  for (UINT64 type : {UINT64{3}, UINT64{0}, UINT64{0x1234567890}}) {
    SCOPED_TRACE(type);
    Machine machine;
    machine.boardType = type;
    AssembledBoot boot = BootBuilder(machine).Build();
    // Starts as an error, so success can only come from the lookup.
    EFI_STATUS status = EFI_DEVICE_ERROR;
    BoardInfoService* service = LocateBoardInfo(boot.SystemTable(), &status);
    ASSERT_EQ(status, EFI_SUCCESS);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->Reserved, nullptr);
    EXPECT_EQ(service->GetBoardType(), type);
    // The second call must give the same answer and add a record of its own, which makes the two
    // records expected below one per call.
    EXPECT_EQ(service->GetBoardType(), type);
    const auto records = boot.GetBoot().log->Entries(log_category::kBoardInfo);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "GetBoardType returns " + std::to_string(type));
    // Stops the test here if a field is missing, as the next line indexes the second one. std::get
    // throws if that field holds anything but a UINT64.
    ASSERT_EQ(records[0].fields.size(), 2u);
    EXPECT_EQ(std::get<UINT64>(records[0].fields[1].value), type);
  }
}

TEST(BoardPlatform, AMachineWithoutABoardTypeOrTheComponentHasNoBoardInfoService) {
  Machine typed;
  typed.boardType = 1;
  struct Case {
    const char* what;
    // Points at machines declared outside the table, which must outlive the loop below.
    const Machine* machine;
    BootComponentSet without;
  };
  const Machine untyped;
  const Case cases[] = {
      {"no board type", &untyped, {}},
      {"the component left out", &typed, {BootComponent::BoardInfo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AssembledBoot boot = BootBuilder(*c.machine).Without(c.without).Build();
    // Starts as success, the opposite of what is expected, so an untouched status fails the test.
    EFI_STATUS status = EFI_SUCCESS;
    EXPECT_EQ(LocateBoardInfo(boot.SystemTable(), &status), nullptr);
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(boot.GetBoot().boardInfo, nullptr);
  }
}

TEST(BoardPlatform, TheSystemTableCarriesTheMachinesHeaderRevision) {
  for (UINT32 revision : {0x1FFFFu, 0x20000u, EFI_SPECIFICATION_REVISION}) {
    Machine machine;
    machine.systemTableRevision = revision;
    AssembledBoot boot = BootBuilder(machine).Build();
    EFI_SYSTEM_TABLE* st = boot.SystemTable();
    EXPECT_EQ(st->Hdr.Revision, revision);
    // The header's CRC covers the revision the machine gave.
    const UINT32 crc = st->Hdr.CRC32;
    // Recomputes the CRC in place, which is why the old value is saved first. A revision written
    // after the builder had computed the CRC would make the two differ.
    UpdateTableCrc(st->Hdr);
    EXPECT_EQ(st->Hdr.CRC32, crc);
  }
}

TEST(BoardPlatform, TheSidebandRegistersOfTheMachineReadThroughItsWindow) {
  Machine machine;
  // The first number selects bits 16 to 23 of the address and the second is the offset below them.
  // From a window base of 0xFD000000, 0x85 and 0x10 give 0xFD000000 + 0x850000 + 0x10 =
  // 0xFD850010.
  machine.hardware.sidebandRegisters = {{0x80, 0, 0x00000300}, {0x85, 0x10, 0x12345678}};
  AssembledBoot boot = BootBuilder(machine).Build();
  MachineHardware& hardware = *boot.GetBoot().hardware;
  EXPECT_EQ(hardware.MmioRead(0xFD800000, 4), 0x00000300u);
  EXPECT_EQ(hardware.MmioRead(0xFD850010, 4), 0x12345678u);
  // The machine describes no register for 0x81, so the read gives all ones and not zero or an
  // error.
  EXPECT_EQ(hardware.MmioRead(0xFD810000, 4), 0xFFFFFFFFu);

  Machine repeated = machine;
  // Repeats the pair 0x80 and 0 with another value. The build refuses the machine instead of
  // letting one of the two win.
  repeated.hardware.sidebandRegisters.push_back({0x80, 0, 0});
  EXPECT_THROW((void)BootBuilder(repeated).Build(), std::invalid_argument);
}

}  // namespace
}  // namespace sim::test
