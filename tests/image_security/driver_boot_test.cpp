// Whole boots with the driver's real image, dispatched from a firmware volume by the simulator:
// trusted and untrusted volumes, volumes trusted through their parents, the deferral and the
// re-load of a held-back image, the SMM-lock halt, measurement, and pool allocations failing one
// at a time during the start-up and in CheckDeferral.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "sim/core/boot_session.h"
#include "sim/core/dispatcher.h"
#include "sim/hw/virtual_clock.h"
#include "sim/image/image_table.h"
#include "sim/machine/machine.h"
#include "sim/pi_services/status_code_recorder.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/config_tables.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "tests/image_security/protocol_doubles.h"
#include "tests/sim/image/probe_driver/probe_protocol.h"
#include "uefi/guids.h"
#include "uefi/protocols/deferred_image_load.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/protocols/security2_arch.h"

namespace image_security_test {
namespace {

std::vector<UINT8> ReadFile(const char* Path) {
  std::ifstream in(Path, std::ios::binary);
  EXPECT_TRUE(in.good()) << Path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<UINT8>& DriverImage() {
  static const std::vector<UINT8> image = ReadFile(IMAGE_SECURITY_DRIVER_EFI);
  return image;
}
const std::vector<UINT8>& ProbeImage() {
  static const std::vector<UINT8> image = ReadFile(PROBE_DRIVER_EFI);
  return image;
}

EFI_GUID Name(UINT8 n) { return {0x1F000000u + n, 0x5555, 0x4666, {0x87, 0x77, 0, 0, 0, 0, 0, n}}; }

// The volumes, in dispatch order: the DXE volume (trusted by a signed range record), a volume of
// outside drivers, one whose block protocol names the DXE volume as its parent, and one unpacked
// from a file of the DXE volume as an FV3 HOB says.
const EFI_GUID kDxeVolume = Name(1), kOutsideVolume = Name(2), kChildVolume = Name(3), kUnpackedVolume = Name(4);
const EFI_GUID kDriverFile = Name(0x10), kProbeFile = Name(0x11);
constexpr UINT64 kUnpackedLength = 0x20000;

std::vector<UINT8> RangeTable() {
  std::vector<UINT8> data(16 + 48, 0);
  const UINT32 recordSize = 40, stride = 48, attributes = 0x200;
  std::memcpy(data.data() + 4, &recordSize, 4);
  std::memcpy(data.data() + 8, &stride, 4);
  std::memcpy(data.data() + 16 + 8, &kDxeVolume, 16);
  std::memcpy(data.data() + 16 + 8 + 36, &attributes, 4);
  return data;
}

// One boot of the machine, with the volumes' protocols and the outside doubles in place.
class DriverBoot {
 public:
  explicit DriverBoot(bool Measure = false) {
    machine_.name = "image security machine";
    sim::FirmwareVolumeSpec& dxe = sim::AddFirmwareVolume(machine_, kDxeVolume, "DXE volume");
    sim::AddDriver(dxe, kDriverFile, "ImageSecurityDriver", DriverImage());
    sim::AddDriver(dxe, kProbeFile, "DxeProbe", ProbeImage());
    sim::AddDriver(sim::AddFirmwareVolume(machine_, kOutsideVolume, "outside volume"), kProbeFile, "OutsideProbe",
                   ProbeImage());
    sim::AddDriver(sim::AddFirmwareVolume(machine_, kChildVolume, "child volume"), kProbeFile, "ChildProbe",
                   ProbeImage());
    sim::AddDriver(sim::AddFirmwareVolume(machine_, kUnpackedVolume, "unpacked volume"), kProbeFile, "UnpackedProbe",
                   ProbeImage());
    machine_.hobs.push_back({sim::GuidHobSpec{FirmwareRangeTableGuid, RangeTable()}});
    unpackedHeader_.FvLength = kUnpackedLength;
    machine_.hobs.push_back({sim::Fv3HobSpec{reinterpret_cast<UINT64>(&unpackedHeader_), kUnpackedLength, 0, true,
                                             kDxeVolume, kDriverFile}});
    session_ = std::make_unique<sim::BootSession>(machine_, 0, log_, clock_, nv_);

    const std::vector<EFI_HANDLE>& volumes = session_->FirmwareVolumeHandles();
    for (EFI_HANDLE volume : volumes) Install(volume, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_);
    childBlock_.ParentHandle = volumes[0];
    Install(volumes[2], EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &childBlock_);
    unpackedBlock_.GetPhysicalAddress = &UnpackedAddress;
    Install(volumes[3], EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &unpackedBlock_);
    if (Measure) Install(nullptr, ImageMeasureProtocolGuid, &measure_);
    active_ = this;
  }
  ~DriverBoot() { active_ = nullptr; }

  sim::BootSession& Session() { return *session_; }
  sim::Boot& Parts() { return session_->GetBoot(); }
  EFI_BOOT_SERVICES* bs() { return session_->SystemTable()->BootServices; }
  sim::Pool& Pool() { return *Parts().pool; }
  sim::BootLog& Log() { return log_; }

  sim::DispatchResult Dispatch() { return sim::RunDispatcher(*session_); }

  // Whether the image of that name ran its entry point.
  bool ProbeStarted(const char* DisplayName) {
    for (const auto& image : Parts().images->All()) {
      if (image->name == DisplayName) return image->state == sim::Image::State::Started;
    }
    return false;
  }

  template <typename Protocol>
  Protocol* Locate(const EFI_GUID& Guid) {
    void* interface = nullptr;
    if (bs()->LocateProtocol(const_cast<EFI_GUID*>(&Guid), nullptr, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<Protocol*>(interface);
  }

  // The held-back images, as the boot manager lists them.
  std::vector<std::vector<UINT8>> HeldBack() {
    std::vector<std::vector<UINT8>> paths;
    auto* deferred = Locate<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL>(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID);
    if (deferred == nullptr) return paths;
    for (UINTN index = 0;; ++index) {
      EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
      void* image = nullptr;
      UINTN size = 0;
      BOOLEAN bootOption = FALSE;
      if (deferred->GetImageInfo(deferred, index, &path, &image, &size, &bootOption) != EFI_SUCCESS) break;
      const auto* bytes = reinterpret_cast<const UINT8*>(path);
      paths.emplace_back(bytes, bytes + 44);  // FvVol, FvFile and the end node
    }
    return paths;
  }

  // Loads an image again by its path and starts it, as a boot manager does.
  EFI_STATUS LoadAndStart(const std::vector<UINT8>& Path) {
    std::vector<UINT8> path = Path;
    EFI_HANDLE image = nullptr;
    EFI_STATUS status = bs()->LoadImage(FALSE, session_->FirmwareCore(),
                                        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image);
    if (status == EFI_SUCCESS) status = bs()->StartImage(image, nullptr, nullptr);
    return status;
  }

  // Installs the SMM ready-to-lock protocol (null interface); true when the platform halted.
  bool LockSmm() {
    try {
      EFI_HANDLE handle = nullptr;
      Install(handle, EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr);
    } catch (const sim::BootEnded& ended) {
      EXPECT_EQ(ended.reason, sim::BootEnded::Reason::Halt);
      return true;
    }
    return false;
  }

  std::vector<std::vector<UINT8>> MeasuredPaths() const { return measured_; }

 private:
  void Install(EFI_HANDLE Handle, const EFI_GUID& Protocol, const void* Interface) {
    ASSERT_EQ(Parts().protocols->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE,
                                                          const_cast<void*>(Interface)),
              EFI_SUCCESS);
  }
  static EFI_STATUS EFIAPI UnpackedAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, EFI_PHYSICAL_ADDRESS* Address) {
    *Address = reinterpret_cast<UINT64>(&active_->unpackedHeader_);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MeasureImage(UINTN, const void*, UINTN, UINT64, UINT16, UINTN,
                                        const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
    const auto* bytes = reinterpret_cast<const UINT8*>(FilePath);
    active_->measured_.push_back(FilePath == nullptr ? std::vector<UINT8>{} : std::vector<UINT8>(bytes, bytes + 44));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MeasureDisk(const EFI_DEVICE_PATH_PROTOCOL*) { return EFI_NOT_FOUND; }

  static inline DriverBoot* active_ = nullptr;
  sim::Machine machine_;
  sim::BootLog log_;
  sim::VirtualClock clock_;
  sim::VariableStore nv_;
  EFI_FIRMWARE_VOLUME_HEADER unpackedHeader_{};
  Fv2Double fv_;
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL childBlock_{};
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL unpackedBlock_{};
  ImageMeasureProtocol measure_{&MeasureImage, nullptr, &MeasureDisk};
  std::vector<std::vector<UINT8>> measured_;
  std::unique_ptr<sim::BootSession> session_;
};

std::vector<UINT8> OutsideProbePath() {
  std::vector<UINT8> path = {0x04, 0x07, 20, 0};
  path.insert(path.end(), reinterpret_cast<const UINT8*>(&kOutsideVolume),
              reinterpret_cast<const UINT8*>(&kOutsideVolume) + 16);
  path.insert(path.end(), {0x04, 0x06, 20, 0});
  path.insert(path.end(), reinterpret_cast<const UINT8*>(&kProbeFile),
              reinterpret_cast<const UINT8*>(&kProbeFile) + 16);
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  return path;
}

TEST(DriverBoot, RunsFirmwareDriversAndHoldsBackTheOthersUntilTheBootManagerLoadsThemAgain) {
  DriverBoot boot(true);
  const sim::DispatchResult result = boot.Dispatch();
  EXPECT_EQ(result.started, 4);  // the driver and the probes of the DXE, child and unpacked volumes
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(boot.ProbeStarted("DxeProbe"));
  EXPECT_TRUE(boot.ProbeStarted("ChildProbe"));
  EXPECT_TRUE(boot.ProbeStarted("UnpackedProbe"));
  EXPECT_FALSE(boot.ProbeStarted("OutsideProbe"));
  // The range table came as a HOB and is published for later drivers.
  EXPECT_NE(boot.Parts().configTables->Find(FirmwareRangeTableGuid), nullptr);

  const auto heldBack = boot.HeldBack();
  ASSERT_EQ(heldBack, std::vector<std::vector<UINT8>>{OutsideProbePath()});
  // Firmware drivers are not measured; the outside probe is, with its path, once admitted.
  EXPECT_TRUE(boot.MeasuredPaths().empty());
  EXPECT_EQ(boot.LoadAndStart(heldBack[0]), EFI_SUCCESS);
  EXPECT_TRUE(boot.ProbeStarted("OutsideProbe"));
  EXPECT_EQ(boot.MeasuredPaths(), std::vector<std::vector<UINT8>>{OutsideProbePath()});
  EXPECT_TRUE(boot.HeldBack().empty());  // loaded again: the listing from index 0 drops it
}

TEST(DriverBoot, HaltsWhenTheSmmLockFollowsTheAdmissionOfAnOutsideImage) {
  DriverBoot boot;
  boot.Dispatch();
  ASSERT_EQ(boot.LoadAndStart(OutsideProbePath()), EFI_SUCCESS);
  EXPECT_TRUE(boot.LockSmm());
  ASSERT_EQ(boot.Parts().statusCodes->Records().size(), 1u);
  EXPECT_EQ(boot.Parts().statusCodes->Records()[0].type, 0x90000002u);
  EXPECT_EQ(boot.Parts().statusCodes->Records()[0].value, 0x03050007u);
  EXPECT_EQ(boot.Log().Entries().back().text, "halt");
}

TEST(DriverBoot, GoesOnWhenTheSmmLockComesBeforeAnyOutsideImage) {
  DriverBoot boot;
  boot.Dispatch();
  EXPECT_FALSE(boot.LockSmm());
  EXPECT_EQ(boot.LoadAndStart(OutsideProbePath()), EFI_SUCCESS);
  EXPECT_FALSE(boot.LockSmm());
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

TEST(DriverBoot, EachFailedAllocationOfTheStartUpLeavesWhatTheDriverCouldSetUp) {
  // The start-up's requests, from a boot where none fails.
  std::vector<std::string> kinds;
  {
    DriverBoot boot;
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
    DriverBoot boot;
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

TEST(DriverBoot, EachFailedAllocationOfCheckDeferralRefusesTheImageAndForgetsIt) {
  // CheckDeferral runs in the loader's context, so its memory is the firmware core's.
  std::vector<UINTN> sizes;
  {
    DriverBoot boot;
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
    DriverBoot boot;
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

}  // namespace
}  // namespace image_security_test
