// The edge between an image's frames and the simulator's C++: no C++ exception of the simulator
// may unwind into driver code. A service body runs inside GuardService, which turns an
// allocation failure of the host into EFI_OUT_OF_RESOURCES and any other simulator exception
// into EFI_DEVICE_ERROR (logged as a simulator fault). BootEnded is how a reset or a halt ends
// the boot and passes through: it is not a failure of the service.
#pragma once
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "sim/core/boot.h"
#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "uefi/status.h"

namespace sim {

inline void LogServiceFault(const char* service, const char* what) {
  if (HasActiveBoot() && ActiveBoot().log != nullptr)
    ActiveBoot().log->Add(log_category::kMisuse, std::string(service) + " failed inside the simulator: " + what);
}

template <typename Body>
EFI_STATUS GuardService(const char* service, Body&& body) noexcept(false) {
  try {
    return body();
  } catch (const BootEnded&) {
    throw;
  } catch (const std::bad_alloc&) {
    return EFI_OUT_OF_RESOURCES;
  } catch (const std::length_error&) {
    return EFI_OUT_OF_RESOURCES;
  } catch (const std::exception& e) {
    LogServiceFault(service, e.what());
    return EFI_DEVICE_ERROR;
  }
}

}  // namespace sim
