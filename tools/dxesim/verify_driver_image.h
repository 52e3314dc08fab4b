// The ImageSecurityDriver image `dxesim verify` boots, by where it comes from: the host build or
// the target build built into dxesim (driver_image_source.h). The one place that chooses it.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dxesim/driver_image_source.h"
#include "uefi/base_types.h"

namespace dxesim {

class VerifyDriverImage {
 public:
  // The image of `source`. Throws std::runtime_error when this dxesim lacks it.
  static VerifyDriverImage Choose(DriverImageSource source);
  std::span<const UINT8> Bytes() const { return bytes_; }

 private:
  std::vector<UINT8> owned_;  // for an image read at run time
  std::span<const UINT8> bytes_;
};

}  // namespace dxesim
