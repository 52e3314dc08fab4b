/*
 * Builds one boot from a BootBuilder's choices and keeps everything it needs alive together. The
 * Parts constructor makes the chosen components, copies their addresses into the Boot, connects
 * the naming callbacks, fills the system table and makes the boot active; only then does Publish
 * install protocols, the HOB list and the firmware volumes. Components refer to each other by
 * plain pointers and references, so declaration order in Parts is also the lifetime rule. The
 * public class is a thin handle that answers from Parts, with null or an empty result for many of
 * the pieces left out.
 */
#include "sim/core/assembled_boot.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/capsule/capsule_platform.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/core/logged_path_text.h"
#include "sim/devices/device_image_resolver.h"
#include "sim/devices/device_state_directory.h"
#include "sim/devices/machine_devices.h"
#include "sim/emulator/target_image_engine.h"
#include "sim/firmware/firmware_volumes.h"
#include "sim/crypto/crypto_service.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/sideband_window.h"
#include "sim/hw/virtual_clock.h"
#include "sim/image/image_services.h"
#include "sim/image/image_table.h"
#include "sim/outside/outside_protocols.h"
#include "sim/pi_services/board_info_provider.h"
#include "sim/pi_services/hob_list_builder.h"
#include "sim/pi_services/pcd_store.h"
#include "sim/pi_services/status_code_recorder.h"
#include "sim/runtime/runtime_services_table.h"
#include "sim/runtime/variable_services.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/boot_services_table.h"
#include "sim/services/config_tables.h"
#include "sim/services/crc32.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/event_system.h"
#include "sim/services/guid_names.h"
#include "sim/services/image_execution_table_log.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "uefi/guids.h"
#include "uefi/protocols/board_info_service.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/status_code.h"

namespace sim {
namespace {

using C = BootComponent;

// The machine's allocation faults, armed before the boot's first request.
void ArmAllocationFaults(Pool& pool, const AllocationFaultSpec& faults) {
  pool.FailNth(faults.failNth);
  // Both size limits are inclusive and an empty image name matches any owner. The rule is captured
  // by value because the predicate outlives this loop. The owner's name is looked up at each
  // request, which matters because the pool gets its owner namer only after the faults are armed.
  for (const AllocationFaultRule& rule : faults.rules)
    pool.FailWhen([&pool, rule](const AllocationRequest& request) {
      return request.size >= rule.minSize && request.size <= rule.maxSize &&
             (rule.image.empty() || pool.OwnerName(request.owner) == rule.image);
    });
}

// The outside image at exactly this path.
std::optional<ImageSource> ResolveExternal(const Machine& machine, const EFI_DEVICE_PATH_PROTOCOL* path, size_t size) {
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  for (const ExternalImageSpec& image : machine.externalImages) {
    const size_t own =
        DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(image.path.data()), image.path.size());
    // The sizes are compared first, so the byte comparison stays inside both paths. A path that is
    // only a prefix of a listed one does not match.
    if (own == size && std::equal(bytes, bytes + size, image.path.begin()))
      return ImageSource{image.image, image.displayName, nullptr};
  }
  return std::nullopt;
}

// While the boot lives, the log's records carry its virtual time and acting image; afterwards
// the run's records (how the boot ended) keep the run's clock and name no image.
class LogStamping {
 public:
  LogStamping(BootLog& log, const Boot& boot, VirtualClock* runClock) : log_(log), runClock_(runClock) {
    // The clock and the acting image are read for each record, not once here. The lambda holds a
    // reference to the boot, so it must be replaced before the boot goes away.
    log.SetStamper([&boot] {
      LogStamp stamp;
      if (boot.clock != nullptr) stamp.timeNs = boot.clock->Nanoseconds();
      if (boot.currentImage != nullptr && boot.images != nullptr) stamp.image = boot.images->NameOf(boot.currentImage);
      return stamp;
    });
  }
  // Swaps out the stamper that refers to the dying boot. With a run clock, later records keep its
  // time; without one, the log is left with an empty stamper.
  ~LogStamping() {
    if (runClock_ == nullptr) {
      log_.SetStamper({});
      return;
    }
    // Captures the clock pointer itself, not this object, which is gone by the time the stamper
    // runs.
    log_.SetStamper([clock = runClock_] { return LogStamp{clock->Nanoseconds(), {}}; });
  }
  LogStamping(const LogStamping&) = delete;
  LogStamping& operator=(const LogStamping&) = delete;

 private:
  BootLog& log_;
  VirtualClock* runClock_;
};

}  // namespace

// Members are made in declaration order and destroyed backwards; see the header for why the
// order is what it is.
struct AssembledBoot::Parts {
  explicit Parts(BootBuilder& builder);
  void Publish();
  void SetImageResolver();
  std::vector<FirmwareVolume*> InstallFirmwareVolumes(std::optional<BootPhase> phase);

  // Declared before the reference below: when the builder owns the machine, its ownership moves
  // here and the machine keeps its address, so the reference stays valid for as long as Parts
  // lives.
  std::unique_ptr<Machine> ownMachine;
  const Machine& machine;
  const BootComponentSet components;
  const int index;

  // Made for the boot only when the run gives none.
  std::optional<BootLog> ownLog;
  std::optional<VirtualClock> ownClock;
  std::optional<VariableStore> ownNonVolatile;

  // What the components and the images point at: the tables, and the data of the handles the
  // platform made (the device-path text of each, shown where the handle is logged).
  EFI_SYSTEM_TABLE systemTable{};
  EFI_BOOT_SERVICES bootServices{};
  EFI_RUNTIME_SERVICES runtimeServices{};
  // The system table points straight into this buffer, so the string must not change once the
  // table is filled.
  std::u16string firmwareVendor = u"dxesim";
  // Filled while handles are being published and read by the protocol database's describer, which
  // keeps a pointer to this map.
  std::map<EFI_HANDLE, std::string> handleTexts;
  // The firmware volumes in memory (with FirmwareVolumes or Hobs, which say where they lie) and
  // the outside protocols, which the protocol database points into.
  std::optional<FirmwareVolumes> firmwareVolumes;
  std::optional<OutsideProtocols> outside;

  // The components, each present or left out; the images, made first, are destroyed last.
  std::optional<ImageTable> images;
  std::optional<Pool> pool;
  std::optional<EventSystem> events;
  std::optional<ProtocolDatabase> protocols;
  std::optional<ConfigTables> configTables;
  std::optional<ImageExecutionTableLog> executionTableLog;
  std::optional<VariableServices> variables;
  std::optional<MachineHardware> hardware;
  std::optional<SidebandWindow> sideband;
  std::optional<StatusCodeRecorder> statusCodes;
  std::optional<PcdStore> pcds;
  std::optional<HobListBuilder> hobs;
  std::optional<MachineDevices> devices;
  std::optional<CryptoService> crypto;
  std::optional<BoardInfoProvider> boardInfo;
  std::optional<CapsulePlatform> capsulePlatform;

  EFI_HANDLE firmwareCore = nullptr;

  // These three come last so that they go first: the stamper is replaced, then the boot stops
  // being active, and only then are the components destroyed.
  Boot boot;
  std::optional<ActiveBootScope> active;
  std::optional<LogStamping> stamping;
};

// The component choices have to be consistent, since dependencies are dereferenced without a
// check: Protocols needs Events, Hardware needs Clock, and Devices needs Protocols.
AssembledBoot::Parts::Parts(BootBuilder& builder)
    : ownMachine(std::move(builder.ownMachine_)),
      machine(*builder.machine_),
      components(builder.components_),
      index(builder.index_) {
  const auto has = [this](BootComponent c) { return components.Has(c); };

  BootLog* log = nullptr;
  // The run's log is used when there is one, otherwise the boot makes its own; without the Log
  // component the pointer stays null and is handed on as null. The clock below follows the same
  // pattern.
  if (has(C::Log)) log = builder.log_ != nullptr ? builder.log_ : &ownLog.emplace();
  VirtualClock* clock = nullptr;
  if (has(C::Clock))
    clock = builder.clock_ != nullptr ? builder.clock_ : &ownClock.emplace(machine.hardware.clockEpoch);
  if (log != nullptr) log->SetBoot(index);

  if (has(C::Images)) {
    images.emplace();
    // The options are copied into the maker, so it does not depend on the builder later. The boot
    // goes by reference because its pointers are filled in only further down.
    if (builder.targetImages_)
      images->SetEngineMaker([this, options = *builder.targetImages_]() -> std::unique_ptr<ImageEngine> {
        return std::make_unique<TargetImageEngine>(boot, options);
      });
  }
  if (has(C::Pool)) {
    pool.emplace(log);
    // Armed straight after the pool is made, ahead of the components that follow, so that their
    // requests can be counted and failed as well.
    ArmAllocationFaults(*pool, machine.allocationFaults);
  }
  if (has(C::Events)) events.emplace(log);
  if (has(C::Protocols)) protocols.emplace(*events, log);
  if (has(C::ConfigTables)) configTables.emplace(systemTable, log, events ? &*events : nullptr);
  // The observer needs all three: the tables to watch, the log to write to and the pool. If one is
  // left out, table changes go unobserved.
  if (configTables && log != nullptr && pool) {
    executionTableLog.emplace(*log, *pool);
    configTables->SetTableObserver(
        [this](const EFI_GUID& guid, const void* table) { executionTableLog->TableChanged(guid, table); });
  }
  if (has(C::Variables)) {
    VariableStore* store = builder.nonVolatile_;
    // Only a store made here is seeded from the machine. One supplied by the run keeps its
    // contents, so variables written in an earlier boot with the same store survive into this one.
    // The boot's variable settings are applied in both cases.
    if (store == nullptr) {
      store = &ownNonVolatile.emplace();
      store->Seed(machine.variables.nonVolatile);
    }
    variables.emplace(*store, log, machine.variables.limits);
    variables->ApplyBootSpec(machine.variables);
  }
  if (has(C::Hardware)) {
    hardware.emplace(machine.hardware, *clock, log);
    sideband.emplace(machine.hardware.sidebandRegisters, *hardware);
  }
  if (has(C::StatusCodes)) statusCodes.emplace(log);
  if (has(C::Pcds)) pcds.emplace(machine.pcds, log);
  // Hobs alone also needs the volumes, because the HOB list asks for their extents by name. They
  // are then in memory but not offered to the boot: boot.firmwareVolumes stays null unless
  // FirmwareVolumes itself was chosen.
  if (has(C::FirmwareVolumes) || has(C::Hobs)) firmwareVolumes.emplace(machine.firmwareVolumes);
  if (has(C::Hobs)) {
    hobs.emplace();
    hobs->AddAll(machine.hobs, index, [this](const EFI_GUID& name) { return firmwareVolumes->ExtentOf(name); });
  }
  if (has(C::Devices)) devices.emplace(machine, *protocols, log, index, builder.deviceState_);
  if (has(C::OutsideProtocols)) outside.emplace(machine.outside, log);
  // The component being chosen is not enough; the machine must have the service too. This is why
  // Publish tests the optional and not the component set. The board info below works the same way.
  if (has(C::CryptoService) && machine.cryptoService) crypto.emplace(log, pool ? &*pool : nullptr);
  if (has(C::BoardInfo) && machine.boardType) boardInfo.emplace(*machine.boardType, log);
  if (has(C::CapsulePlatform)) capsulePlatform.emplace(machine.capsule, index, builder.deviceState_, log);

  boot.index = index;
  boot.log = log;
  boot.clock = clock;
  // The optionals hold their components in place, so these addresses stay valid until Parts is
  // destroyed. Null tells users of the boot that the component was left out.
  boot.pool = pool ? &*pool : nullptr;
  boot.events = events ? &*events : nullptr;
  boot.protocols = protocols ? &*protocols : nullptr;
  boot.configTables = configTables ? &*configTables : nullptr;
  boot.variables = variables ? &*variables : nullptr;
  boot.hardware = hardware ? &*hardware : nullptr;
  boot.statusCodes = statusCodes ? &*statusCodes : nullptr;
  boot.pcds = pcds ? &*pcds : nullptr;
  boot.images = images ? &*images : nullptr;
  boot.devices = devices ? &*devices : nullptr;
  boot.firmwareVolumes = has(C::FirmwareVolumes) ? &*firmwareVolumes : nullptr;
  boot.outside = outside ? &*outside : nullptr;
  boot.boardInfo = boardInfo ? &*boardInfo : nullptr;
  boot.capsulePlatform = capsulePlatform ? &*capsulePlatform : nullptr;
  boot.systemTable = &systemTable;

  if (images) {
    // Set after the components exist, since the image table supplies the names. The callbacks keep
    // a pointer to the table, which outlives the pool, the events and the protocols because it is
    // declared before them.
    auto namer = [table = &*images](EFI_HANDLE h) { return table->NameOf(h); };
    if (pool) pool->SetOwnerNamer(namer);
    if (events) events->SetOwnerNamer(namer);
    // Protocol lines show handles as "handle 5 (ProbeDriver)": the name only for an image's handle.
    if (protocols)
      protocols->SetImageNamer([table = &*images](EFI_HANDLE h) -> std::string {
        // Searches the image handles instead of calling NameOf, so that a handle belonging to no
        // image gets an empty name.
        for (const auto& image : table->All())
          if (image->handle == h) return image->name;
        return {};
      });
  }
  if (protocols)
    protocols->SetHandleDescriber([texts = &handleTexts, devices = boot.devices](EFI_HANDLE h) {
      // The platform's own handles come first, then those of the devices. An empty string means
      // that neither knows the handle.
      auto it = texts->find(h);
      if (it != texts->end()) return it->second;
      const DeviceHandleInfo* device = devices != nullptr ? devices->Describe(h) : nullptr;
      return device != nullptr ? device->pathText : std::string();
    });

  if (has(C::BootServicesTable)) {
    FillBootServices(bootServices);
    if (images) {
      FillImageServices(bootServices);
      // The image services are written into the table after its first fill, so the header's
      // checksum has to be computed again.
      UpdateTableCrc(bootServices.Hdr);
    }
    systemTable.BootServices = &bootServices;
  }
  if (has(C::RuntimeServicesTable)) {
    FillRuntimeServices(runtimeServices);
    systemTable.RuntimeServices = &runtimeServices;
  }
  systemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systemTable.Hdr.Revision = machine.systemTableRevision;
  systemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  systemTable.FirmwareVendor = firmwareVendor.data();
  systemTable.FirmwareRevision = 0x00010000;
  // Comes after the other assignments here because the checksum covers the table's contents,
  // including the pointers to the two service tables.
  UpdateTableCrc(systemTable.Hdr);

  // The boot must be active before Publish, since services without an interface pointer, such as
  // the progress display, find their boot through the active one.
  active.emplace(boot);
  // The run's clock is passed on only when the log is the run's as well. A log made for this boot
  // dies with it and gets an empty stamper at teardown.
  if (log != nullptr) stamping.emplace(*log, boot, builder.log_ != nullptr ? builder.clock_ : nullptr);
  Publish();
}

// What the platform hands the images before the first driver runs: its own services, each on a
// handle of its own, the HOB list, the firmware core and the firmware volumes.
void AssembledBoot::Parts::Publish() {
  const auto has = [this](BootComponent c) { return components.Has(c); };
  // A failed step throws out of the Parts constructor, so the members already made are destroyed
  // in reverse order and no half-published boot reaches the caller.
  const auto require = [](bool done, std::string_view what) {
    if (!done) throw std::logic_error("the boot could not publish " + std::string(what));
  };
  if (boot.log != nullptr)
    boot.log->Add(log_category::kBoot, "boot " + std::to_string(index) + " of " +
                                           (machine.name.empty() ? std::string("the machine") : machine.name));
  if (has(C::StatusCodeProtocol)) {
    // Starting from a null handle makes the database create a new one. Each service block has its
    // own variable, so no two services share a handle.
    EFI_HANDLE handle = nullptr;
    require(protocols->InstallProtocolInterface(&handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                statusCodes->Interface()) == EFI_SUCCESS,
            "the status code protocol");
  }
  if (has(C::PcdService)) {
    EFI_HANDLE handle = nullptr;
    require(protocols->InstallProtocolInterface(&handle, &PCD_SERVICE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                pcds->Interface()) == EFI_SUCCESS,
            "PcdService");
  }
  if (crypto) {
    EFI_HANDLE handle = nullptr;
    require(protocols->InstallProtocolInterface(&handle, &CryptoServiceProtocolGuid, EFI_NATIVE_INTERFACE,
                                                crypto->Interface()) == EFI_SUCCESS,
            "CryptoServiceProtocol");
  }
  if (boardInfo) {
    EFI_HANDLE handle = nullptr;
    require(protocols->InstallProtocolInterface(&handle, &BoardInfoServiceGuid, EFI_NATIVE_INTERFACE,
                                                boardInfo->Interface()) == EFI_SUCCESS,
            "BoardInfoService");
  }
  // Goes through the configuration tables, so Hobs needs ConfigTables. The table entry points at
  // the builder's own list, which Parts keeps alive.
  if (has(C::Hobs))
    require(configTables->InstallConfigurationTable(&EFI_HOB_LIST_GUID, const_cast<void*>(hobs->List())) == EFI_SUCCESS,
            "the HOB list");
  if (has(C::FirmwareCore)) {
    firmwareCore = RegisterFirmwareCoreImage(boot);
    require(firmwareCore != nullptr, "the firmware core's image");
  }
  if (has(C::OutsideProtocols)) outside->Install(*protocols);
  if (has(C::CapsulePlatform)) {
    // Texts are stored through the callback as handles are made, so the describer set up earlier
    // can show them. The flash update agent runs after the install, and only when there are
    // variable services to give it.
    capsulePlatform->Install(*protocols,
                             [this](EFI_HANDLE handle, std::string text) { handleTexts[handle] = std::move(text); });
    if (variables) capsulePlatform->RunFlashUpdateAgent(*variables);
  }
  // The resolver is in place before the volumes that come with the platform are installed.
  if (has(C::Images)) SetImageResolver();
  if (has(C::FirmwareVolumes)) InstallFirmwareVolumes(std::nullopt);
}

// LoadImage by device path finds the files of the installed firmware volumes, the outside images
// the machine lists, then what the devices serve.
void AssembledBoot::Parts::SetImageResolver() {
  images->SetResolver([this](const EFI_DEVICE_PATH_PROTOCOL* path, size_t size,
                             BOOLEAN bootPolicy) -> std::optional<ImageSource> {
    // Tests the component and not the optional, because the volumes also exist when only Hobs was
    // chosen and must not serve files then. The order decides ties: a volume's file wins over an
    // outside image, which wins over a device.
    if (components.Has(C::FirmwareVolumes))
      if (auto file = firmwareVolumes->Resolve(*protocols, path, size)) return file;
    if (auto image = ResolveExternal(machine, path, size)) return image;
    if (boot.devices != nullptr) return ResolveDeviceImage(boot, path, size, bootPolicy);
    return std::nullopt;
  });
}

// Called from Publish with no phase for the volumes that come with the platform, and later through
// the public method with the phase that has just ended.
std::vector<FirmwareVolume*> AssembledBoot::Parts::InstallFirmwareVolumes(std::optional<BootPhase> phase) {
  if (!components.Has(C::FirmwareVolumes)) return {};
  // Each handle is named before its first record, so that every record shows its path.
  return firmwareVolumes->Install(*protocols, phase, [this](EFI_HANDLE handle, const FirmwareVolume& volume) {
    handleTexts[handle] = LoggedPathText(boot, volume.DevicePath(), "");
  });
}

AssembledBoot::AssembledBoot(BootBuilder& builder) : parts_(std::make_unique<Parts>(builder)) {}
// Moving hands over the pointer and leaves Parts where it is, so the addresses held by the
// components, the system table and the callbacks stay valid. The moved-from object has no parts
// and its accessors must not be called.
AssembledBoot::AssembledBoot(AssembledBoot&&) noexcept = default;
AssembledBoot::~AssembledBoot() = default;

Boot& AssembledBoot::GetBoot() { return parts_->boot; }
const Boot& AssembledBoot::GetBoot() const { return parts_->boot; }
EFI_SYSTEM_TABLE* AssembledBoot::SystemTable() { return &parts_->systemTable; }
const Machine& AssembledBoot::GetMachine() const { return parts_->machine; }
bool AssembledBoot::Has(BootComponent component) const { return parts_->components.Has(component); }
EFI_HANDLE AssembledBoot::FirmwareCore() const { return parts_->firmwareCore; }
const std::vector<EFI_HANDLE>& AssembledBoot::FirmwareVolumeHandles() const {
  // A static empty list gives the returned reference something lasting to refer to when the boot
  // has no firmware volumes.
  static const std::vector<EFI_HANDLE> kNone;
  return parts_->boot.firmwareVolumes != nullptr ? parts_->boot.firmwareVolumes->Handles() : kNone;
}
std::vector<FirmwareVolume*> AssembledBoot::InstallFirmwareVolumes(std::optional<BootPhase> phase) {
  return parts_->InstallFirmwareVolumes(phase);
}
const void* AssembledBoot::HobList() const { return parts_->hobs ? parts_->hobs->List() : nullptr; }
MachineDevices* AssembledBoot::Devices() { return parts_->devices ? &*parts_->devices : nullptr; }
CapsulePlatform* AssembledBoot::Capsule() { return parts_->capsulePlatform ? &*parts_->capsulePlatform : nullptr; }
const ImageMeasureService* AssembledBoot::ImageMeasure() const {
  return parts_->outside ? parts_->outside->ImageMeasure() : nullptr;
}
CryptoService* AssembledBoot::Crypto() const { return parts_->crypto ? &*parts_->crypto : nullptr; }

}  // namespace sim
