// The outside components of one boot: the protocols of other parts of the platform that the
// machine has (PlatformImageCheckProtocol, ImageMeasureProtocol, EFI_TCG_PROTOCOL), each made
// and installed on a handle of its own only when the machine lists it.
#pragma once
#include <optional>

#include "sim/machine/outside_components_spec.h"
#include "sim/outside/image_measure_service.h"
#include "sim/outside/platform_image_check.h"

namespace sim {

class BootLog;
class ProtocolDatabase;

class OutsideProtocols {
 public:
  OutsideProtocols(const OutsideComponentsSpec& spec, BootLog* log);
  OutsideProtocols(const OutsideProtocols&) = delete;
  OutsideProtocols& operator=(const OutsideProtocols&) = delete;

  // Installs what the machine has. Throws std::logic_error when an installation fails.
  void Install(ProtocolDatabase& protocols);

  // Null when the machine lacks the component.
  PlatformImageCheck* ImageCheck() { return imageCheck_ ? &*imageCheck_ : nullptr; }
  ImageMeasureService* ImageMeasure() { return imageMeasure_ ? &*imageMeasure_ : nullptr; }
  const ImageMeasureService* ImageMeasure() const { return imageMeasure_ ? &*imageMeasure_ : nullptr; }

 private:
  const OutsideComponentsSpec& spec_;
  std::optional<PlatformImageCheck> imageCheck_;
  std::optional<ImageMeasureService> imageMeasure_;
  // EFI_TCG_PROTOCOL is only looked for, never called: its interface is this opaque block.
  UINT64 tcgInterface_[4] = {};
};

}  // namespace sim
