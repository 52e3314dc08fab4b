// The images of one boot: every image LoadImage made (and the firmware core, the parent of the
// images the dispatcher loads), with its file, its laid-out memory, its device path, its loaded
// image protocol and, for a host driver image, the shared object that holds its code.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/image/image_engine.h"
#include "sim/image/pe_image.h"
#include "sim/image/shared_object.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/status.h"

namespace sim {

struct Image {
  enum class State { Loaded, Started, Unloaded };

  EFI_HANDLE handle = nullptr;
  std::string name;
  bool firmwareCore = false;
  State state = State::Loaded;
  std::vector<UINT8> file;        // the image file as LoadImage received it
  std::vector<UINT8> memory;      // headers and sections at their RVAs: LoadedImage.ImageBase
  std::vector<UINT8> devicePath;  // the whole path it was loaded from (empty when none)
  std::vector<UINT8> filePath;    // the part of it behind DeviceHandle: LoadedImage.FilePath
  std::optional<PeImage> pe;
  EFI_LOADED_IMAGE_PROTOCOL loadedImage{};
  // Host driver images only. An image whose entry point ran keeps its code mapped until the boot
  // ends even when it is unloaded, so that a notification it left registered cannot jump into
  // unmapped memory.
  std::optional<SharedObject> code;
  // Target images only: where the CPU emulator runs it (LoadedImage.ImageBase), for the boot.
  std::span<UINT8> guestMemory;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  EFI_STATUS exitStatus = EFI_SUCCESS;  // what its entry point returned or gave to Exit
  bool securityViolation = false;       // loaded, but the security policy forbids starting it
};

// A file an image can be loaded from by device path: a firmware volume file, or a file a device
// served (a disk's, a network boot image, an option ROM image).
struct ImageSource {
  std::span<const UINT8> bytes;
  std::string name;
  std::shared_ptr<const std::vector<UINT8>> storage;  // holds `bytes` when they were read for this load
};
// `bootPolicy` is LoadImage's: a load-file device serves a boot manager's request differently.
using ImageResolver =
    std::function<std::optional<ImageSource>(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size, BOOLEAN bootPolicy)>;

class ImageTable {
 public:
  ImageTable() = default;
  ImageTable(const ImageTable&) = delete;
  ImageTable& operator=(const ImageTable&) = delete;

  Image& Add(std::unique_ptr<Image> image);
  // The image on a handle, unloaded ones excluded; null when there is none.
  Image* Find(EFI_HANDLE handle) const;
  // The image's name, "firmware core" for a null handle, "handle 0x..." for other handles.
  std::string NameOf(EFI_HANDLE handle) const;
  const std::vector<std::unique_ptr<Image>>& All() const { return images_; }
  EFI_HANDLE FirmwareCore() const { return firmwareCore_; }

  // Resolves LoadImage's device paths to files.
  void SetResolver(ImageResolver resolver) { resolver_ = std::move(resolver); }
  std::optional<ImageSource> Resolve(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size, BOOLEAN bootPolicy) const;

  // The images whose entry points are running, innermost last: Exit is valid only for the last.
  std::vector<EFI_HANDLE>& Running() { return running_; }

  // Makes the engine for target images, on the first load of one (none: they load as data only).
  void SetEngineMaker(std::function<std::unique_ptr<ImageEngine>()> maker) { engineMaker_ = std::move(maker); }
  // The boot's engine, made now when it is not yet; null without a maker.
  ImageEngine* Engine();
  // The engine if the boot made one.
  const ImageEngine* ExistingEngine() const { return engine_.get(); }

  // Told of each image as it is added, its code mapped (a supervising run notes where it lies).
  void SetAddObserver(std::function<void(const Image&)> observer) { addObserver_ = std::move(observer); }

 private:
  // Declared first, destroyed last: the images' guest memory is its.
  std::unique_ptr<ImageEngine> engine_;
  std::function<std::unique_ptr<ImageEngine>()> engineMaker_;
  std::vector<std::unique_ptr<Image>> images_;
  EFI_HANDLE firmwareCore_ = nullptr;
  ImageResolver resolver_;
  std::vector<EFI_HANDLE> running_;
  std::function<void(const Image&)> addObserver_;
};

}  // namespace sim
