// The outside components a simulated machine has or lacks: protocols of other parts of the
// platform that the drivers consult, each present only when the machine says so.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/uefi_struct_equality.h"
#include "uefi/base_types.h"
#include "uefi/status.h"

namespace sim {

// A path rule of the platform image check: the images whose device-path text is `path`, or
// starts with `path` followed by "/", get this verdict and status (1 with EFI_SUCCESS refuses).
struct ImageCheckRuleSpec {
  std::string path;
  UINT32 verdict = 1;
  EFI_STATUS status = EFI_SUCCESS;
  bool operator==(const ImageCheckRuleSpec&) const = default;
};

// PlatformImageCheckProtocol: the first rule that matches an image's path decides; an image no
// rule matches gets verdict 0 with EFI_SUCCESS.
struct PlatformImageCheckSpec {
  std::vector<ImageCheckRuleSpec> rules;
  bool operator==(const PlatformImageCheckSpec&) const = default;
};

// ImageMeasureProtocol: measures what it is handed into an event log. Its partition-table entry
// succeeds for the disks named here by their device-path text and answers EFI_NOT_FOUND for
// any other path.
struct ImageMeasureSpec {
  std::vector<std::string> diskPaths;
  bool operator==(const ImageMeasureSpec&) const = default;
};

struct OutsideComponentsSpec {
  std::optional<PlatformImageCheckSpec> platformImageCheck;
  std::optional<ImageMeasureSpec> imageMeasure;
  bool tcg = false;  // EFI_TCG_PROTOCOL installed (only its presence is looked at)
  bool operator==(const OutsideComponentsSpec&) const = default;
};

}  // namespace sim
