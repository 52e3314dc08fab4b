// A Boot#### load option of a simulated machine: its attributes, description, what it boots and
// the optional data behind its path. AddBootOption (sim/devices/boot_option_builder.h) turns it
// into the variable a boot manager reads.
#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/machine/uefi_struct_equality.h"
#include "uefi/base_types.h"
#include "uefi/load_option.h"

namespace sim {

// A file of a disk's partition: the partition's whole path and the file, or (shortForm) the
// path from the partition's hard-drive node on, which a boot manager expands to the partition
// it names.
struct DiskFileBootTarget {
  std::string disk;
  UINT32 partition = 1;  // counted from 1, as the hard-drive node counts
  std::string file;      // "\EFI\BOOT\BOOTX64.EFI" (`/` may stand for `\`)
  bool shortForm = false;
  bool operator==(const DiskFileBootTarget&) const = default;
};

// A network device's path: the boot manager's LoadFile downloads its boot image.
struct NetworkBootTarget {
  std::string device;
  bool operator==(const NetworkBootTarget&) const = default;
};

// The firmware load-file device: its path alone (its first file) or one of its files.
struct FirmwareLoadFileBootTarget {
  std::optional<EFI_GUID> file;
  // Spelt out: std::optional's comparison cannot find the GUID's, which lives in namespace sim.
  bool operator==(const FirmwareLoadFileBootTarget& other) const {
    return file.has_value() == other.file.has_value() && (!file || *file == *other.file);
  }
};

// A device path given whole, ended by an end-of-path node.
struct DevicePathBootTarget {
  std::vector<UINT8> path;
  bool operator==(const DevicePathBootTarget&) const = default;
};

using BootTarget =
    std::variant<DiskFileBootTarget, NetworkBootTarget, FirmwareLoadFileBootTarget, DevicePathBootTarget>;

struct BootOptionSpec {
  UINT16 number = 0;  // Boot####
  UINT32 attributes = LOAD_OPTION_ACTIVE;
  std::string description;  // UTF-8, stored as CHAR16
  BootTarget target;
  std::vector<UINT8> optionalData;
  bool operator==(const BootOptionSpec&) const = default;
};

}  // namespace sim
