/*
 * Chooses which set of embedded driver images a run uses and gathers what goes with the target
 * set. TargetImageRunOptions pairs images with their maps and adds a directory to look for maps
 * in, while AddImagesOption lets the command line set the source.
 */
#include "tools/dxesim/driver_image_source.h"

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace dxesim {
namespace {

// Empty when the link cannot be read; the caller then adds no map directory.
std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

std::span<const sim::EmbeddedImage> EmbeddedDrivers(DriverImageSource source) {
  switch (source) {
    case DriverImageSource::Host: return sim::EmbeddedDriverImages();
    case DriverImageSource::Target: return sim::EmbeddedTargetDriverImages();
  }
  return {};
}

sim::TargetImageOptions TargetImageRunOptions() {
  sim::TargetImageOptions options;
  const auto images = sim::EmbeddedTargetDriverImages();
  const auto maps = sim::EmbeddedTargetDriverMaps();
  // Pairs by equal name; an image without a map is left out of builtImages. The map's length comes
  // from its two pointers, not from a terminator.
  for (const sim::EmbeddedImage& image : images)
    for (const sim::EmbeddedImage& map : maps)
      if (map.name == image.name)
        options.builtImages.push_back(
            {image.Bytes(), {reinterpret_cast<const char*>(map.begin), static_cast<size_t>(map.end - map.begin)}});
  // For /opt/x/bin/dxesim this adds /opt/x/target.
  if (const std::filesystem::path directory = ExecutableDirectory(); !directory.empty())
    options.mapDirectories.push_back(directory.parent_path() / "target");
  return options;
}

CLI::Option* AddImagesOption(CLI::App& command, DriverImageSource& source, const std::string& help) {
  std::map<std::string, DriverImageSource> names;
  // A name's index becomes the enumerator's value, so kDriverImageSourceNames must keep the order
  // of DriverImageSource.
  for (size_t i = 0; i < std::size(kDriverImageSourceNames); ++i)
    names.emplace(std::string(kDriverImageSourceNames[i]), static_cast<DriverImageSource>(i));
  return command.add_option("--images", source, help)
      ->type_name("host|target")
      ->transform(CLI::CheckedTransformer(names).description(""));
}

}  // namespace dxesim
