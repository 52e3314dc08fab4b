/*
 * Looks up the ImageSecurityDriver among the drivers built in for the requested source and keeps a
 * view of its bytes, or throws when that build is absent.
 */
#include "tools/dxesim/verify_driver_image.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/machine/embedded_images.h"

namespace dxesim {

VerifyDriverImage VerifyDriverImage::Choose(DriverImageSource source) {
  constexpr std::string_view kDriver = "ImageSecurityDriver";
  VerifyDriverImage image;
  const auto images = EmbeddedDrivers(source);
  const auto found =
      std::find_if(images.begin(), images.end(), [&](const sim::EmbeddedImage& i) { return i.name == kDriver; });
  // The enum value indexes kDriverImageSourceNames, so the two must keep the same order.
  if (found == images.end())
    throw std::runtime_error(std::string("this dxesim is built without the ") +
                             std::string(kDriverImageSourceNames[static_cast<size_t>(source)]) +
                             " build of ImageSecurityDriver");
  image.bytes_ = found->Bytes();
  return image;
}

}  // namespace dxesim
