// A reference to one of the machine's firmware volumes by its name, for the elements that say
// which volume they describe or come from.
#pragma once
#include "sim/machine/uefi_struct_equality.h"
#include "uefi/base_types.h"

namespace sim {

struct FirmwareVolumeRef {
  EFI_GUID name{};
  bool operator==(const FirmwareVolumeRef&) const = default;
};

}  // namespace sim
