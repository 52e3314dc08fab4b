#include "sim/core/dispatcher.h"

#include "sim/core/boot_log.h"
#include "sim/core/boot_session.h"
#include "sim/image/firmware_file_path.h"
#include "sim/services/event_system.h"
#include "uefi/guids.h"

namespace sim {

DispatchResult RunDispatcher(BootSession& session) {
  Boot& boot = session.GetBoot();
  EFI_BOOT_SERVICES* bs = session.SystemTable()->BootServices;
  DispatchResult result;

  for (const auto& volume : session.GetMachine().firmwareVolumes) {
    for (const auto& file : volume.files) {
      if (file.type != FirmwareFileType::Driver) continue;
      auto path = FirmwareFilePath(volume.name, file.name);
      EFI_HANDLE image = nullptr;
      EFI_STATUS status = bs->LoadImage(FALSE, session.FirmwareCore(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                        nullptr, 0, &image);
      if (status == EFI_SUCCESS) status = bs->StartImage(image, nullptr, nullptr);
      if (EFI_ERROR(status))
        ++result.failed;
      else
        ++result.started;
    }
  }
  boot.log->Add(log_category::kBoot, "dispatch done: " + std::to_string(result.started) + " driver(s) started, " +
                                         std::to_string(result.failed) + " failed");
  boot.events->SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  boot.events->SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  return result;
}

}  // namespace sim
