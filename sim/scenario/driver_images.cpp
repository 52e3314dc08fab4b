/*
 * Resolves a driver name to image bytes, trying the images embedded in the environment first and
 * then the driver directories in their listed order. The first match ends the search even when its
 * file cannot be read, so a broken file is reported and not passed over for a later directory. A
 * result with neither image nor error means that nothing matched.
 */
#include "sim/scenario/driver_images.h"

#include <cerrno>
#include <system_error>

#include "sim/scenario/bounded_file.h"

namespace sim::scenario {
namespace {

// Larger than any driver image; a bound on what one lookup reads.
constexpr size_t kMaxDriverImageBytes = 256u << 20;

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool IsDriverName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

DriverLookup FindDriverImage(const ScenarioEnvironment& environment, std::string_view name) {
  DriverLookup lookup;
  for (const EmbeddedImage& image : environment.embeddedDrivers) {
    if (image.name != name) continue;
    const auto bytes = image.Bytes();
    lookup.image.emplace(bytes.begin(), bytes.end());
    return lookup;
  }
  for (const auto& directory : environment.driverDirectories) {
    const std::filesystem::path file = directory / (std::string(name) + ".efi");
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as found and ends the
    // search. A path whose status cannot be determined counts as absent.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) continue;
    FileRead read = ReadBoundedFile(file, kMaxDriverImageBytes);
    if (!read.error.empty()) {
      lookup.error = file.string() + ": " + read.error;
      return lookup;
    }
    lookup.image = std::move(read.bytes);
    return lookup;
  }
  return lookup;
}

std::vector<std::string_view> EmbeddedDriverNames(const ScenarioEnvironment& environment) {
  std::vector<std::string_view> names;
  for (const EmbeddedImage& image : environment.embeddedDrivers) names.push_back(image.name);
  return names;
}

}  // namespace sim::scenario
