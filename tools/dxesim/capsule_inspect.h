// `dxesim capsule inspect [--json] FILE`: what a capsule file holds (its header, one level of
// wrapping, the FMP capsule header, the embedded drivers and the payloads' image headers) and
// whether the capsule driver would take it, decided by the driver's own checks
// (capsule_update/capsule_validation.h), which name the rule a refused capsule breaks. The file
// is checked as the driver's file pass checks a capsule file: a length other than its
// CapsuleImageSize refuses it. A payload header of Version 1, or of 3 and above, gets a warning
// on standard error: the driver takes the image at offset 40 whatever the Version, where the
// standard's layout of that Version puts it elsewhere.
//
// Exit status: 0 when the driver would take the capsule, 1 when it would refuse it, 2 for a
// file that cannot be read (missing, not a regular file, too large) or bad usage.
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

void AddCapsuleInspectCommand(CLI::App& capsule, int& exitCode);

}  // namespace dxesim
