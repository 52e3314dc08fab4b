// Boot options as a boot manager finds them: Boot#### load options naming a machine's disk
// files, network devices or firmware load-file device, BootOrder and BootNext, added to the
// machine's non-volatile variables (NV, BS, RT under EFI_GLOBAL_VARIABLE) so that they are
// seeded like any other. The devices a target names must be in the machine already.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine/boot_option_spec.h"
#include "sim/machine/machine.h"

namespace sim {

// "Boot0001".
std::u16string BootOptionName(UINT16 number);

// EFI_LOAD_OPTION: Attributes, FilePathListLength, the terminated description, the path list,
// the optional data. Throws std::invalid_argument for a path list longer than 65535 bytes.
std::vector<UINT8> MakeLoadOption(UINT32 attributes, std::u16string_view description,
                                  std::span<const UINT8> filePathList, std::span<const UINT8> optionalData);

// The target's device path on the machine. Throws std::invalid_argument for a disk, partition,
// network device or firmware load-file device the machine lacks, or a path given whole that
// does not end with an end-of-path node.
std::vector<UINT8> BootTargetPath(const Machine& machine, const BootTarget& target);

// Adds Boot#### (replacing a variable of that name). Throws as BootTargetPath does, and for a
// description that is not valid UTF-8.
NvVariableSpec& AddBootOption(Machine& machine, const BootOptionSpec& option);
NvVariableSpec& SetBootOrder(Machine& machine, std::span<const UINT16> order);
NvVariableSpec& SetBootNext(Machine& machine, UINT16 number);

}  // namespace sim
