// One boot of a machine on the simulator, as a whole-boot test drives it: the boot session with
// its own log, virtual clock and non-volatile store (seeded from the machine), and the boot
// manager that runs the machine's phases one at a time or all in order.
#pragma once
#include <memory>
#include <utility>

#include "sim/core/boot_log.h"
#include "sim/core/boot_manager.h"
#include "sim/core/boot_session.h"
#include "sim/hw/virtual_clock.h"
#include "sim/machine/machine.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/pool.h"

namespace sim::test {

class PhasedBoot {
 public:
  explicit PhasedBoot(Machine machine) : machine_(std::move(machine)) {
    nv_.Seed(machine_.variables.nonVolatile);
    session_ = std::make_unique<BootSession>(machine_, 0, log_, clock_, nv_);
    manager_ = std::make_unique<BootManager>(session_->Assembled());
  }
  PhasedBoot(const PhasedBoot&) = delete;
  PhasedBoot& operator=(const PhasedBoot&) = delete;

  // Every phase of the machine's list, in order, as a boot runs them.
  DispatchResult Run() { return manager_->Run(); }
  void RunPhase(BootPhase phase) { manager_->RunPhase(phase); }

  BootSession& Session() { return *session_; }
  BootManager& Manager() { return *manager_; }
  Boot& Parts() { return session_->GetBoot(); }
  sim::Pool& Pool() { return *Parts().pool; }
  BootLog& Log() { return log_; }
  const BootLog& Log() const { return log_; }

 private:
  Machine machine_;
  BootLog log_;
  VirtualClock clock_;
  VariableStore nv_;
  std::unique_ptr<BootSession> session_;
  std::unique_ptr<BootManager> manager_;
};

}  // namespace sim::test
