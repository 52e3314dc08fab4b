/*
 * Builds a machine with one firmware volume by matching a fixed table of driver names against the
 * images built into the program; a name without an image is skipped.
 */
#include "sim/machine/default_platform.h"

#include "sim/machine/embedded_images.h"

namespace sim {
namespace {

constexpr EFI_GUID kDxeVolume = {0x5C1E7A00, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA0}};

// The firmware file name of each driver of the default platform.
struct DriverFile {
  std::string_view driver;
  EFI_GUID file;
};
// The order of the entries is the order of the files in the volume, and so of their dispatch.
constexpr DriverFile kDriverFiles[] = {
    {"ImageSecurityDriver", {0x5C1E7A01, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA1}}},
    {"CapsuleUpdateDriver", {0x5C1E7A02, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA2}}},
    {"BoardConfigDriver", {0x5C1E7A03, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA3}}},
    {"NvmeFeaturePolicyDriver", {0x5C1E7A04, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA4}}},
};

}  // namespace

Machine DefaultPlatform() {
  Machine machine;
  machine.name = "default platform";
  // This refers to an element of machine.firmwareVolumes: adding another volume before the loop
  // ends could leave it dangling.
  FirmwareVolumeSpec& volume = AddFirmwareVolume(machine, kDxeVolume, "DXE volume");
  for (const auto& driver : kDriverFiles) {
    for (const auto& image : EmbeddedDriverImages())
      if (image.name == driver.driver) AddDriver(volume, driver.file, std::string(driver.driver), image.Bytes());
  }
  return machine;
}

}  // namespace sim
