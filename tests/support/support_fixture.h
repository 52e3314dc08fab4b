// A simulated boot with the services the support library reaches (pool, events, protocols,
// configuration tables, variables, hardware with its clock, HOB list, PcdService, status
// codes): a boot of the machine `SupportBootSpec` describes, without images or firmware volumes, made
// active for the object's lifetime, with the support library initialised for one image as its
// entry point would be. Allocations the library makes are charged to that image.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/hw_ops.h"
#include "sim/core/assembled_boot.h"
#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/virtual_clock.h"
#include "sim/machine/hardware_spec.h"
#include "sim/machine/hob_spec.h"
#include "sim/machine/pcd_spec.h"
#include "sim/pi_services/hob_list_builder.h"
#include "sim/pi_services/pcd_store.h"
#include "sim/pi_services/status_code_recorder.h"
#include "sim/runtime/variable_services.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/config_tables.h"
#include "sim/services/event_system.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "uefi/system_table.h"

namespace support_test {

struct SupportBootSpec {
  sim::HardwareSpec hardware;
  sim::PcdSpec pcds;
  std::vector<sim::HobSpec> hobs;
  bool hobList = true;             // publish a HOB list (the HOBs above) as a configuration table
  bool pcdService = true;          // install PcdService
  bool statusCodeProtocol = true;  // install the status code protocol
  bool cryptoService = false;      // install the platform's crypto service (driver tests install doubles)
};

class SupportBoot {
 public:
  explicit SupportBoot(const SupportBootSpec& spec = {});
  ~SupportBoot();
  SupportBoot(const SupportBoot&) = delete;
  SupportBoot& operator=(const SupportBoot&) = delete;

  EFI_HANDLE ImageHandle() const { return image_; }
  EFI_SYSTEM_TABLE* SystemTable() { return boot_.SystemTable(); }
  EFI_BOOT_SERVICES& BootServices() { return *SystemTable()->BootServices; }
  EFI_RUNTIME_SERVICES& RuntimeServices() { return *SystemTable()->RuntimeServices; }
  // The HOB list published (null without one).
  const void* HobList() const { return boot_.HobList(); }

  sim::BootLog& Log() { return *Parts().log; }
  sim::VirtualClock& Clock() { return *Parts().clock; }
  sim::Pool& Pool() { return *Parts().pool; }
  sim::EventSystem& Events() { return *Parts().events; }
  sim::ProtocolDatabase& Protocols() { return *Parts().protocols; }
  sim::ConfigTables& ConfigTables() { return *Parts().configTables; }
  sim::VariableServices& Variables() { return *Parts().variables; }
  sim::MachineHardware& Hardware() { return *Parts().hardware; }
  sim::PcdStore& Pcds() { return *Parts().pcds; }
  sim::StatusCodeRecorder& StatusCodes() { return *Parts().statusCodes; }

  // Live allocations charged to the image.
  std::vector<sim::Allocation> ImageAllocations() const { return boot_.GetBoot().pool->Outstanding(image_); }

 private:
  sim::Boot& Parts() { return boot_.GetBoot(); }

  sim::AssembledBoot boot_;
  EFI_HANDLE image_ = nullptr;
  const PLATFORM_HW_OPS* previousHwOps_ = nullptr;
};

// A test with a default boot; Restart replaces it with one of another description.
class SupportTest : public ::testing::Test {
 protected:
  SupportBoot& Boot() { return *boot_; }
  void Restart(const SupportBootSpec& spec) {
    boot_.reset();
    boot_ = std::make_unique<SupportBoot>(spec);
  }

 private:
  std::unique_ptr<SupportBoot> boot_ = std::make_unique<SupportBoot>();
};

}  // namespace support_test
