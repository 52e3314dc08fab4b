// What a boot manager does with a boot option's path that starts at a hard-drive node (the
// short form an operating system writes): finds the partition that node names among the boot's
// block devices and puts the partition's own path in front of the rest.
#pragma once
#include <span>
#include <vector>

#include "sim/core/boot.h"
#include "uefi/base_types.h"

namespace sim {

// The full path: the path of the block device whose last node is a hard-drive node with the
// same partition number, signature type and signature, followed by the option's nodes behind
// its hard-drive node. A path that does not start with a hard-drive node, or whose partition
// the boot lacks (logged), comes back as given, so that loading it fails as for any path that
// names no file. Nothing outside `path` is read.
std::vector<UINT8> ExpandBootOptionPath(Boot& boot, std::span<const UINT8> path);

}  // namespace sim
