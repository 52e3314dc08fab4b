// A boot with a clock and variable services, reached through a filled runtime services table
// as a driver reaches them.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/hw/virtual_clock.h"
#include "sim/runtime/runtime_services_table.h"
#include "sim/runtime/variable_services.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace sim {

inline constexpr EFI_GUID kVendor = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class RuntimeFixture : public testing::Test {
 protected:
  RuntimeFixture() { StartBoot(); }

  // A new boot over the same non-volatile store: what a reset does.
  void StartBoot() {
    // Ends the old scope while the Boot and the services it was opened for still exist, since the
    // next lines replace both. Volatile variables go with the old VariableServices; the store, the
    // log and the clock carry over.
    scope_.reset();
    variables_ = std::make_unique<VariableServices>(nv_, &log_);
    boot_ = Boot{};
    boot_.log = &log_;
    boot_.clock = &clock_;
    boot_.variables = variables_.get();
    FillRuntimeServices(rt_);
    scope_ = std::make_unique<ActiveBootScope>(boot_);
  }

  EFI_STATUS Set(const std::u16string& name, UINT32 attributes, std::vector<UINT8> data,
                 const EFI_GUID& guid = kVendor) {
    EFI_GUID g = guid;
    // Empty data becomes a null pointer with size 0, which asks for deletion unless the append bit
    // is set.
    return rt_.SetVariable(const_cast<CHAR16*>(name.c_str()), &g, attributes, data.size(),
                           data.empty() ? nullptr : data.data());
  }

  struct Read {
    EFI_STATUS status;
    UINT32 attributes;
    std::vector<UINT8> data;
  };
  Read Get(const std::u16string& name, const EFI_GUID& guid = kVendor) {
    EFI_GUID g = guid;
    // Get can return at most 256 bytes: a longer variable gives EFI_BUFFER_TOO_SMALL, and the
    // resize below then leaves data empty.
    Read r{EFI_SUCCESS, 0, std::vector<UINT8>(256)};
    UINTN size = r.data.size();
    r.status = rt_.GetVariable(const_cast<CHAR16*>(name.c_str()), &g, &r.attributes, &size, r.data.data());
    r.data.resize(r.status == EFI_SUCCESS ? size : 0);
    return r;
  }

  // Members are destroyed in reverse order of declaration: scope_ first, then the Boot, the
  // services, and last the store, clock and log they use. Keep scope_ at the end.
  BootLog log_;
  VirtualClock clock_;
  VariableStore nv_;
  std::unique_ptr<VariableServices> variables_;
  Boot boot_;
  EFI_RUNTIME_SERVICES rt_{};
  std::unique_ptr<ActiveBootScope> scope_;
};

}  // namespace sim
