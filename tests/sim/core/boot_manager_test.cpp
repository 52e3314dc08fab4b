// The boot manager over whole boots: the phases in the machine's order, the outside images held
// back before the end of DXE and loaded again from the deferred-image list, the window before
// the SMM lock, and the boot options (BootNext first and deleted, then BootOrder). A stand-in
// for the platform's security policy defers what does not come from a volume, as the security
// driver does, and records what it was asked and when.
#include <cstdio>
#include <cstring>
#include <deque>

#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/core/boot_manager.h"
#include "sim/core/load_option_reader.h"
#include "sim/firmware/firmware_volumes.h"
#include "sim/outside/device_path_text.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/event_system.h"
#include "tests/sim/image/probe_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/deferred_image_load.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/protocols/security2_arch.h"
#include "uefi/protocols/verification_ready.h"

namespace sim::test {
namespace {

using Bytes = std::vector<UINT8>;

const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
const Bytes kPciRoot = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
Bytes Pci(UINT8 device, UINT8 function) { return {0x01, 0x01, 0x06, 0x00, function, device}; }
Bytes Offset(UINT8 end) {
  return {0x04, 0x08, 0x18, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, end, 0, 0, 0, 0, 0, 0, 0};
}
Bytes Mac() {
  Bytes n = {0x03, 0x0B, 0x25, 0x00};
  n.resize(0x25, 0);
  n[4] = 0x52;
  n[36] = 1;
  return n;
}
Bytes File(std::u16string_view name) {
  Bytes n = {0x04, 0x04, 0, 0};
  for (char16_t c : name) n.insert(n.end(), {static_cast<UINT8>(c), static_cast<UINT8>(c >> 8)});
  n.insert(n.end(), {0, 0});
  n[2] = static_cast<UINT8>(n.size());
  return n;
}
Bytes HardDrive(UINT8 partition) {
  Bytes n(42, 0);
  n[0] = 0x04, n[1] = 0x01, n[2] = 42, n[4] = partition, n[40] = 2, n[41] = 2;
  return n;
}
Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes out;
  for (const Bytes& n : nodes) out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), kEnd.begin(), kEnd.end());
  return out;
}
std::string Text(const Bytes& path) { return DevicePathText(path).value_or("?"); }

const Bytes kOptionRom = Path({kPciRoot, Pci(0x1C, 0), Offset(0xFF)});
const Bytes kNetwork = Path({kPciRoot, Pci(0x1C, 1), Mac()});
const Bytes kLoader = Path({kPciRoot, Pci(0x1F, 2), HardDrive(1), File(u"\\EFI\\BOOT\\BOOTX64.EFI")});
const Bytes kShortLoader = Path({HardDrive(2), File(u"\\EFI\\ubuntu\\shimx64.efi")});

// The probe image with its host code hidden: a UEFI image of the kind a real boot loader is.
const Bytes& LoaderImage() {
  static const Bytes image = [] {
    Bytes renamed = ProbeImage();
    std::memcpy(renamed.data() + LayoutOf(renamed).elfSection, ".data\0\0\0", 8);
    return renamed;
  }();
  return image;
}

// What the platform's security policy saw, and its list of held-back images.
struct Policy {
  struct Held {
    Bytes path;
    BOOLEAN bootOption;
    bool loaded;
  };
  std::vector<std::string> timeline;  // in order: each request with its answer, and each milestone
  std::deque<Held> held;              // stable addresses: GetImageInfo hands out the paths
  bool endOfDxe = false;
  std::vector<UINTN> indices;  // asked of GetImageInfo
  // GetImageInfo fails with this at this index (none: it answers as the list says).
  std::optional<std::pair<UINTN, EFI_STATUS>> failAt;
  bool endless = false;  // every index has an image
};
Policy* gPolicy = nullptr;

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN, BOOLEAN BootPolicy) {
  Policy& p = *gPolicy;
  const std::string text = File != nullptr ? DevicePathText(File).value_or("?") : "no path";
  const bool firmware = text.starts_with("Fv(");
  if (FileBuffer == nullptr || firmware) return EFI_SUCCESS;
  const auto* bytes = reinterpret_cast<const UINT8*>(File);
  const Bytes own(bytes, bytes + DevicePathSize(File));
  auto record = std::find_if(p.held.begin(), p.held.end(), [&](const Policy::Held& h) { return h.path == own; });
  const std::string policy = BootPolicy ? " boot-option" : "";
  if (p.endOfDxe) {
    if (record != p.held.end()) record->loaded = true;
    p.timeline.push_back("admit " + text + policy);
    return EFI_SUCCESS;
  }
  if (record == p.held.end()) p.held.push_back({own, BootPolicy, false});
  p.timeline.push_back("defer " + text + policy);
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*, UINTN ImageIndex,
                               EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, void** Image, UINTN* ImageSize,
                               BOOLEAN* BootOption) {
  Policy& p = *gPolicy;
  p.indices.push_back(ImageIndex);
  if (p.failAt && p.failAt->first == ImageIndex) return p.failAt->second;
  static Bytes nowhere = Path({kPciRoot, Pci(0x1D, 7)});
  if (p.endless) {
    *ImageDevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(nowhere.data());
    *Image = nullptr;
    *ImageSize = 0;
    *BootOption = FALSE;
    return EFI_SUCCESS;
  }
  if (ImageIndex == 0)
    p.held.erase(std::remove_if(p.held.begin(), p.held.end(), [](const Policy::Held& h) { return h.loaded; }),
                 p.held.end());
  if (ImageIndex >= p.held.size()) return EFI_NOT_FOUND;
  *ImageDevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(p.held[ImageIndex].path.data());
  *Image = nullptr;
  *ImageSize = 0;
  *BootOption = p.held[ImageIndex].bootOption;
  return EFI_SUCCESS;
}

void EFIAPI Milestone(EFI_EVENT, void* Context) {
  const auto* name = static_cast<const char*>(Context);
  if (std::string_view(name) == "end of DXE") gPolicy->endOfDxe = true;
  gPolicy->timeline.push_back(name);
}

// A boot of a probe machine with the stand-in policy installed and its milestones watched.
struct ManagedBoot {
  explicit ManagedBoot(Machine m) : machine(std::move(m)), boot(BootBuilder(machine).Build()) {
    gPolicy = &policy;
    EFI_BOOT_SERVICES* bs = boot.SystemTable()->BootServices;
    EFI_HANDLE handle = nullptr;
    EFI_GUID security = EFI_SECURITY2_ARCH_PROTOCOL_GUID, deferred = EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID;
    EXPECT_EQ(
        bs->InstallMultipleProtocolInterfaces(&handle, &security, &security2, &deferred, &deferredImages, nullptr),
        EFI_SUCCESS);
    EFI_EVENT event = nullptr;
    EFI_GUID endOfDxe = EFI_END_OF_DXE_EVENT_GROUP_GUID, readyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT;
    bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Milestone, "end of DXE", &endOfDxe, &event);
    bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Milestone, "ready to boot", &readyToBoot, &event);
    bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Milestone, const_cast<char*>("SMM lock"), &event);
    EFI_GUID lock = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
    void* registration = nullptr;
    bs->RegisterProtocolNotify(&lock, event, &registration);
    bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Milestone, const_cast<char*>("verification ready"), &event);
    EFI_GUID ready = VerificationReadyProtocolGuid;
    bs->RegisterProtocolNotify(&ready, event, &registration);
  }
  ~ManagedBoot() { gPolicy = nullptr; }

  DispatchResult Run() { return BootManager(boot).Run(); }
  // The boot manager's records, from the first that starts with `from`.
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (const LogEntry& e : boot.GetBoot().log->Entries(log_category::kBootManager)) out.push_back(e.text);
    return out;
  }
  bool Logged(std::string_view text) const {
    for (const std::string& r : Records())
      if (r == text) return true;
    return false;
  }

  Machine machine;
  AssembledBoot boot;
  Policy policy;
  EFI_SECURITY2_ARCH_PROTOCOL security2{FileAuthentication};
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL deferredImages{GetImageInfo};
};

ExternalImageSpec Outside(const Bytes& path, const Bytes& image, std::string name, std::optional<BootPhase> phase,
                          bool bootOption = false) {
  return {path, image, std::move(name), phase, bootOption};
}

// An outside image with the devices and one in the window before the SMM lock: the first is
// held back and loaded again with its boot-option flag after the lock, the second is admitted
// in the window; the milestones come in the order of a real boot.
TEST(BootManager, HoldsOutsideImagesBackAndLoadsThemAgainAfterTheSmmLock) {
  Machine machine = ProbeMachine("publish");
  machine.externalImages.push_back(Outside(kOptionRom, ProbeImage(), "OptionRom", BootPhase::ConnectDevices));
  machine.externalImages.push_back(Outside(kNetwork, LoaderImage(), "NetworkImage", BootPhase::ConnectDevices, true));
  machine.externalImages.push_back(Outside(kLoader, ProbeImage(), "WindowImage", BootPhase::EndOfDxe));
  ManagedBoot b(std::move(machine));
  const DispatchResult result = b.Run();
  EXPECT_EQ(result.started, 1);

  const std::vector<std::string> expected = {
      "verification ready",
      "defer " + Text(kOptionRom),
      "defer " + Text(kNetwork) + " boot-option",
      "end of DXE",
      "admit " + Text(kLoader),
      "SMM lock",
      "admit " + Text(kOptionRom),
      "admit " + Text(kNetwork) + " boot-option",
      "ready to boot",
  };
  EXPECT_EQ(b.policy.timeline, expected);
  EXPECT_EQ(b.policy.indices, (std::vector<UINTN>{0, 1, 2}));
  EXPECT_TRUE(b.Logged("loading OptionRom from " + Text(kOptionRom)));
  EXPECT_TRUE(b.Logged("OptionRom held back: EFI_ACCESS_DENIED"));
  EXPECT_TRUE(b.Logged("WindowImage returned: EFI_SUCCESS"));
  EXPECT_TRUE(b.Logged("loading held-back image 1 again: " + Text(kNetwork) + " (a boot option)"));
  EXPECT_TRUE(b.Logged("held-back image 0 returned: EFI_SUCCESS"));
  EXPECT_TRUE(b.Logged("held-back image 1 reached: EFI_UNSUPPORTED"));
  EXPECT_TRUE(b.Logged("2 held-back image(s) listed"));

  // The SMM lock is a protocol with a null interface.
  EFI_GUID lock = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
  void* interface = &lock;
  EXPECT_EQ(b.boot.SystemTable()->BootServices->LocateProtocol(&lock, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, nullptr);
}

// A machine that runs fewer phases: what belongs to the others never happens, and it says so.
TEST(BootManager, RunsOnlyThePhasesTheMachineLists) {
  Machine machine = ProbeMachine("publish");
  machine.bootPhases = {BootPhase::DispatchDrivers, BootPhase::ReadyToBoot};
  machine.externalImages.push_back(Outside(kOptionRom, ProbeImage(), "OptionRom", BootPhase::ConnectDevices));
  ManagedBoot b(std::move(machine));
  b.Run();
  EXPECT_EQ(b.policy.timeline, (std::vector<std::string>{"ready to boot"}));
  EXPECT_TRUE(b.policy.indices.empty());
  EXPECT_TRUE(b.Logged("OptionRom is loaded at the end of connect-devices, which this machine's boots do not run"));
  EXPECT_EQ(b.Records().front().find("OptionRom is loaded"), 0u);
}

// VerificationReadyProtocol is installed with a null interface, a new instance each time a
// machine lists its phase; what appears at the end of a phase listed twice appears once.
TEST(BootManager, InstallsVerificationReadyEachTimeItsPhaseIsListed) {
  Machine machine = ProbeMachine("publish");
  machine.bootPhases = {BootPhase::VerificationReady, BootPhase::EndOfDxe, BootPhase::VerificationReady};
  machine.externalImages.push_back(Outside(kLoader, ProbeImage(), "ReadyImage", BootPhase::VerificationReady));
  ManagedBoot b(std::move(machine));
  b.Run();
  EXPECT_EQ(b.policy.timeline, (std::vector<std::string>{"verification ready", "defer " + Text(kLoader), "end of DXE",
                                                         "verification ready"}));

  EFI_GUID ready = VerificationReadyProtocolGuid;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_BOOT_SERVICES* bs = b.boot.SystemTable()->BootServices;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &ready, nullptr, &count, &handles), EFI_SUCCESS);
  EXPECT_EQ(count, 2u);
  for (UINTN i = 0; i < count; ++i) {
    void* interface = &ready;
    EXPECT_EQ(bs->HandleProtocol(handles[i], &ready, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, nullptr);
  }
  bs->FreePool(handles);
}

// The deferred-image list is read until EFI_NOT_FOUND; another error ends it, and a list that
// never ends is cut off.
TEST(BootManager, StopsReadingTheDeferredListAtAnErrorOrAtItsBound) {
  Machine machine;
  machine.bootPhases = {BootPhase::LoadDeferredImages};
  {
    ManagedBoot b(machine);
    b.policy.failAt = {{0, EFI_DEVICE_ERROR}};
    b.Run();
    EXPECT_EQ(b.policy.indices, (std::vector<UINTN>{0}));
    EXPECT_TRUE(b.Logged("GetImageInfo of held-back image 0 failed: EFI_DEVICE_ERROR"));
  }
  {
    ManagedBoot b(machine);
    b.policy.endless = true;
    b.Run();
    EXPECT_EQ(b.policy.indices.size(), 4096u);
    EXPECT_TRUE(b.Logged("stopped after 4096 held-back images: the list does not end"));
  }
  {
    AssembledBoot boot = BootBuilder(machine).Build();
    BootManager(boot).Run();
    bool said = false;
    for (const LogEntry& e : boot.GetBoot().log->Entries(log_category::kBootManager))
      said = said || e.text == "no EFI_DEFERRED_IMAGE_LOAD_PROTOCOL: no image was held back";
    EXPECT_TRUE(said);
  }
}

Bytes OptionBytes(UINT32 attributes, std::u16string_view description, const Bytes& path, const Bytes& extra = {}) {
  Bytes option = {static_cast<UINT8>(attributes),       static_cast<UINT8>(attributes >> 8),
                  static_cast<UINT8>(attributes >> 16), static_cast<UINT8>(attributes >> 24),
                  static_cast<UINT8>(path.size()),      static_cast<UINT8>(path.size() >> 8)};
  for (char16_t c : description) option.insert(option.end(), {static_cast<UINT8>(c), static_cast<UINT8>(c >> 8)});
  option.insert(option.end(), {0, 0});
  option.insert(option.end(), path.begin(), path.end());
  option.insert(option.end(), extra.begin(), extra.end());
  return option;
}

Bytes Numbers(std::initializer_list<UINT16> numbers) {
  Bytes out;
  for (UINT16 n : numbers) out.insert(out.end(), {static_cast<UINT8>(n), static_cast<UINT8>(n >> 8)});
  return out;
}

// BootNext is deleted and tried first; then BootOrder in order, the inactive, malformed and
// missing options passed over with a record each. Every option loads as a boot option. Without
// the exit from boot services a loader reached does not end the boot.
TEST(BootManager, TriesBootNextOnceThenTheBootOrder) {
  Machine machine = ProbeMachine("publish");
  std::erase(machine.bootPhases, BootPhase::ExitBootServices);
  machine.externalImages.push_back(Outside(kLoader, LoaderImage(), "FixedDiskLoader", std::nullopt));
  machine.externalImages.push_back(Outside(kShortLoader, LoaderImage(), "ShortFormLoader", std::nullopt));
  machine.externalImages.push_back(Outside(kNetwork, LoaderImage(), "NetworkLoader", std::nullopt));
  const EFI_GUID global = EFI_GLOBAL_VARIABLE;
  AddNvVariable(machine, u"Boot0001", global, OptionBytes(kLoadOptionActive, u"Fixed disk", kLoader));
  AddNvVariable(machine, u"Boot0002", global, OptionBytes(0, u"Inactive", kLoader));
  AddNvVariable(machine, u"Boot0003", global, OptionBytes(0, u"Network, once", kNetwork));
  AddNvVariable(machine, u"Boot000A", global, OptionBytes(kLoadOptionActive, u"Short form", kShortLoader));
  AddNvVariable(machine, u"Boot0004", global, Bytes{1, 0, 0, 0, 0xFF, 0x00, 'x', 0});
  AddNvVariable(machine, u"BootOrder", global, Numbers({0x1, 0x2, 0x4, 0x5, 0xA}));
  AddNvVariable(machine, u"BootNext", global, Numbers({0x3}));
  ManagedBoot b(std::move(machine));
  b.Run();

  const std::vector<std::string> expected = {
      "admit " + Text(kNetwork) + " boot-option",
      "admit " + Text(kLoader) + " boot-option",
      "admit " + Text(kShortLoader) + " boot-option",
  };
  std::vector<std::string> admitted;
  for (const std::string& t : b.policy.timeline)
    if (t.starts_with("admit ")) admitted.push_back(t);
  EXPECT_EQ(admitted, expected);
  EXPECT_TRUE(b.Logged("BootNext names Boot0003"));
  EXPECT_TRUE(b.Logged("Boot0003 reached: EFI_UNSUPPORTED"));
  EXPECT_TRUE(b.Logged("booting Boot0001 \"Fixed disk\" from " + Text(kLoader)));
  EXPECT_TRUE(b.Logged("Boot0001 reached: EFI_UNSUPPORTED"));
  EXPECT_TRUE(b.Logged("Boot0002 \"Inactive\" is not active: skipped"));
  EXPECT_TRUE(b.Logged("Boot0004 is malformed: the description has no terminator"));
  EXPECT_TRUE(b.Logged("Boot0005 could not be read: EFI_NOT_FOUND"));
  EXPECT_TRUE(b.Logged("Boot000A reached: EFI_UNSUPPORTED"));

  EFI_GUID g = global;
  UINT16 next = 0;
  UINTN size = sizeof next;
  EXPECT_EQ(
      b.boot.SystemTable()->RuntimeServices->GetVariable(const_cast<CHAR16*>(u"BootNext"), &g, nullptr, &size, &next),
      EFI_NOT_FOUND);
}

// With the exit listed, the first loader reached reads the memory map and exits boot services
// with its key: the options after it are not tried and no phase runs after. A list without boot
// options exits where the phase stands; one whose options reached nothing keeps the services.
TEST(BootManager, TheFirstLoaderReachedExitsBootServicesAndEndsTheBoot) {
  const EFI_GUID global = EFI_GLOBAL_VARIABLE;
  {
    Machine machine = ProbeMachine("publish");
    machine.externalImages.push_back(Outside(kLoader, LoaderImage(), "FixedDiskLoader", std::nullopt));
    machine.externalImages.push_back(Outside(kNetwork, LoaderImage(), "NetworkLoader", std::nullopt));
    AddNvVariable(machine, u"Boot0001", global, OptionBytes(kLoadOptionActive, u"Fixed disk", kLoader));
    AddNvVariable(machine, u"Boot0002", global, OptionBytes(kLoadOptionActive, u"Network", kNetwork));
    AddNvVariable(machine, u"Boot0003", global, OptionBytes(kLoadOptionActive, u"Missing", Path({Pci(0x1D, 0)})));
    AddNvVariable(machine, u"BootOrder", global, Numbers({0x3, 0x1, 0x2}));
    ManagedBoot b(std::move(machine));
    b.Run();
    EXPECT_TRUE(b.Logged("Boot0001 reached: EFI_UNSUPPORTED"));
    std::vector<std::string> admitted;
    for (const std::string& t : b.policy.timeline)
      if (t.starts_with("admit ")) admitted.push_back(t);
    EXPECT_EQ(admitted, (std::vector<std::string>{"admit " + Text(kLoader) + " boot-option"}));
    const std::vector<std::string> records = b.Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_TRUE(records[records.size() - 2].starts_with("exiting boot services for Boot0001: a memory map of "))
        << records[records.size() - 2];
    EXPECT_EQ(records.back(), "the boot services have ended: the boot is over");
    EXPECT_EQ(b.boot.GetBoot().bootServices, BootServicesState::Ended);
    EXPECT_EQ(b.boot.SystemTable()->BootServices, nullptr);
  }
  {
    Machine machine = ProbeMachine("publish");
    machine.bootPhases = {BootPhase::DispatchDrivers, BootPhase::ExitBootServices, BootPhase::ReadyToBoot};
    ManagedBoot b(std::move(machine));
    b.Run();
    EXPECT_EQ(b.boot.GetBoot().bootServices, BootServicesState::Ended);
    EXPECT_TRUE(b.policy.timeline.empty());  // ready to boot never came
    EXPECT_TRUE(b.Records().back() == "the boot services have ended: the boot is over");
  }
  {
    ManagedBoot b(ProbeMachine("publish"));
    b.Run();
    EXPECT_EQ(b.boot.GetBoot().bootServices, BootServicesState::Running);
    EXPECT_EQ(b.Records().back(), "no boot option was reached: the boot services stay");
  }
}

TEST(LoadOptionReader, ReadsAnOptionAndSaysWhatIsWrongWithOneThatIsNot) {
  const Bytes extra = {0xAA, 0xBB};
  const auto read = ReadLoadOption(OptionBytes(kLoadOptionActive, u"Disk", kLoader, extra));
  ASSERT_TRUE(std::holds_alternative<LoadOption>(read));
  const LoadOption& option = std::get<LoadOption>(read);
  EXPECT_EQ(option.attributes, kLoadOptionActive);
  EXPECT_EQ(option.description, u"Disk");
  EXPECT_EQ(option.filePath, kLoader);
  EXPECT_EQ(option.optionalData, extra);

  struct Case {
    Bytes variable;
    const char* problem;
  };
  Bytes pastEnd = OptionBytes(1, u"D", kLoader);
  pastEnd[4] = static_cast<UINT8>(kLoader.size() + 1);
  const Bytes unended(kLoader.begin(), kLoader.end() - 4);
  const Case cases[] = {
      {{1, 0, 0, 0, 4, 0}, "it is shorter than its fixed fields"},
      {{1, 0, 0, 0, 4, 0, 'D', 0}, "the description has no terminator"},
      {pastEnd, "the path list of"},
      {OptionBytes(1, u"D", {}), "the path list holds no complete device path"},
      {OptionBytes(1, u"D", unended), "the path list holds no complete device path"},
  };
  for (const Case& c : cases) {
    const auto bad = ReadLoadOption(c.variable);
    ASSERT_TRUE(std::holds_alternative<std::string>(bad)) << c.problem;
    EXPECT_TRUE(std::get<std::string>(bad).starts_with(c.problem)) << std::get<std::string>(bad);
  }
}

struct LoadFromNotification {
  ProbeBoot* boot;
  EFI_STATUS status;
};
void EFIAPI LoadProbe(EFI_EVENT, void* Context) {
  auto* context = static_cast<LoadFromNotification*>(Context);
  EFI_HANDLE image = nullptr;
  context->status = context->boot->Load(ProbeImage(), &image);
}

// LoadImage from a notification works as ever, and the log notes the level it ran at.
TEST(BootManager, LoadImageAboveTheApplicationLevelIsNotedNotRefused) {
  ProbeBoot boot;
  LoadFromNotification context{&boot, EFI_NOT_STARTED};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(boot.bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LoadProbe, &context, &event), EFI_SUCCESS);
  ASSERT_EQ(boot.bs()->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(context.status, EFI_SUCCESS);
  EXPECT_NE(boot.ImageLog().find("LoadImage runs at TPL_CALLBACK, above TPL_APPLICATION"), std::string::npos)
      << boot.ImageLog();
}

}  // namespace
}  // namespace sim::test

namespace sim::test {
namespace {

// A volume behind a memory-mapped node lies at a host address that changes from run to run: the
// log names that memory by the volume (the protocol records of its handle, the boot manager's
// record of a late volume), while the path on its handle keeps the address the drivers read.
TEST(BootManager, LogsAMemoryMappedVolumeByItsNameNotItsHostAddress) {
  Machine machine = ProbeMachine("publish");
  machine.firmwareVolumes.front().pathForm = FirmwareVolumePathForm::MemoryMapped;
  FirmwareVolumeSpec& late = AddFirmwareVolume(machine, {0x4D4D0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}, "late volume");
  late.pathForm = FirmwareVolumePathForm::MemoryMapped;
  late.installPhase = BootPhase::ReadyToBoot;
  ManagedBoot b(std::move(machine));
  b.Run();

  std::vector<std::string> logged;
  for (const auto& volume : b.boot.GetBoot().firmwareVolumes->All()) {
    SCOPED_TRACE(volume->Spec().displayName);
    ASSERT_TRUE(volume->Installed());
    const Bytes path(volume->DevicePath().begin(), volume->DevicePath().end());
    const std::string real = Text(path);  // MemoryMapped(0xB,0x7F...,0x7F...)/Fv(...)
    char last[24];
    std::snprintf(last, sizeof last, "0x%llx", static_cast<unsigned long long>(volume->Image().Length() - 1));
    const std::string& name = volume->Spec().displayName;
    logged.push_back("MemoryMapped(0xB," + name + "+0x0," + name + "+" + last + ")" + real.substr(real.find(")/") + 1));

    // The handle's path holds the real address, as FVB2's GetPhysicalAddress does.
    void* interface = nullptr;
    EFI_GUID devicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;
    ASSERT_EQ(b.boot.SystemTable()->BootServices->HandleProtocol(volume->Handle(), &devicePath, &interface),
              EFI_SUCCESS);
    EXPECT_EQ(Bytes(static_cast<const UINT8*>(interface), static_cast<const UINT8*>(interface) + path.size()), path);
    UINT64 start = 0;
    std::memcpy(&start, path.data() + 8, sizeof start);
    EXPECT_EQ(start, volume->Image().Address());

    bool named = false;
    for (const LogEntry& e : b.boot.GetBoot().log->Entries(log_category::kProtocol)) {
      EXPECT_EQ(e.text.find(real), std::string::npos) << e.text;
      named = named || e.text.find(logged.back()) != std::string::npos;
    }
    EXPECT_TRUE(named) << logged.back();
  }
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(b.Logged("firmware volume late volume installed: " + logged[1]));
}

}  // namespace
}  // namespace sim::test
