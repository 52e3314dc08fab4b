#include "tools/dxesim/verify_driver_image.h"

#include <algorithm>
#include <stdexcept>

#include "sim/machine/embedded_images.h"

namespace dxesim {

VerifyDriverImage VerifyDriverImage::Choose(DriverImageSource source) {
  constexpr std::string_view kDriver = "ImageSecurityDriver";
  VerifyDriverImage image;
  switch (source) {
    case DriverImageSource::Host: {
      const auto images = sim::EmbeddedDriverImages();
      const auto found = std::find_if(images.begin(), images.end(),
                                      [&](const sim::EmbeddedImage& i) { return i.name == kDriver; });
      if (found == images.end()) throw std::runtime_error("this dxesim is built without ImageSecurityDriver");
      image.bytes_ = found->Bytes();
      break;
    }
  }
  return image;
}

}  // namespace dxesim
