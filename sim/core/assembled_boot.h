// The components of one boot as BootBuilder assembled them, wired to each other and to the
// system table the images see. The boot is the active one while the object lives.
//
// Teardown runs in one fixed order: the log stops naming the boot's images, the boot stops being
// active, then the components go in the reverse order of their making, the images (whose code
// and data the others may still point into) last of them; after them the tables and device
// paths the components point at, and last what the boot made for itself in place of the run's
// log, clock and store.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/core/boot.h"
#include "sim/machine/machine.h"
#include "uefi/system_table.h"

namespace sim {

class BootBuilder;
enum class BootComponent : uint8_t;

class AssembledBoot {
 public:
  AssembledBoot(AssembledBoot&&) noexcept;
  // Boots are made active in nested scopes, so one is never assigned over another.
  AssembledBoot& operator=(AssembledBoot&&) = delete;
  ~AssembledBoot();

  Boot& GetBoot();
  const Boot& GetBoot() const;
  EFI_SYSTEM_TABLE* SystemTable();
  const Machine& GetMachine() const;
  bool Has(BootComponent component) const;

  // The firmware core's image handle (null without FirmwareCore).
  EFI_HANDLE FirmwareCore() const;
  // The handles of the machine's firmware volumes, in the machine's order.
  const std::vector<EFI_HANDLE>& FirmwareVolumeHandles() const;
  // The HOB list published (null without Hobs).
  const void* HobList() const;

 private:
  friend class BootBuilder;
  explicit AssembledBoot(BootBuilder& builder);

  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace sim
