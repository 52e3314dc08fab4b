/*
 * Keeps a boot's images in the order they were added and finds them by scanning that list.
 * Resolving files and making the engine are left to callbacks set beforehand; without one, the
 * result is empty or null.
 */
#include "sim/image/image_table.h"

#include <cstdio>

namespace sim {

Image& ImageTable::Add(std::unique_ptr<Image> image) {
  if (image->firmwareCore) firmwareCore_ = image->handle;
  images_.push_back(std::move(image));
  // The observer runs after the image is stored, so the reference it gets stays valid when later
  // additions grow the vector.
  if (addObserver_) addObserver_(*images_.back());
  return *images_.back();
}

Image* ImageTable::Find(EFI_HANDLE handle) const {
  if (handle == nullptr) return nullptr;
  for (const auto& image : images_)
    if (image->handle == handle && image->state != Image::State::Unloaded) return image.get();
  return nullptr;
}

std::string ImageTable::NameOf(EFI_HANDLE handle) const {
  if (handle == nullptr) return "firmware core";
  // Unloaded images keep their names: their pool blocks and events still name them.
  for (auto it = images_.rbegin(); it != images_.rend(); ++it)
    if ((*it)->handle == handle) return (*it)->name;
  char text[32];
  std::snprintf(text, sizeof text, "handle %p", handle);
  return text;
}

std::optional<ImageSource> ImageTable::Resolve(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size,
                                               BOOLEAN bootPolicy) const {
  if (!resolver_) return std::nullopt;
  return resolver_(path, size, bootPolicy);
}

ImageEngine* ImageTable::Engine() {
  // A maker that returned null is asked again on the next call.
  if (!engine_ && engineMaker_) engine_ = engineMaker_();
  return engine_.get();
}

}  // namespace sim
