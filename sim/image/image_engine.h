// What runs the code of a target image (a UEFI image built for the firmware, without host code):
// the CPU emulator. The image table makes one for a boot when the boot loads its first such
// image, so a boot of host images only runs exactly as before.
#pragma once
#include <string_view>

namespace sim {

struct Image;

class ImageEngine {
 public:
  virtual ~ImageEngine() = default;
  // The engine's name in the log ("unicorn").
  virtual std::string_view Name() const = 0;
  // Lays the checked image out in guest memory and makes its entry point callable: sets
  // Image::guestMemory and Image::entry. Throws ImageError.
  virtual void Load(Image& image) = 0;
};

}  // namespace sim
