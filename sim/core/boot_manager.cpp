#include "sim/core/boot_manager.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/boot_option_path.h"
#include "sim/core/load_option_reader.h"
#include "sim/core/logged_path_text.h"
#include "sim/devices/machine_devices.h"
#include "sim/devices/pci_option_rom.h"
#include "sim/firmware/firmware_volumes.h"
#include "sim/image/image_table.h"
#include "sim/outside/device_path_text.h"
#include "sim/runtime/utf16.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/event_system.h"
#include "sim/services/log_record.h"
#include "sim/services/status_name.h"
#include "uefi/guids.h"
#include "uefi/protocols/capsule_trigger.h"
#include "uefi/protocols/deferred_image_load.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/protocols/verification_ready.h"
#include "uefi/protocols/pci_enumeration_complete.h"

namespace sim {
namespace {

// Bounds on what the boot manager takes from outside: a deferred-image list that never ends, a
// BootOrder of every option number.
constexpr UINTN kMaxDeferredImages = 4096;
constexpr UINTN kMaxBootOrderBytes = 2 * 0x10000;

std::string BootOptionName(UINT16 number) {
  char name[9];
  std::snprintf(name, sizeof name, "Boot%04X", number);
  return name;
}

std::u16string Utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// The first path of a buffer handed over by a driver, read no further than its end node.
std::vector<UINT8> CopyPath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const size_t size = DevicePathSize(path);
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  return size == 0 ? std::vector<UINT8>{} : std::vector<UINT8>(bytes, bytes + size);
}

}  // namespace

// Indexed by BootPhase.
const BootManager::Step BootManager::kSteps[] = {
    {BootPhase::DispatchDrivers, &BootManager::DispatchDrivers},
    {BootPhase::PciEnumerationComplete, &BootManager::PciEnumerationComplete},
    {BootPhase::ConnectDevices, &BootManager::ConnectDevices},
    {BootPhase::EndOfDxe, &BootManager::EndOfDxe},
    {BootPhase::SmmReadyToLock, &BootManager::SmmReadyToLock},
    {BootPhase::LoadDeferredImages, &BootManager::LoadDeferredImages},
    {BootPhase::ReadyToBoot, &BootManager::ReadyToBoot},
    {BootPhase::BootOptions, &BootManager::BootOptions},
    {BootPhase::ExitBootServices, &BootManager::ExitBootServices},
    {BootPhase::VerificationReady, &BootManager::VerificationReady},
    {BootPhase::CapsuleTrigger, &BootManager::CapsuleTrigger},
};

BootManager::BootManager(AssembledBoot& boot)
    : boot_(boot),
      bs_(boot.SystemTable()->BootServices),
      rt_(boot.SystemTable()->RuntimeServices),
      exitListed_(std::find(boot.GetMachine().bootPhases.begin(), boot.GetMachine().bootPhases.end(),
                            BootPhase::ExitBootServices) != boot.GetMachine().bootPhases.end()) {}

DispatchResult BootManager::Run() {
  const Machine& machine = boot_.GetMachine();
  // What the machine lists for a phase its boots never run never appears: say so once.
  const auto runs = [&](BootPhase phase) {
    return std::find(machine.bootPhases.begin(), machine.bootPhases.end(), phase) != machine.bootPhases.end();
  };
  for (const FirmwareVolumeSpec& volume : machine.firmwareVolumes)
    if (volume.installPhase && !runs(*volume.installPhase))
      Log("firmware volume " + volume.displayName + " appears at the end of " +
          std::string(BootPhaseName(*volume.installPhase)) + ", which this machine's boots do not run");
  for (const ExternalImageSpec& image : machine.externalImages)
    if (image.phase && !runs(*image.phase))
      Log(image.displayName + " is loaded at the end of " + std::string(BootPhaseName(*image.phase)) +
          ", which this machine's boots do not run");

  if (bs_ == nullptr || boot_.GetBoot().events == nullptr || boot_.GetBoot().images == nullptr) {
    Log("the boot has no boot services, events or images to run its phases with");
    return result_;
  }
  for (BootPhase phase : machine.bootPhases) {
    RunPhase(phase);
    if (ended_) break;  // the OS owns the machine now
  }
  return result_;
}

void BootManager::RunPhase(BootPhase phase) {
  const auto index = static_cast<size_t>(phase);
  static_assert(std::size(kSteps) == kBootPhaseCount);
  if (index >= kBootPhaseCount || kSteps[index].phase != phase) return;  // no such phase
  if (ended_) {
    Log("phase " + std::string(BootPhaseName(phase)) + " not run: the boot services have ended");
    return;
  }
  Log("phase " + std::string(BootPhaseName(phase)), MakeFields(LogField{"phase", std::string(BootPhaseName(phase))}));
  (this->*kSteps[index].run)();
  // What the machine lists for a phase appears once, at the end of its first run.
  if (std::find(appeared_.begin(), appeared_.end(), phase) != appeared_.end()) return;
  appeared_.push_back(phase);
  AppearAtEndOf(phase);
}

std::string BootManager::PathText(std::span<const UINT8> path) const {
  return LoggedPathText(boot_.GetBoot(), path, "a path without an end node");
}

void BootManager::Log(std::string text, std::vector<LogField> fields) {
  AddRecord(boot_.GetBoot().log, log_category::kBootManager, [&] {
    return LogLine{std::move(text), std::move(fields)};
  });
}

void BootManager::AppearAtEndOf(BootPhase phase) {
  for (const FirmwareVolume* volume : boot_.InstallFirmwareVolumes(phase))
    Log("firmware volume " + volume->Spec().displayName + " installed: " + PathText(volume->DevicePath()));
  for (const ExternalImageSpec& image : boot_.GetMachine().externalImages) {
    if (image.phase != phase) continue;  // another phase's
    Log("loading " + image.displayName + " from " + PathText(image.path) + (image.bootOption ? " (a boot option)" : ""),
        MakeFields(LogField{"image", image.displayName}, LogField{"path", PathText(image.path)},
                   LogField{"bootOption", image.bootOption}));
    LoadAndStart(image.displayName, image.path, image.bootOption);
  }
}

void BootManager::Dispatch(const FirmwareVolume& volume) {
  if (std::find(dispatched_.begin(), dispatched_.end(), &volume) != dispatched_.end()) return;  // each driver once
  dispatched_.push_back(&volume);
  for (const FirmwareFileSpec& file : volume.Spec().files) {
    if (file.type != FirmwareFileType::Driver) continue;  // loaded only when asked for
    std::vector<UINT8> path = volume.FilePath(file.name);
    EFI_HANDLE image = nullptr;
    EFI_STATUS status = bs_->LoadImage(FALSE, boot_.FirmwareCore(),
                                       reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image);
    if (status == EFI_SUCCESS) status = bs_->StartImage(image, nullptr, nullptr);
    if (EFI_ERROR(status))
      ++result_.failed;
    else
      ++result_.started;
  }
}

void BootManager::DispatchDrivers() {
  if (boot_.GetBoot().firmwareVolumes != nullptr)
    for (const auto& volume : boot_.GetBoot().firmwareVolumes->All())
      if (volume->Installed()) Dispatch(*volume);
  // A volume that appears while the drivers are dispatched has its drivers dispatched too.
  for (const FirmwareVolume* volume : boot_.InstallFirmwareVolumes(BootPhase::DispatchDrivers)) {
    Log("firmware volume " + volume->Spec().displayName + " installed: " + PathText(volume->DevicePath()));
    Dispatch(*volume);
  }
  Log("dispatch done: " + std::to_string(result_.started) + " driver(s) started, " + std::to_string(result_.failed) +
      " failed");
}

// The PCI bus is enumerated and its resources assigned: the protocol's presence is the news.
void BootManager::PciEnumerationComplete() {
  EFI_HANDLE handle = nullptr;
  EFI_GUID protocol = EFI_PCI_ENUMERATION_COMPLETE_GUID;
  const EFI_STATUS status = bs_->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(status)) Log("EFI_PCI_ENUMERATION_COMPLETE_GUID could not be installed: " + StatusName(status));
}

// The devices of the machine are connected here and the UEFI images of their option ROMs
// loaded from the ROM, as a PCI bus driver hands them over; the outside images listed for this
// phase are loaded at its end.
void BootManager::ConnectDevices() {
  MachineDevices* devices = boot_.GetBoot().devices;
  if (devices == nullptr) return;  // a boot without devices connects nothing
  devices->Connect();
  for (const OptionRomLoad& rom : devices->OptionRomImages()) {
    if (rom.image->compressed) continue;  // the devices' log says it is refused
    Log("loading " + rom.name + " from " + rom.pathText,
        MakeFields(LogField{"image", rom.name}, LogField{"path", rom.pathText}, LogField{"bootOption", false}));
    LoadAndStart(rom.name, rom.path, false, rom.image->efiImage);
  }
}

void BootManager::EndOfDxe() {
  endOfDxeSignalled_ = true;
  boot_.GetBoot().events->SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
}

void BootManager::SmmReadyToLock() {
  EFI_HANDLE handle = nullptr;
  EFI_GUID protocol = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
  const EFI_STATUS status = bs_->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(status)) Log("EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL could not be installed: " + StatusName(status));
}

// Each installation is a new instance on a handle of its own, so that a machine listing the
// phase twice tells the image verification twice that it may set up.
void BootManager::VerificationReady() {
  EFI_HANDLE handle = nullptr;
  EFI_GUID protocol = VerificationReadyProtocolGuid;
  const EFI_STATUS status = bs_->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(status)) Log("VerificationReadyProtocol could not be installed: " + StatusName(status));
}

void BootManager::LoadDeferredImages() {
  EFI_GUID guid = EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID;
  void* interface = nullptr;
  if (bs_->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS || interface == nullptr) {
    Log("no EFI_DEFERRED_IMAGE_LOAD_PROTOCOL: no image was held back");
    return;
  }
  auto* deferred = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(interface);
  UINTN index = 0;
  for (; index < kMaxDeferredImages; ++index) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    void* image = nullptr;
    UINTN size = 0;
    BOOLEAN bootOption = FALSE;
    const EFI_STATUS status = deferred->GetImageInfo(deferred, index, &path, &image, &size, &bootOption);
    if (status == EFI_NOT_FOUND) break;
    if (EFI_ERROR(status)) {
      Log("GetImageInfo of held-back image " + std::to_string(index) + " failed: " + StatusName(status));
      break;
    }
    const std::vector<UINT8> copy = path != nullptr ? CopyPath(path) : std::vector<UINT8>{};
    if (copy.empty()) {
      Log("held-back image " + std::to_string(index) + " has no readable device path: not loaded");
      continue;
    }
    const std::span<const UINT8> bytes =
        image != nullptr && size != 0 ? std::span(static_cast<const UINT8*>(image), size) : std::span<const UINT8>{};
    Log("loading held-back image " + std::to_string(index) + " again: " + PathText(copy) +
            (bootOption ? " (a boot option)" : ""),
        MakeFields(LogField{"index", UINT64{index}}, LogField{"path", PathText(copy)},
                   LogField{"bootOption", bootOption != FALSE}));
    LoadAndStart("held-back image " + std::to_string(index), copy, bootOption != FALSE, bytes);
  }
  if (index == kMaxDeferredImages)
    Log("stopped after " + std::to_string(kMaxDeferredImages) + " held-back images: the list does not end");
  else
    Log(std::to_string(index) + " held-back image(s) listed");
}

// Each time the phase runs, a new handle: a second installation is a second signal.
void BootManager::CapsuleTrigger() {
  EFI_HANDLE handle = nullptr;
  EFI_GUID protocol = CapsuleTriggerProtocolGuid;
  const EFI_STATUS status = bs_->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(status)) Log("CapsuleTriggerProtocol could not be installed: " + StatusName(status));
}

void BootManager::ReadyToBoot() { boot_.GetBoot().events->SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT); }

void BootManager::BootOptions() {
  bootOptionsTried_ = true;
  EFI_GUID global = EFI_GLOBAL_VARIABLE;
  if (rt_ == nullptr || rt_->GetVariable == nullptr) {
    Log("no variable services: no boot option is tried");
    return;
  }
  // BootNext is taken once: deleted before its option is tried, so that a failing option is
  // not tried again at the next boot.
  UINT16 next = 0;
  UINTN size = sizeof next;
  const EFI_STATUS nextStatus = rt_->GetVariable(const_cast<CHAR16*>(u"BootNext"), &global, nullptr, &size, &next);
  if (nextStatus == EFI_SUCCESS || nextStatus == EFI_BUFFER_TOO_SMALL) {
    const EFI_STATUS deleted = rt_->SetVariable(const_cast<CHAR16*>(u"BootNext"), &global, 0, 0, nullptr);
    if (EFI_ERROR(deleted)) Log("BootNext could not be deleted: " + StatusName(deleted));
    if (nextStatus == EFI_SUCCESS && size == sizeof next) {
      Log("BootNext names " + BootOptionName(next));
      if (TryBootOption(next, false)) return;  // booted: the BootOrder is not tried
    } else {
      Log("BootNext is not 2 bytes long: ignored");
    }
  }

  std::vector<UINT8> order;
  size = 0;
  EFI_STATUS status = rt_->GetVariable(const_cast<CHAR16*>(u"BootOrder"), &global, nullptr, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL && size <= kMaxBootOrderBytes) {
    order.resize(size);
    status = rt_->GetVariable(const_cast<CHAR16*>(u"BootOrder"), &global, nullptr, &size, order.data());
    order.resize(std::min<size_t>(size, order.size()));
  }
  if (status == EFI_NOT_FOUND || (status == EFI_SUCCESS && order.empty())) {
    Log("BootOrder is empty: no boot option to try");
    return;
  }
  if (status != EFI_SUCCESS) {
    Log("BootOrder could not be read: " + StatusName(status));
    return;
  }
  if (order.size() % 2 != 0) Log("BootOrder has an odd length: its last byte is ignored");
  for (size_t at = 0; at + 1 < order.size(); at += 2)
    if (TryBootOption(static_cast<UINT16>(order[at] | (order[at + 1] << 8)), true)) return;  // booted
}

// Run from the list: after the boot options, none of which was reached, there is no loader to
// exit for, and the boot services stay as a real boot keeps them when it falls back to its
// menus. Where no boot-options phase ran before it, it exits as a loader started there would,
// for the firmware core, which stands for a loader the machine does not describe.
void BootManager::ExitBootServices() {
  if (bootOptionsTried_) {
    Log("no boot option was reached: the boot services stay");
    return;
  }
  (void)ExitBootServicesFor(boot_.FirmwareCore(), "the firmware core");
}

bool BootManager::ExitBootServicesFor(EFI_HANDLE image, const std::string& who) {
  // A notification may move the key between the map and the exit; a loader reads the map again
  // and tries once more.
  constexpr int kAttempts = 2;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::vector<UINT64> map(64);  // 8-byte aligned, never empty: the service wants a buffer
    UINTN size = map.size() * sizeof(UINT64);
    UINTN key = 0;
    UINTN descriptorSize = 0;
    UINT32 version = 0;
    auto* buffer = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data());
    EFI_STATUS status = bs_->GetMemoryMap(&size, buffer, &key, &descriptorSize, &version);
    if (status == EFI_BUFFER_TOO_SMALL) {
      map.resize(size / sizeof(UINT64) + 1);
      size = map.size() * sizeof(UINT64);
      buffer = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data());
      status = bs_->GetMemoryMap(&size, buffer, &key, &descriptorSize, &version);
    }
    if (status != EFI_SUCCESS) {
      Log("GetMemoryMap for " + who + " failed: " + StatusName(status), MakeFields(LogField{"image", who}));
      return false;
    }
    const UINT64 descriptors = descriptorSize == 0 ? 0 : size / descriptorSize;
    Log("exiting boot services for " + who + ": a memory map of " + std::to_string(descriptors) +
            " descriptor(s) under key " + std::to_string(key),
        MakeFields(LogField{"image", who}, LogField{"descriptors", descriptors}, LogField{"mapKey", UINT64{key}}));
    status = bs_->ExitBootServices(image, key);
    if (status == EFI_SUCCESS) {
      ended_ = true;
      Log("the boot services have ended: the boot is over");
      return true;
    }
    Log("ExitBootServices for " + who + " failed: " + StatusName(status),
        MakeFields(LogField{"image", who}, LogField{"status", StatusName(status)}));
    if (status != EFI_INVALID_PARAMETER) return false;  // not a stale key: trying again changes nothing
  }
  return false;
}

bool BootManager::TryBootOption(UINT16 number, bool fromBootOrder) {
  const std::string name = BootOptionName(number);
  EFI_GUID global = EFI_GLOBAL_VARIABLE;
  std::u16string variable = Utf16(name);
  UINTN size = 0;
  EFI_STATUS status = rt_->GetVariable(variable.data(), &global, nullptr, &size, nullptr);
  std::vector<UINT8> bytes;
  if (status == EFI_BUFFER_TOO_SMALL) {
    bytes.resize(size);
    status = rt_->GetVariable(variable.data(), &global, nullptr, &size, bytes.data());
    bytes.resize(std::min<size_t>(size, bytes.size()));
  }
  if (status != EFI_SUCCESS) {
    Log(name + " could not be read: " + StatusName(status), MakeFields(LogField{"option", name}));
    return false;
  }
  auto read = ReadLoadOption(bytes);
  if (const auto* problem = std::get_if<std::string>(&read)) {
    Log(name + " is malformed: " + *problem, MakeFields(LogField{"option", name}));
    return false;
  }
  const LoadOption& option = std::get<LoadOption>(read);
  const std::string description = Utf16ToPrintable(option.description);
  if (fromBootOrder && (option.attributes & kLoadOptionActive) == 0) {
    Log(name + " \"" + description + "\" is not active: skipped", MakeFields(LogField{"option", name}));
    return false;
  }
  std::vector<UINT8> path = option.filePath;
  const DevicePathWalk walk =
      WalkDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size());
  if (!walk.nodes.empty() && walk.nodes[0].type == MEDIA_DEVICE_PATH && walk.nodes[0].subType == MEDIA_HARDDRIVE_DP) {
    std::vector<UINT8> full = ExpandBootOptionPath(boot_.GetBoot(), path);
    if (full != path) Log(name + ": " + PathText(path) + " expands to " + PathText(full));
    path = std::move(full);
  }
  Log("booting " + name + " \"" + description + "\" from " + PathText(path),
      MakeFields(LogField{"option", name}, LogField{"description", description}, LogField{"path", PathText(path)}));
  EFI_HANDLE reached = nullptr;
  LoadAndStart(name, path, true, {}, &reached);
  // The loader would now take the machine over: its last act in boot services is their exit.
  return reached != nullptr && exitListed_ && ExitBootServicesFor(reached, name);
}

EFI_STATUS BootManager::LoadAndStart(const std::string& what, std::span<const UINT8> path, bool bootPolicy,
                                     std::span<const UINT8> source, EFI_HANDLE* reached) {
  std::vector<UINT8> own(path.begin(), path.end());  // LoadImage takes the path as mutable: hand it a copy
  EFI_HANDLE image = nullptr;
  const EFI_STATUS loaded = bs_->LoadImage(
      bootPolicy ? TRUE : FALSE, boot_.FirmwareCore(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(own.data()),
      source.empty() ? nullptr : const_cast<UINT8*>(source.data()), source.size(), &image);
  const std::string text = PathText(path);
  if (loaded == EFI_SECURITY_VIOLATION && image != nullptr) {
    // Loaded as data, never to run: the boot manager lets it go again.
    (void)bs_->UnloadImage(image);  // nothing of it runs either way
    Log(what + " refused: " + StatusName(loaded),
        MakeFields(LogField{"image", what}, LogField{"path", text}, LogField{"outcome", std::string("refused")},
                   LogField{"status", StatusName(loaded)}));
    return loaded;
  }
  if (EFI_ERROR(loaded)) {
    // Only until the end of DXE does the security policy hold images back; after it, a denial
    // is its verdict on the image.
    const std::string outcome =
        loaded != EFI_ACCESS_DENIED ? "not loaded" : endOfDxeSignalled_ ? "refused" : "held back";
    Log(what + " " + outcome + ": " + StatusName(loaded),
        MakeFields(LogField{"image", what}, LogField{"path", text}, LogField{"outcome", outcome},
                   LogField{"status", StatusName(loaded)}));
    return loaded;
  }
  const EFI_STATUS started = bs_->StartImage(image, nullptr, nullptr);
  std::string outcome = "returned";
  const Image* entry = boot_.GetBoot().images != nullptr ? boot_.GetBoot().images->Find(image) : nullptr;
  // An image the simulator holds as data only (a real boot loader) cannot run: reaching it is
  // as far as a boot gets.
  if (started == EFI_UNSUPPORTED && entry != nullptr && entry->entry == nullptr && !entry->securityViolation) {
    outcome = "reached";
    if (reached != nullptr) *reached = image;
  } else if (started == EFI_SECURITY_VIOLATION)
    outcome = "refused";
  Log(what + " " + outcome + ": " + StatusName(started),
      MakeFields(LogField{"image", what}, LogField{"path", text}, LogField{"outcome", outcome},
                 LogField{"status", StatusName(started)}));
  return started;
}

}  // namespace sim
