// HOBs that the earlier boot phase hands to a simulated machine's DXE phase.
#pragma once
#include <optional>
#include <variant>
#include <vector>

#include "sim/machine/firmware_volume_ref.h"
#include "sim/machine/uefi_struct_equality.h"
#include "uefi/base_types.h"

namespace sim {

struct GuidHobSpec {
  EFI_GUID name{};
  std::vector<UINT8> data;
  bool operator==(const GuidHobSpec&) const = default;
};

// An FV2 or FV3 HOB describes a volume that the earlier phase unpacked from file `fileName` of
// volume `fvName`. Naming a volume of the machine in `volume` makes the boot fill in where that
// volume lies: baseAddress is its address in memory and, when `length` is 0, length its FvLength.
struct Fv2HobSpec {
  EFI_PHYSICAL_ADDRESS baseAddress = 0;
  UINT64 length = 0;
  EFI_GUID fvName{};
  EFI_GUID fileName{};
  std::optional<FirmwareVolumeRef> volume;
  bool operator==(const Fv2HobSpec&) const = default;
};

struct Fv3HobSpec {
  EFI_PHYSICAL_ADDRESS baseAddress = 0;
  UINT64 length = 0;
  UINT32 authenticationStatus = 0;
  bool extractedFv = false;
  EFI_GUID fvName{};
  EFI_GUID fileName{};
  std::optional<FirmwareVolumeRef> volume;
  bool operator==(const Fv3HobSpec&) const = default;
};

// An area of flash in the firmware range table. Naming a volume of the machine in `volume` makes
// the boot fill in the record's name, base address and size from where that volume lies.
struct FirmwareRangeRecordSpec {
  std::optional<FirmwareVolumeRef> volume;
  EFI_GUID name{};
  UINT64 baseAddress = 0;
  UINT32 size = 0;
  UINT32 attributes = 0;  // kFirmwareRangeSigned marks the area's volume as trusted
  bool operator==(const FirmwareRangeRecordSpec&) const = default;
};

inline constexpr UINT32 kFirmwareRangeSigned = 0x200;

// The firmware range table, handed over as a GUID HOB (FirmwareRangeTableGuid): a 40-byte header
// (the GUID HOB header, then four 32-bit words of which the second is the record size and the
// third the stride), then one record per stride: 8 bytes, then the record's body. A body holds
// name (16 bytes), base address (8), 4 bytes, size (4), 4 bytes, attributes (4): 40 bytes. A
// record size below that cuts the body short, one above it pads the body with zeros, and a
// stride below 8 + record size cuts it to what the stride holds, so that malformed tables can be
// described too.
struct FirmwareRangeTableHobSpec {
  UINT32 recordSize = 40;
  UINT32 stride = 48;
  std::vector<FirmwareRangeRecordSpec> records;
  bool operator==(const FirmwareRangeTableHobSpec&) const = default;
};

// A capsule left in memory: the builder copies the bytes and the HOB points at the copy.
struct CapsuleHobSpec {
  std::vector<UINT8> bytes;
  bool operator==(const CapsuleHobSpec&) const = default;
};

struct HobSpec {
  std::variant<GuidHobSpec, Fv2HobSpec, Fv3HobSpec, CapsuleHobSpec, FirmwareRangeTableHobSpec> hob;

  // Memory does not survive a reset: a capsule HOB is handed to the first boot of a run only.
  bool OnlyFirstBoot() const { return std::holds_alternative<CapsuleHobSpec>(hob); }
  bool operator==(const HobSpec&) const = default;
};

}  // namespace sim
