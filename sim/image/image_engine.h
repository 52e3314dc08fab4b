// What runs the code of a target image (a UEFI image built for the firmware, without host code):
// the CPU emulator. The image table makes one for a boot when the boot loads its first such
// image, so a boot of host images only runs exactly as before.
#pragma once
#include <string_view>

#include "uefi/base_types.h"

namespace sim {

struct Image;

class ImageEngine {
 public:
  virtual ~ImageEngine() = default;
  // The engine's name in the log ("unicorn").
  virtual std::string_view Name() const = 0;
  // Lays the checked image out in guest memory and makes its entry point callable: sets
  // Image::guestMemory and Image::entry; an image with no code to run is left as data, as
  // without an engine. Throws ImageError.
  virtual void Load(Image& image) = 0;
  // The guest function a native stub of this engine enters, or 0 when `address` is no stub.
  virtual UINT64 GuestFunctionOf(UINT64 address) const = 0;
};

}  // namespace sim
