// The smallest boot that firmware support code can run in: the boot services table and pool
// memory, nothing else (the other components are left out and their services fail). For code
// that needs only allocations, such as the device-path text conversion outside a machine's boot.
// The boot is active while the object lives.
#pragma once
#include "sim/core/assembled_boot.h"
#include "sim/core/boot_builder.h"
#include "sim/services/pool.h"

namespace sim {

class PoolOnlyBoot {
 public:
  PoolOnlyBoot() : boot_(BootBuilder().Only({BootComponent::Pool, BootComponent::BootServicesTable}).Build()) {}
  PoolOnlyBoot(const PoolOnlyBoot&) = delete;
  PoolOnlyBoot& operator=(const PoolOnlyBoot&) = delete;

  EFI_SYSTEM_TABLE* SystemTable() { return boot_.SystemTable(); }
  Pool& GetPool() { return *boot_.GetBoot().pool; }

 private:
  AssembledBoot boot_;
};

}  // namespace sim
