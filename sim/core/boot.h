// One boot of the simulated machine, as the EFIAPI service entry points see it. The services
// are plain functions (their table slots carry no context), so they reach the boot through the
// active-boot pointer that the boot runner (or a test fixture) sets for the boot's duration.
// The components are owned by the AssembledBoot that BootBuilder made (for a boot session, the
// pool-only boot or a test fixture); a component left out stays null.
#pragma once
#include "uefi/system_table.h"

namespace sim {

class BootLog;
class VirtualClock;
class Pool;
class EventSystem;
class ProtocolDatabase;
class ConfigTables;
class VariableServices;
class MachineHardware;
class StatusCodeRecorder;
class PcdStore;
class ImageTable;
class FirmwareVolumes;
class MachineDevices;
class OutsideProtocols;
class CapsulePlatform;
class BoardInfoProvider;

// How far the boot services are: running; exiting (ExitBootServices is notifying its group,
// and memory can no longer be allocated or freed); ended for the rest of the boot.
enum class BootServicesState : unsigned char { Running, Exiting, Ended };

struct Boot {
  int index = 0;  // 0 for the first boot of a run, 1 after the first reset, ...
  BootLog* log = nullptr;
  VirtualClock* clock = nullptr;
  Pool* pool = nullptr;
  EventSystem* events = nullptr;
  ProtocolDatabase* protocols = nullptr;
  ConfigTables* configTables = nullptr;
  VariableServices* variables = nullptr;
  MachineHardware* hardware = nullptr;
  StatusCodeRecorder* statusCodes = nullptr;
  PcdStore* pcds = nullptr;
  ImageTable* images = nullptr;
  MachineDevices* devices = nullptr;
  FirmwareVolumes* firmwareVolumes = nullptr;  // the volumes' protocols find their volume here
  OutsideProtocols* outside = nullptr;         // and the outside protocols their models
  BoardInfoProvider* boardInfo = nullptr;
  CapsulePlatform* capsulePlatform = nullptr;  // the update devices, handlers and display theirs
  EFI_SYSTEM_TABLE* systemTable = nullptr;
  // The image whose code is running (its handle); null while the firmware core runs.
  // Pool allocations are charged to it.
  EFI_HANDLE currentImage = nullptr;
  BootServicesState bootServices = BootServicesState::Running;
};

// The boot whose services are being called. Calling a service with no active boot is a
// simulator fault and aborts.
Boot& ActiveBoot();
bool HasActiveBoot();

// Makes a boot active for the scope's lifetime; scopes nest and restore the previous one.
class ActiveBootScope {
 public:
  explicit ActiveBootScope(Boot& boot);
  ~ActiveBootScope();
  ActiveBootScope(const ActiveBootScope&) = delete;
  ActiveBootScope& operator=(const ActiveBootScope&) = delete;

 private:
  Boot* previous_;
};

}  // namespace sim
