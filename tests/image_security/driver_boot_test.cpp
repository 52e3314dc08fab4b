// Whole boots with the driver's real image, run phase by phase by the simulator's boot manager
// over firmware volumes with their real protocols and a firmware range table: trusted and
// untrusted volumes, volumes trusted through a chain of parents, the deferral and the re-load of
// a held-back image through the deferred-image list, the SMM-lock halt, measurement, and pool
// allocations failing one at a time during the start-up and in CheckDeferral.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sim/outside/device_path_text.h"
#include "sim/pi_services/status_code_recorder.h"
#include "sim/services/config_tables.h"
#include "sim/services/protocol_database.h"
#include "tests/image_security/driver_boot_fixture.h"
#include "tests/image_security/protocol_doubles.h"
#include "uefi/guids.h"
#include "uefi/protocols/security2_arch.h"

namespace image_security_test {
namespace {

EFI_GUID Name(UINT8 n) { return {0x1F000000u + n, 0x5555, 0x4666, {0x87, 0x77, 0, 0, 0, 0, 0, n}}; }

// The volumes, in dispatch order: the DXE volume (trusted by a signed range record), a volume of
// outside drivers, one unpacked from the DXE volume (its block protocol's ParentHandle), and one
// that an FV3 HOB says was unpacked from a file of the child volume: a chain of two parents.
const EFI_GUID kDxeVolume = Name(1), kOutsideVolume = Name(2), kChildVolume = Name(3), kUnpackedVolume = Name(4);
const EFI_GUID kDriverFile = Name(0x10), kProbeFile = Name(0x11);

// The machine: the volumes, the range table and FV3 HOB naming them, and the outside components
// the test asks for.
sim::Machine ImageSecurityMachine(ImageBuild build) {
  sim::Machine machine;
  machine.name = "image security machine";
  sim::test::RunImagesOf(machine, build);
  sim::FirmwareVolumeSpec& dxe = sim::AddFirmwareVolume(machine, kDxeVolume, "DXE volume");
  sim::AddDriver(dxe, kDriverFile, "ImageSecurityDriver", DriverImage(build));
  sim::AddDriver(dxe, kProbeFile, "DxeProbe", ProbeImage());
  sim::AddDriver(sim::AddFirmwareVolume(machine, kOutsideVolume, "outside volume"), kProbeFile, "OutsideProbe",
                 ProbeImage());
  sim::FirmwareVolumeSpec& child = sim::AddFirmwareVolume(machine, kChildVolume, "child volume");
  child.unpackedFrom = sim::FirmwareVolumeRef{kDxeVolume};
  sim::AddDriver(child, kProbeFile, "ChildProbe", ProbeImage());
  sim::AddDriver(sim::AddFirmwareVolume(machine, kUnpackedVolume, "unpacked volume"), kProbeFile, "UnpackedProbe",
                 ProbeImage());
  sim::FirmwareRangeTableHobSpec ranges;
  ranges.records.push_back({.volume = sim::FirmwareVolumeRef{kDxeVolume}, .attributes = sim::kFirmwareRangeSigned});
  machine.hobs.push_back({ranges});
  sim::Fv3HobSpec unpacked;
  unpacked.extractedFv = true;
  unpacked.fvName = kChildVolume;
  unpacked.fileName = kProbeFile;
  unpacked.volume = sim::FirmwareVolumeRef{kUnpackedVolume};
  machine.hobs.push_back({unpacked});
  return machine;
}

std::vector<UINT8> Node(std::initializer_list<UINT8> Header, const EFI_GUID& Guid) {
  std::vector<UINT8> node(Header);
  node.insert(node.end(), reinterpret_cast<const UINT8*>(&Guid), reinterpret_cast<const UINT8*>(&Guid) + 16);
  return node;
}

std::vector<UINT8> OutsideProbePath() {
  std::vector<UINT8> path = Node({0x04, 0x07, 20, 0}, kOutsideVolume);
  const std::vector<UINT8> file = Node({0x04, 0x06, 20, 0}, kProbeFile);
  path.insert(path.end(), file.begin(), file.end());
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  return path;
}
std::string OutsideProbeText() { return sim::DevicePathText(OutsideProbePath()).value_or("?"); }

// PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF): an add-in card's option ROM.
std::vector<UINT8> OptionRomPath() {
  return {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0,    0,    0x01, 0x01, 0x06, 0x00,
          0x00, 0x1C, 0x04, 0x08, 0x18, 0x00, 0,    0,    0, 0, 0,    0,    0,    0,    0,    0,
          0,    0,    0xFF, 0xFF, 0,    0,    0,    0,    0, 0, 0x7F, 0xFF, 0x04, 0x00};
}

using sim::BootPhase;
constexpr std::initializer_list<BootPhase> kAfterDispatch = {BootPhase::ConnectDevices, BootPhase::EndOfDxe,
                                                             BootPhase::SmmReadyToLock, BootPhase::LoadDeferredImages,
                                                             BootPhase::ReadyToBoot,    BootPhase::BootOptions};

class DriverBootTest : public sim::test::EachBuild {};

TEST_P(DriverBootTest, RunsFirmwareDriversAndHoldsBackTheOthersUntilTheBootManagerLoadsThemAgain) {
  sim::Machine machine = ImageSecurityMachine(Build());
  machine.outside.imageMeasure = sim::ImageMeasureSpec{};
  DriverBoot boot(std::move(machine));
  const sim::DispatchResult result = boot.Dispatch();
  EXPECT_EQ(result.started, 4);  // the driver and the probes of the DXE, child and unpacked volumes
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(boot.ProbeStarted("DxeProbe"));
  EXPECT_TRUE(boot.ProbeStarted("ChildProbe"));
  EXPECT_TRUE(boot.ProbeStarted("UnpackedProbe"));
  EXPECT_FALSE(boot.ProbeStarted("OutsideProbe"));
  EXPECT_TRUE(boot.Logged("LoadImage of OutsideProbe refused by the security policy: EFI_ACCESS_DENIED",
                          sim::log_category::kImage));
  // The range table came as a HOB and is published for later drivers.
  EXPECT_NE(boot.Parts().configTables->Find(FirmwareRangeTableGuid), nullptr);
  ASSERT_EQ(boot.HeldBack(), std::vector<std::vector<UINT8>>{OutsideProbePath()});
  EXPECT_TRUE(boot.Measured().empty());  // firmware drivers are not measured

  // After the SMM lock the boot manager lists it and loads it again from its path; admitted
  // now, it is measured with its path and runs.
  boot.RunPhases(kAfterDispatch);
  EXPECT_TRUE(boot.Logged("loading held-back image 0 again: " + OutsideProbeText()));
  EXPECT_TRUE(boot.Logged("held-back image 0 returned: EFI_SUCCESS"));
  EXPECT_TRUE(boot.ProbeStarted("OutsideProbe"));
  ASSERT_EQ(boot.Measured().size(), 1u);
  EXPECT_EQ(boot.Measured()[0].kind, sim::MeasureEvent::Kind::Image);
  EXPECT_EQ(boot.Measured()[0].path, OutsideProbeText());
  EXPECT_EQ(boot.Measured()[0].size, ProbeImage().size());
  EXPECT_TRUE(boot.HeldBack().empty());  // loaded again: the listing from index 0 drops it
  EXPECT_TRUE(boot.Parts().statusCodes->Records().empty());
}

// An option ROM the machine loads in the window between the end of DXE and the SMM lock: outside
// code runs while SMRAM is open, and the lock halts the platform.
TEST_P(DriverBootTest, HaltsWhenTheSmmLockFollowsTheAdmissionOfAnOutsideImage) {
  sim::Machine machine = ImageSecurityMachine(Build());
  machine.externalImages.push_back({OptionRomPath(), ProbeImage(), "WindowRom", BootPhase::EndOfDxe});
  DriverBoot boot(std::move(machine));
  boot.Dispatch();
  EXPECT_FALSE(boot.Halts({BootPhase::ConnectDevices, BootPhase::EndOfDxe}));
  EXPECT_TRUE(boot.ProbeStarted("WindowRom"));
  EXPECT_TRUE(boot.Halts({BootPhase::SmmReadyToLock}));
  ASSERT_EQ(boot.Parts().statusCodes->Records().size(), 1u);
  EXPECT_EQ(boot.Parts().statusCodes->Records()[0].type, 0x90000002u);
  EXPECT_EQ(boot.Parts().statusCodes->Records()[0].value, 0x03050007u);
  EXPECT_EQ(boot.Log().Entries().back().text, "halt");
}

// The same image loaded with the devices, before the end of DXE: held back, and admitted only
// after the lock, which then has nothing to guard.
TEST_P(DriverBootTest, GoesOnWhenTheSmmLockComesBeforeAnyOutsideImage) {
  sim::Machine machine = ImageSecurityMachine(Build());
  machine.externalImages.push_back({OptionRomPath(), ProbeImage(), "DeviceRom", BootPhase::ConnectDevices});
  DriverBoot boot(std::move(machine));
  boot.Dispatch();
  EXPECT_FALSE(boot.Halts(kAfterDispatch));
  EXPECT_TRUE(boot.Logged("DeviceRom held back: EFI_ACCESS_DENIED"));
  EXPECT_TRUE(boot.ProbeStarted("DeviceRom"));
  EXPECT_TRUE(boot.ProbeStarted("OutsideProbe"));
  EXPECT_TRUE(boot.Logged("2 held-back image(s) listed"));
  EXPECT_TRUE(boot.Parts().statusCodes->Records().empty());
}

// What the driver allocates during its start-up, by the request's memory type and size.
std::string AllocationKind(const sim::AllocationRequest& Request) {
  if (Request.type == EfiRuntimeServicesData) return "published range table";
  switch (Request.size) {
    case 40:
      return "range records";
    case 10 * sizeof(EFI_HANDLE):
      return "trusted volume list";
    case 16 * 16:
      return "handler registry";
    case 4 * sizeof(EFI_HANDLE):
      return "volume handle buffer";
    default:
      return "unknown " + std::to_string(Request.size);
  }
}

// A platform check refusing every image, installed after the dispatch: the path check reaches it
// only when the start-up registered the platform check handler.
struct RefusingCheck {
  PlatformImageCheckProtocol protocol{nullptr, &Check};
  static EFI_STATUS EFIAPI Check(PlatformImageCheckProtocol*, const EFI_DEVICE_PATH_PROTOCOL*, UINT32* Verdict) {
    *Verdict = PlatformImageCheckRefused;
    return EFI_SUCCESS;
  }
};

// What a boot looks like when one request of the start-up fails.
struct StartupFailure {
  const char* kind;
  bool dxeProbe;       // the DXE volume is listed as trusted
  bool childProbe;     // the child volume's parent is trusted
  bool unpackedProbe;  // the volume it was unpacked from is found and trusted
  bool published;      // the range table is published for later drivers
  bool platformCheck;  // the platform check handler stands in the registry
  std::vector<std::string> kept;
};

const StartupFailure kStartupFailures[] = {
    // No table: no volume is trusted by its own record, so neither are the others.
    {"range records", false, false, false, false, true, {"handler registry"}},
    {"published range table",
     true,
     true,
     true,
     false,
     true,
     {"range records", "trusted volume list", "handler registry"}},
    // The DXE volume is judged trusted but cannot be listed; the child's judgement lists it
    // later, in a list made then.
    {"trusted volume list",
     false,
     true,
     true,
     true,
     true,
     {"range records", "published range table", "trusted volume list", "handler registry"}},
    {"volume handle buffer",
     true,
     true,
     false,
     true,
     true,
     {"range records", "published range table", "trusted volume list", "handler registry"}},
    // The measurement handler, registered next, makes the registry.
    {"handler registry",
     true,
     true,
     true,
     true,
     false,
     {"range records", "published range table", "trusted volume list", "handler registry"}},
};

const StartupFailure* FailureOf(const std::string& Kind) {
  for (const StartupFailure& f : kStartupFailures) {
    if (Kind == f.kind) return &f;
  }
  return nullptr;
}

std::vector<std::string> KeptByTheDriver(DriverBoot& Boot) {
  std::vector<std::string> kept;
  for (const sim::Allocation& a : Boot.Pool().Outstanding()) {
    if (Boot.Pool().OwnerName(a.owner) != "ImageSecurityDriver") continue;
    sim::AllocationRequest request;
    request.type = a.type;
    request.size = a.size;
    kept.push_back(AllocationKind(request));
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST_P(DriverBootTest, EachFailedAllocationOfTheStartUpLeavesWhatTheDriverCouldSetUp) {
  // The start-up's requests, from a boot where none fails.
  std::vector<std::string> kinds;
  {
    DriverBoot boot(ImageSecurityMachine(Build()));
    boot.Pool().FailWhen([&](const sim::AllocationRequest& r) {
      if (boot.Pool().OwnerName(r.owner) == "ImageSecurityDriver") kinds.push_back(AllocationKind(r));
      return false;
    });
    boot.Dispatch();
  }
  ASSERT_EQ(kinds, (std::vector<std::string>{"range records", "published range table", "trusted volume list",
                                             "volume handle buffer", "handler registry"}));

  for (size_t failing = 0; failing < kinds.size(); ++failing) {
    SCOPED_TRACE(kinds[failing]);
    const StartupFailure* expected = FailureOf(kinds[failing]);
    ASSERT_NE(expected, nullptr);
    DriverBoot boot(ImageSecurityMachine(Build()));
    size_t seen = 0;
    boot.Pool().FailWhen([&](const sim::AllocationRequest& r) {
      return boot.Pool().OwnerName(r.owner) == "ImageSecurityDriver" && seen++ == failing;
    });
    const sim::DispatchResult result = boot.Dispatch();
    ASSERT_EQ(boot.Pool().InjectedFailures(), 1u);

    // The entry point returned, and the driver judged every later image by what it had.
    EXPECT_TRUE(boot.ProbeStarted("ImageSecurityDriver"));
    EXPECT_EQ(result.started + result.failed, 5);
    EXPECT_EQ(boot.ProbeStarted("DxeProbe"), expected->dxeProbe);
    EXPECT_EQ(boot.ProbeStarted("ChildProbe"), expected->childProbe);
    EXPECT_EQ(boot.ProbeStarted("UnpackedProbe"), expected->unpackedProbe);
    EXPECT_FALSE(boot.ProbeStarted("OutsideProbe"));
    EXPECT_EQ(boot.Parts().configTables->Find(FirmwareRangeTableGuid) != nullptr, expected->published);

    // Nothing of the failed step is kept.
    std::vector<std::string> kept = expected->kept;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(KeptByTheDriver(boot), kept);

    // A platform check refusing every path, installed now, is asked only when its handler stands.
    RefusingCheck check;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(boot.Parts().protocols->InstallProtocolInterface(&handle, &PlatformImageCheckProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &check.protocol),
              EFI_SUCCESS);
    auto* security2 = boot.Locate<EFI_SECURITY2_ARCH_PROTOCOL>(EFI_SECURITY2_ARCH_PROTOCOL_GUID);
    ASSERT_NE(security2, nullptr);
    std::vector<UINT8> path = OutsideProbePath();
    EXPECT_EQ(security2->FileAuthentication(security2, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                            nullptr, 0, FALSE),
              expected->platformCheck ? EFI_SECURITY_VIOLATION : EFI_SUCCESS);
  }
}

TEST_P(DriverBootTest, EachFailedAllocationOfCheckDeferralRefusesTheImageAndForgetsIt) {
  // CheckDeferral runs in the loader's context, so its memory is the firmware core's.
  std::vector<UINTN> sizes;
  {
    DriverBoot boot(ImageSecurityMachine(Build()));
    boot.Pool().FailWhen([&](const sim::AllocationRequest& r) {
      if (r.owner == nullptr) sizes.push_back(r.size);
      return false;
    });
    boot.Dispatch();
  }
  // One record's storage (16 bytes), then the copy of its path (volume, file and end nodes).
  ASSERT_EQ(sizes, (std::vector<UINTN>{16, 44}));

  for (size_t failing = 0; failing <= sizes.size(); ++failing) {
    SCOPED_TRACE(failing);
    DriverBoot boot(ImageSecurityMachine(Build()));
    size_t seen = 0;
    const UINT64 checkpoint = boot.Pool().Checkpoint();
    boot.Pool().FailWhen([&](const sim::AllocationRequest& r) { return r.owner == nullptr && seen++ == failing; });
    boot.Dispatch();
    EXPECT_FALSE(boot.ProbeStarted("OutsideProbe"));
    EXPECT_EQ(boot.HeldBack().size(), failing < sizes.size() ? 0u : 1u);
    std::vector<UINTN> kept;
    for (const sim::Allocation& a : boot.Pool().AllocatedSince(checkpoint)) {
      if (a.owner == nullptr) kept.push_back(a.size);
    }
    // What was allocated before the failing request stays: the storage, when only the path
    // could not be copied; everything, when nothing failed.
    EXPECT_EQ(kept, std::vector<UINTN>(sizes.begin(), sizes.begin() + failing));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DriverBootTest, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);

}  // namespace
}  // namespace image_security_test
