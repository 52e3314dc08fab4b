// PlatformImageCheckProtocol as a machine has it: a veto on images by their device-path text.
// Each call takes the path's text, and the first of the machine's rules that names that path
// (the whole text, or its start up to a "/") gives the verdict and the status; a path no rule
// names gets verdict 0 and EFI_SUCCESS. A path whose text cannot be read (no end node) gets
// verdict 1: the check refuses what it cannot judge. Every call is logged.
#pragma once
#include "sim/machine/outside_components_spec.h"
#include "uefi/protocols/platform_image_check.h"

namespace sim {

class BootLog;

class PlatformImageCheck {
 public:
  PlatformImageCheck(const PlatformImageCheckSpec& spec, BootLog* log);
  PlatformImageCheck(const PlatformImageCheck&) = delete;
  PlatformImageCheck& operator=(const PlatformImageCheck&) = delete;

  PlatformImageCheckProtocol* Interface() { return &protocol_; }
  // The verdict and status for a path's text (nothing for a path without text).
  EFI_STATUS Judge(const EFI_DEVICE_PATH_PROTOCOL* file, UINT32* verdict) const;

 private:
  const PlatformImageCheckSpec& spec_;
  BootLog* log_;
  PlatformImageCheckProtocol protocol_{};
};

}  // namespace sim
