// The full path of a boot option whose path starts at a partition: a boot manager expands a
// short-form path (HD(...)/\EFI\...\x.efi) to the path of the partition it names, followed by
// the rest of the option's path.
#pragma once
#include <span>
#include <vector>

#include "sim/core/boot.h"

namespace sim {

// The expanded path when `path` starts with a hard-drive node that names a partition of a disk
// of the boot; otherwise the path unchanged.
std::vector<UINT8> ExpandBootOptionPath(Boot& boot, std::span<const UINT8> path);

}  // namespace sim
