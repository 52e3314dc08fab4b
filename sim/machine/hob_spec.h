// HOBs that the earlier boot phase hands to a simulated machine's DXE phase.
#pragma once
#include <variant>
#include <vector>

#include "sim/machine/spec_equality.h"
#include "uefi/base_types.h"

namespace sim {

struct GuidHobSpec {
  EFI_GUID name{};
  std::vector<UINT8> data;
  bool operator==(const GuidHobSpec&) const = default;
};

struct Fv2HobSpec {
  EFI_PHYSICAL_ADDRESS baseAddress = 0;
  UINT64 length = 0;
  EFI_GUID fvName{};
  EFI_GUID fileName{};
  bool operator==(const Fv2HobSpec&) const = default;
};

struct Fv3HobSpec {
  EFI_PHYSICAL_ADDRESS baseAddress = 0;
  UINT64 length = 0;
  UINT32 authenticationStatus = 0;
  bool extractedFv = false;
  EFI_GUID fvName{};
  EFI_GUID fileName{};
  bool operator==(const Fv3HobSpec&) const = default;
};

// A capsule left in memory: the builder copies the bytes and the HOB points at the copy.
struct CapsuleHobSpec {
  std::vector<UINT8> bytes;
  bool operator==(const CapsuleHobSpec&) const = default;
};

struct HobSpec {
  std::variant<GuidHobSpec, Fv2HobSpec, Fv3HobSpec, CapsuleHobSpec> hob;

  // Memory does not survive a reset: a capsule HOB is handed to the first boot of a run only.
  bool OnlyFirstBoot() const { return std::holds_alternative<CapsuleHobSpec>(hob); }
  bool operator==(const HobSpec&) const = default;
};

}  // namespace sim
