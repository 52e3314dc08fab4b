#include "sim/core/boot_session.h"

#include <cstring>
#include <sstream>

#include "sim/core/boot_log.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/virtual_clock.h"
#include "sim/image/firmware_file_path.h"
#include "sim/image/image_services.h"
#include "sim/image/image_table.h"
#include "sim/pi_services/hob_list_builder.h"
#include "sim/pi_services/pcd_store.h"
#include "sim/pi_services/status_code_recorder.h"
#include "sim/runtime/runtime_services_table.h"
#include "sim/runtime/variable_services.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/boot_services_table.h"
#include "sim/services/config_tables.h"
#include "sim/services/crc32.h"
#include "sim/services/event_system.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/status_code.h"

namespace sim {

// Member order is construction order; destruction runs backwards, so the images, whose code
// the other components may still point into, are destroyed last.
struct BootSession::Components {
  Components(const Machine& machine, BootLog& log, VirtualClock& clock, VariableStore& nv, EFI_SYSTEM_TABLE& st)
      : pool(&log),
        events(&log),
        protocols(events, &log),
        configTables(st, &log, &events),
        variables(nv, &log, machine.variables.limits),
        hardware(machine.hardware, clock),
        statusCodes(&log),
        pcds(machine.pcds, &log) {}

  ImageTable images;
  Pool pool;
  EventSystem events;
  ProtocolDatabase protocols;
  ConfigTables configTables;
  VariableServices variables;
  MachineHardware hardware;
  StatusCodeRecorder statusCodes;
  PcdStore pcds;
  HobListBuilder hobs;
};

BootSession::BootSession(const Machine& machine, int bootIndex, BootLog& log, VirtualClock& clock,
                         VariableStore& nonVolatile)
    : machine_(machine) {
  log.SetBoot(bootIndex);
  components_ = std::make_unique<Components>(machine, log, clock, nonVolatile, systemTable_);
  Components& c = *components_;
  c.variables.ApplyBootSpec(machine.variables);
  c.hobs.AddAll(machine.hobs, bootIndex);

  boot_.index = bootIndex;
  boot_.log = &log;
  boot_.clock = &clock;
  boot_.pool = &c.pool;
  boot_.events = &c.events;
  boot_.protocols = &c.protocols;
  boot_.configTables = &c.configTables;
  boot_.variables = &c.variables;
  boot_.hardware = &c.hardware;
  boot_.statusCodes = &c.statusCodes;
  boot_.pcds = &c.pcds;
  boot_.images = &c.images;
  boot_.systemTable = &systemTable_;
  active_.emplace(boot_);

  auto namer = [images = &c.images](EFI_HANDLE h) { return images->NameOf(h); };
  log.SetStamper([this, &clock] {
    LogStamp stamp{clock.Nanoseconds(), {}};
    if (boot_.currentImage != nullptr) stamp.image = components_->images.NameOf(boot_.currentImage);
    return stamp;
  });
  c.pool.SetOwnerNamer(namer);
  c.events.SetOwnerNamer(namer);
  // Protocol lines show handles as "handle 5 (ProbeDriver)": the name only for an image's handle.
  c.protocols.SetImageNamer([images = &c.images](EFI_HANDLE h) -> std::string {
    for (const auto& image : images->All())
      if (image->handle == h) return image->name;
    return {};
  });

  FillBootServices(bootServices_);
  FillImageServices(bootServices_);
  UpdateTableCrc(bootServices_.Hdr);
  FillRuntimeServices(runtimeServices_);

  systemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systemTable_.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  systemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  systemTable_.FirmwareVendor = firmwareVendor_.data();
  systemTable_.FirmwareRevision = 0x00010000;
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;
  UpdateTableCrc(systemTable_.Hdr);

  log.Add(log_category::kBoot, "boot " + std::to_string(bootIndex) + " of " +
                                   (machine.name.empty() ? std::string("the machine") : machine.name));

  // The platform's own services, each on a handle of its own, and the HOB list.
  EFI_HANDLE handle = nullptr;
  c.protocols.InstallProtocolInterface(&handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                       c.statusCodes.Interface());
  handle = nullptr;
  c.protocols.InstallProtocolInterface(&handle, &PCD_SERVICE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, c.pcds.Interface());
  c.configTables.InstallConfigurationTable(&EFI_HOB_LIST_GUID, const_cast<void*>(c.hobs.List()));

  firmwareCore_ = RegisterFirmwareCoreImage(boot_);
  PublishFirmwareVolumes();
}

BootSession::~BootSession() {
  // The run's later records (how the boot ended) keep the clock but name no image.
  VirtualClock* clock = boot_.clock;
  boot_.log->SetStamper([clock] { return LogStamp{clock->Nanoseconds(), {}}; });
}

void BootSession::PublishFirmwareVolumes() {
  Components& c = *components_;
  for (const auto& volume : machine_.firmwareVolumes) {
    volumePaths_.push_back(FirmwareVolumePath(volume.name));
    EFI_HANDLE handle = nullptr;
    c.protocols.InstallProtocolInterface(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                         volumePaths_.back().data());
    volumeHandles_.push_back(handle);
  }
  // LoadImage by device path finds the files of these volumes.
  c.images.SetResolver([this](const EFI_DEVICE_PATH_PROTOCOL* path, size_t size) -> std::optional<ImageSource> {
    const auto name = ParseFirmwareFilePath(path, size);
    if (!name) return std::nullopt;
    for (const auto& volume : machine_.firmwareVolumes) {
      if (!GuidEquals(volume.name, name->volume)) continue;
      for (const auto& file : volume.files)
        if (GuidEquals(file.name, name->file)) return ImageSource{file.bytes, file.displayName};
    }
    return std::nullopt;
  });
}

void BootSession::Finish() {
  if (finished_) return;
  finished_ = true;
  std::istringstream report(components_->pool.LeakReport());
  for (std::string line; std::getline(report, line);)
    if (!line.empty()) boot_.log->Add(log_category::kPool, "at the end of the boot " + line);
}

}  // namespace sim
