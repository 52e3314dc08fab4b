// The BoardConfigDriver image booted by the simulator's dispatcher, as firmware loads it: its own
// image and copy of the support library, started from its firmware volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_config/pcd_tokens.h"
#include "sim/core/boot_log.h"
#include "sim/core/boot_session.h"
#include "sim/core/dispatcher.h"
#include "sim/hw/virtual_clock.h"
#include "sim/machine/machine.h"
#include "sim/pi_services/pcd_store.h"
#include "sim/runtime/variable_services.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "tests/emulator/image_builds.h"
#include "uefi/guids.h"
#include "uefi/protocols/board_hook.h"
#include "uefi/protocols/board_info_service.h"
#include "uefi/protocols/pci_enumeration_complete.h"

namespace {

constexpr EFI_GUID kVolume = {0x0B0A4D10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr EFI_GUID kDriverFile = {0x0B0A4D10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};

// The service function takes no context argument, so the board type is a global that the latest
// ImageBoot sets; a test should keep one ImageBoot at a time.
UINTN gBoardType = 0;
UINTN EFIAPI AnswerBoardType() { return gBoardType; }
BoardInfoService gBoardInfo = {nullptr, AnswerBoardType};

// A machine with the driver in its volume, SetupVolatileData and Setup, the board identifier and
// the ready-to-boot HOB and mode that raise the ready-to-boot flag.
struct ImageBoot {
  // Works in two stages: the volume, Setup, PCDs and HOB go into the machine description before
  // the session is built from it, while the service double and SetupVolatileData need a live boot
  // and are added afterwards. Nothing is dispatched here; the test calls RunDispatcher itself.
  ImageBoot(UINTN boardType, sim::test::ImageBuild build, bool enumeratedBeforeDispatch = true) {
    machine.name = "board machine";
    sim::AddDriver(sim::AddFirmwareVolume(machine, kVolume, "volume"), kDriverFile, "BoardConfigDriver",
                   sim::test::DriverImage(build, "BoardConfigDriver"));
    sim::test::RunImagesOf(machine, build);
    sim::AddNvVariable(machine, u"Setup", SetupVariableGuid, std::vector<UINT8>(2996)).attributes =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    machine.pcds.entries = {{kPcdBoardId, sim::PcdType::Uint16, 4, {}},
                            {kPcdReadyToBootMode, sim::PcdType::Uint8, 3, {}}};
    std::vector<UINT8> hob(640);
    hob[238] = 1;
    machine.hobs.push_back({sim::GuidHobSpec{BoardReadyToBootHobGuid, hob}});
    // The tests complete the enumeration themselves, once, before or after the dispatch.
    std::erase(machine.bootPhases, sim::BootPhase::PciEnumerationComplete);
    // The store is filled from the description, Setup included, before the session receives it.
    nv.Seed(machine.variables.nonVolatile);
    session = std::make_unique<sim::BootSession>(machine, 0, log, clock, nv);

    sim::Boot& boot = session->GetBoot();
    gBoardType = boardType;
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(
        boot.protocols->InstallProtocolInterface(&handle, &BoardInfoServiceGuid, EFI_NATIVE_INTERFACE, &gBoardInfo),
        EFI_SUCCESS);
    // SetupVolatileData lacks the non-volatile attribute, so it is written into the running boot
    // instead of the seeded store. Starting from zeros lets a test tell the driver's bytes from
    // untouched ones.
    std::vector<UINT8> zeros(172);
    EXPECT_EQ(boot.variables->SetVariable(u"SetupVolatileData", &SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                          zeros.size(), zeros.data()),
              EFI_SUCCESS);
    if (enumeratedBeforeDispatch) CompleteEnumeration();
  }

  // A null handle asks for a new one, and the interface is null because the protocol's presence is
  // the whole message.
  void CompleteEnumeration() {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(session->GetBoot().protocols->InstallProtocolInterface(&handle, &EFI_PCI_ENUMERATION_COMPLETE_GUID,
                                                                     EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
  }

  sim::PcdStore& pcds() { return *session->GetBoot().pcds; }
  // Tells a token that was never set from one holding zero, which Value alone would not show.
  bool Set(UINTN token) { return pcds().TypeOf(token).has_value(); }
  // A missing variable reads as an empty vector, so the tests' at() calls throw and fail the test
  // instead of reading out of bounds.
  std::vector<UINT8> Variable(const std::u16string& name) {
    const sim::VariableValue* value = session->GetBoot().variables->Find(SetupVariableGuid, name);
    return value != nullptr ? value->data : std::vector<UINT8>{};
  }

  sim::Machine machine;
  sim::BootLog log;
  sim::VirtualClock clock;
  sim::VariableStore nv;
  // Declared last so that it is destroyed first, while the log, clock and store passed to its
  // constructor still exist.
  std::unique_ptr<sim::BootSession> session;
};

// Runs each test below once per entry of kImageBuilds, with Build() naming the current one.
class BoardConfigImage : public sim::test::EachBuild {};

TEST_P(BoardConfigImage, PublishesTheBoardsOverridesRecordsAndFactsDuringDispatch) {
  ImageBoot boot(1, Build());
  sim::DispatchResult result = sim::RunDispatcher(*boot.session);
  EXPECT_EQ(result.started, 1);
  EXPECT_EQ(result.failed, 0);

  // Board type 1, identifier 4: the tables of identifier 4 on the default silicon.
  EXPECT_EQ(boot.pcds().Value(kPcdSetupOverrideCount), 6u);
  EXPECT_EQ(boot.pcds().Value(kPcdCpuSetupOverrideCount), 2u);
  // No records for this variable means its token stays unset; it is not published as an empty
  // array.
  EXPECT_FALSE(boot.Set(kPcdMeSetupOverrides));
  EXPECT_EQ(boot.pcds().Value(kPcdBoardRecordCount), 2u);
  EXPECT_EQ(boot.pcds().Value(kPcdFirstNvmeRootPort), 9u);
  EXPECT_FALSE(boot.Set(kPcdSecondNvmeRootPort));
  EXPECT_TRUE(boot.Set(kPcdReportBoardIdAddress));
  EXPECT_EQ(boot.Variable(u"SetupVolatileData").at(0), 1);
  EXPECT_EQ(boot.Variable(u"SetupVolatileData").at(6), 5);
  EXPECT_EQ(boot.Variable(u"Setup").at(2289), 4);
  // Ready to boot came after dispatch: the check ran.
  EXPECT_EQ(boot.pcds().Value(kPcdReadyToBootFlag), 1u);

  // What the image keeps is the published arrays, one per published variable.
  const sim::Allocation* setup =
      boot.session->GetBoot().pool->Find(reinterpret_cast<const void*>(boot.pcds().Value(kPcdSetupOverrides)));
  // Looking the published pointer up in the pool proves it is a live allocation and also yields
  // its owner, used below. The assert stops the test before a null result is dereferenced.
  ASSERT_NE(setup, nullptr);
  // Six records, matching the count checked above, at 24 bytes each: 144 bytes with no slack.
  EXPECT_EQ(setup->size, 6 * 24u);
  // Counts what that owner still holds, so a work buffer left unfreed would raise the number above
  // four.
  EXPECT_EQ(boot.session->GetBoot().pool->Outstanding(setup->owner).size(), 4u);
}

TEST_P(BoardConfigImage, SlotZeroWaitsForEnumerationWhenItComesLater) {
  // With false the protocol is not installed yet, so the dispatch ends with the first root port
  // unset.
  ImageBoot boot(3, Build(), false);
  sim::RunDispatcher(*boot.session);
  EXPECT_FALSE(boot.Set(kPcdFirstNvmeRootPort));
  boot.CompleteEnumeration();
  // Read straight after the install, with no further dispatch, so the driver must have reacted
  // while the protocol was being installed.
  EXPECT_EQ(boot.pcds().Value(kPcdFirstNvmeRootPort), 9u);
  EXPECT_EQ(boot.pcds().Value(kPcdSecondNvmeRootPort), 17u);
  // The same identifier 4 gives 6 Setup records on board type 1 and 47 on type 3: the type takes
  // part in choosing the tables.
  EXPECT_EQ(boot.pcds().Value(kPcdSetupOverrideCount), 47u);
  EXPECT_EQ(boot.pcds().Value(kPcdBoardRecordCount), 3u);
}

TEST_P(BoardConfigImage, AnUnsupportedBoardInstallsNoHooks) {
  // Enumeration is complete and the HOB and mode that raise the flag are present, as in the first
  // test, so the missing results below come from board type 7 alone.
  ImageBoot boot(7, Build());
  sim::RunDispatcher(*boot.session);
  EXPECT_TRUE(boot.session->GetBoot().protocols->HandlesWith(BoardHookProtocolGuid).empty());
  EXPECT_FALSE(boot.Set(kPcdFirstNvmeRootPort));
  EXPECT_FALSE(boot.Set(kPcdReadyToBootFlag));
  // Still the 172 zeros stored at set-up, whereas a supported board changes bytes 0 and 6.
  EXPECT_EQ(boot.Variable(u"SetupVolatileData"), std::vector<UINT8>(172));
}

INSTANTIATE_TEST_SUITE_P(Builds, BoardConfigImage, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);

}  // namespace
