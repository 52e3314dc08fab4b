// The smallest boot that firmware support code can run in: the boot services table and pool
// memory, nothing else (the other components stay null and their services fail). For code that
// needs only allocations, such as the device-path text conversion outside a machine's boot.
// The boot is active while the object lives.
#pragma once
#include <optional>

#include "sim/core/boot.h"
#include "sim/services/boot_services_table.h"
#include "sim/services/pool.h"

namespace sim {

class PoolOnlyBoot {
 public:
  PoolOnlyBoot() {
    FillBootServices(bootServices_);
    systemTable_.BootServices = &bootServices_;
    boot_.pool = &pool_;
    boot_.systemTable = &systemTable_;
    scope_.emplace(boot_);
  }
  PoolOnlyBoot(const PoolOnlyBoot&) = delete;
  PoolOnlyBoot& operator=(const PoolOnlyBoot&) = delete;

  EFI_SYSTEM_TABLE* SystemTable() { return &systemTable_; }
  Pool& GetPool() { return pool_; }

 private:
  Pool pool_;
  EFI_BOOT_SERVICES bootServices_{};
  EFI_SYSTEM_TABLE systemTable_{};
  Boot boot_;
  std::optional<ActiveBootScope> scope_;
};

}  // namespace sim
