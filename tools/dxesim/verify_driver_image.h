// The ImageSecurityDriver image `dxesim verify` boots, by where it comes from. The one place
// that chooses it: a new source (the firmware's own target build, say) is a row here and an
// option value, nothing else.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace dxesim {

enum class DriverImageSource {
  Host,  // the image built into dxesim, for the simulator
};

// Option values by source, in the enumeration's order.
inline constexpr std::string_view kDriverImageSourceNames[] = {"host"};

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
