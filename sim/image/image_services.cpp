/*
 * Implements the LoadImage, StartImage, Exit and UnloadImage boot services and registers the
 * firmware core as an image. Loading checks and lays out the file, asks the security policy, maps
 * host code or hands a target image to the emulator, then adds the Image to the boot's table and
 * installs its protocols. The services branch on the image's state, which goes from Loaded to
 * Started or Unloaded. StartImage keeps a stack of running images, and Exit throws a request that
 * unwinds to the StartImage at its top. The boot services table points at the thunks, which wrap
 * the services in a guard.
 */
#include "sim/image/image_services.h"

#include <memory>
#include <optional>

#include "platform/hw_ops.h"
#include "platform/unaligned.h"
#include "sim/core/boot_log.h"
#include "sim/core/service_guard.h"
#include "sim/hw/machine_hardware.h"
#include "sim/image/driver_image.h"
#include "sim/image/image_error.h"
#include "sim/image/image_table.h"
#include "sim/image/target_build_mark.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/event_system.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "sim/services/status_name.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/security2_arch.h"

namespace sim {
namespace {

// How Exit leaves an entry point: unwound back to the StartImage that runs the image.
struct ImageExitRequest {
  EFI_HANDLE image;
  EFI_STATUS status;
  // The exit data travels with the request; StartImage then hands it to its caller or frees it to
  // the pool.
  UINTN exitDataSize;
  CHAR16* exitData;
};

void Log(Boot& boot, std::string text, std::vector<LogField> fields = {}) {
  if (boot.log != nullptr) boot.log->Add(log_category::kImage, std::move(text), std::move(fields));
}

void LogMisuse(Boot& boot, std::string text) {
  if (boot.log != nullptr) boot.log->Add(log_category::kMisuse, std::move(text));
}

// The last file-path node's text (ASCII characters only), for naming an image loaded from a disk.
std::string FilePathName(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size) {
  // A later file-path node replaces the name taken from an earlier one, so a path split over
  // several nodes yields its last part. The result is empty when the path has no such node.
  std::string name;
  for (const auto& node : WalkDevicePath(path, size).nodes) {
    if (node.type != MEDIA_DEVICE_PATH || node.subType != MEDIA_FILEPATH_DP) continue;
    name.clear();
    // The text starts after the 4-byte node header. Testing i + 1 keeps both bytes of a character
    // inside the node: a length of 10 gives characters at 4, 6 and 8, and an odd trailing byte is
    // skipped. The text may also lack its terminating zero.
    for (size_t i = 4; i + 1 < node.length; i += 2) {
      const UINT16 c = ReadUnaligned16(node.bytes + i);
      if (c == 0) break;
      name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
  }
  return name;
}

std::string TplName(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
  }
  return "TPL " + std::to_string(tpl);
}

void MemoryTypes(UINT16 subsystem, EFI_LOADED_IMAGE_PROTOCOL& li) {
  // Chosen by the PE subsystem: applications get loader memory, runtime drivers get runtime
  // memory, and boot service drivers share the default with whatever other value the header holds.
  switch (subsystem) {
    case IMAGE_SUBSYSTEM_EFI_APPLICATION:
      li.ImageCodeType = EfiLoaderCode;
      li.ImageDataType = EfiLoaderData;
      break;
    case IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER:
      li.ImageCodeType = EfiRuntimeServicesCode;
      li.ImageDataType = EfiRuntimeServicesData;
      break;
    default:
      li.ImageCodeType = EfiBootServicesCode;
      li.ImageDataType = EfiBootServicesData;
      break;
  }
}

// Removes the image's handle from the protocol database (its loaded-image protocols).
void UninstallImageProtocols(Boot& boot, Image& image) {
  // The interface pointers must be the ones that were installed, so devicePath may not be
  // reallocated while the image is on its handle. The results are ignored, which lets Undo call
  // this when one or both installs did not happen.
  boot.protocols->UninstallProtocolInterface(image.handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &image.loadedImage);
  if (!image.devicePath.empty())
    boot.protocols->UninstallProtocolInterface(image.handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
                                               image.devicePath.data());
}

// Checks the file and lays it out; the code is not loaded yet. Throws ImageError.
std::unique_ptr<Image> CheckImage(std::span<const UINT8> file, std::string name, std::optional<DriverPayload>& payload) {
  auto image = std::make_unique<Image>();
  image->name = std::move(name);
  // The image keeps its own copy of the file, and the parsing, the layout and the payload search
  // below work on that copy, not on the caller's buffer.
  image->file.assign(file.begin(), file.end());
  image->pe = ParsePeImage(image->file);
  image->memory = LayOutImage(image->file, *image->pe);
  payload = FindDriverPayload(image->file, *image->pe);
  return image;
}

// Maps a host driver image's code and gives it the machine's hardware. Throws ImageError.
void LoadCode(Boot& boot, Image& image, const DriverPayload& payload) {
  // Loading and the symbol lookup come before the hardware slot is filled, and the slot must be
  // filled before StartImage calls the entry point. With no machine hardware the slot is set to
  // null.
  image.code = SharedObject::Load(payload.elf, "dxe-image:" + image.name);
  image.entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(image.code->Symbol(payload.entrySymbol.c_str()));
  if (image.entry == nullptr)
    throw ImageError(EFI_LOAD_ERROR, "the embedded ELF does not export its entry symbol " + payload.entrySymbol);
  // The hardware reaches the image through this slot; an image without it cannot touch hardware.
  if (auto* slot = static_cast<const PLATFORM_HW_OPS**>(image.code->Symbol(PLATFORM_HW_OPS_SLOT_SYMBOL)))
    *slot = boot.hardware != nullptr ? boot.hardware->Ops() : nullptr;
}

// The platform's security policy, when one is installed, judges the image by its path and its
// file before any of its code is mapped.
EFI_STATUS Authenticate(Boot& boot, const EFI_DEVICE_PATH_PROTOCOL* path, Image& image, BOOLEAN bootPolicy) {
  // Without an installed policy, or with a null interface, the image is accepted.
  void* interface = nullptr;
  if (boot.protocols->LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS ||
      interface == nullptr)
    return EFI_SUCCESS;
  auto* security = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(interface);
  const EFI_STATUS status =
      security->FileAuthentication(security, path, image.file.data(), image.file.size(), bootPolicy);
  // Warning statuses count as acceptance, so the caller sees either EFI_SUCCESS or an error.
  return EFI_ERROR(status) ? status : EFI_SUCCESS;
}

// Logs why LoadImage of `name` failed and returns the status.
EFI_STATUS LoadFailed(Boot& boot, const std::string& name, EFI_STATUS status, const std::string& why) {
  Log(boot, "LoadImage of " + name + " failed: " + StatusName(status) + ": " + why);
  return status;
}

// Takes a file from bytes to an installed handle. Failures before the image joins the table simply
// drop the unique_ptr; later ones go through Undo. `*imageHandle` is written on the last step, so
// an error other than a security violation leaves it untouched.
EFI_STATUS LoadImageFromFile(Boot& boot, EFI_HANDLE parent, std::span<const UINT8> file,
                             const EFI_DEVICE_PATH_PROTOCOL* path, size_t pathSize, std::string name,
                             BOOLEAN bootPolicy, EFI_HANDLE* imageHandle) {
  std::unique_ptr<Image> image;
  std::optional<DriverPayload> payload;
  try {
    // The name is passed as a copy because the log messages below still need it, also when the
    // check throws.
    image = CheckImage(file, name, payload);
  } catch (const ImageError& e) {
    return LoadFailed(boot, name, e.Status(), e.what());
  }
  // A violation still gives the caller a handle (to unload, or to ask about); any other refusal
  // gives none.
  const EFI_STATUS verdict = Authenticate(boot, path, *image, bootPolicy);
  if (EFI_ERROR(verdict) && verdict != EFI_SECURITY_VIOLATION) {
    Log(boot, "LoadImage of " + name + " refused by the security policy: " + StatusName(verdict));
    return verdict;
  }
  image->securityViolation = verdict == EFI_SECURITY_VIOLATION;
  // Stays null unless the image carries the target build mark and the boot has an engine. An
  // embedded host driver takes precedence, and a file with neither is kept as data with a null
  // entry, which StartImage refuses.
  ImageEngine* engine = nullptr;
  // An image under a security violation gets no code mapped, so it has a handle and a layout but
  // no entry point.
  if (!image->securityViolation) {
    try {
      if (payload)
        LoadCode(boot, *image, *payload);
      else if (CarriesTargetBuildMark(image->file, *image->pe) && (engine = boot.images->Engine()) != nullptr)
        engine->Load(*image);  // a target image of this project, run by the CPU emulator
    } catch (const ImageError& e) {
      return LoadFailed(boot, name, e.Status(), e.what());
    }
  }

  // DeviceHandle is the handle whose device path is the longest prefix of the image's path;
  // FilePath is the rest.
  if (path != nullptr) {
    const auto* bytes = reinterpret_cast<const UINT8*>(path);
    // Copied because the loaded image and its device path protocol refer to this path after the
    // call, when the caller may have freed its own.
    image->devicePath.assign(bytes, bytes + pathSize);
    auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image->devicePath.data());
    EFI_HANDLE device = nullptr;
    // On success `remaining` has been moved past the part the device handle covers. For a path of
    // disk nodes, a file node and an end node, with a handle on the disk nodes, filePath becomes
    // the file node and the end node.
    if (boot.protocols->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &remaining, &device) == EFI_SUCCESS) {
      const auto* rest = reinterpret_cast<const UINT8*>(remaining);
      image->filePath.assign(rest, static_cast<const UINT8*>(image->devicePath.data() + image->devicePath.size()));
      image->loadedImage.DeviceHandle = device;
    } else {
      // No handle covers a prefix, so the whole path is the file path and DeviceHandle keeps its
      // initial value.
      image->filePath = image->devicePath;
    }
  }

  auto& li = image->loadedImage;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.ParentHandle = parent;
  li.SystemTable = boot.systemTable;
  li.FilePath = image->filePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image->filePath.data());
  // Target code runs from guest memory, so the base has to point there; other images report the
  // host-side layout. The size is that of the layout in both cases.
  li.ImageBase = image->guestMemory.empty() ? image->memory.data() : image->guestMemory.data();
  li.ImageSize = image->memory.size();
  MemoryTypes(image->pe->subsystem, li);

  // The image is named, with its handle, before anything is installed on that handle.
  EFI_HANDLE handle = boot.protocols->CreateHandle();
  image->handle = handle;
  // These facts are read before the move below, after which `image` is null. The Image object
  // itself stays at its address, so `li` still refers to it.
  const bool hostCode = image->code.has_value();
  const bool targetCode = !image->guestMemory.empty();
  const size_t size = image->file.size();
  const bool violation = image->securityViolation;
  Image& loaded = boot.images->Add(std::move(image));
  const std::string handleName = boot.protocols->HandleName(handle);
  std::vector<LogField> fields = {{"image", name}, {"bytes", UINT64{size}}, {"handle", handleName}};
  if (hostCode || targetCode)
    fields.push_back({"engine", targetCode ? std::string(engine->Name()) : std::string("host")});
  if (violation) {
    Log(boot, name + " loaded (" + std::to_string(size) + " bytes) as " + handleName +
                  " but may not start: EFI_SECURITY_VIOLATION", std::move(fields));
  } else {
    const std::string kind = hostCode     ? ""
                             : targetCode ? ", a target image run by " + std::string(engine->Name())
                                          : ", a UEFI image without host code";
    Log(boot, name + " loaded (" + std::to_string(size) + " bytes" + kind + ") as " + handleName, std::move(fields));
  }

  // Until both protocols are on the handle, the image counts as never loaded.
  struct Undo {
    // Runs on each way out until `done` is set, including an exception from an install. The Image
    // stays in the table but is marked Unloaded, after its protocols are taken off the handle.
    Boot& boot;
    Image& image;
    bool done = false;
    ~Undo() {
      if (done) return;
      UninstallImageProtocols(boot, image);
      image.state = Image::State::Unloaded;
      image.code.reset();  // none of its code ran
    }
  } undo{boot, loaded};
  // The database stores pointers into the Image, not into locals: `li` is its loadedImage member,
  // and the device path is its own vector. An image loaded from a buffer without a path gets the
  // first protocol alone.
  EFI_STATUS status = boot.protocols->InstallProtocolInterface(&handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                               EFI_NATIVE_INTERFACE, &li);
  if (status == EFI_SUCCESS && !loaded.devicePath.empty())
    status = boot.protocols->InstallProtocolInterface(&handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
                                                      EFI_NATIVE_INTERFACE, loaded.devicePath.data());
  if (status != EFI_SUCCESS) return LoadFailed(boot, name, status, "the image handle could not be made");
  undo.done = true;
  *imageHandle = handle;
  // Either EFI_SUCCESS or EFI_SECURITY_VIOLATION; with both the caller holds a valid handle.
  return verdict;
}

EFI_STATUS LoadImageService(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                            void* SourceBuffer, UINTN SourceSize, EFI_HANDLE* ImageHandle) {
  Boot& boot = ActiveBoot();
  if (boot.images == nullptr || boot.protocols == nullptr) return EFI_UNSUPPORTED;
  // The parent must be an image in the table, which is why the firmware core is registered as one:
  // it can be the parent of the first images loaded.
  if (ImageHandle == nullptr || boot.images->Find(ParentImageHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (SourceBuffer == nullptr && DevicePath == nullptr) return EFI_NOT_FOUND;
  // Loading from a notification is allowed (embedded drivers of a capsule are), only noted.
  if (boot.events != nullptr && boot.events->CurrentTpl() > TPL_APPLICATION)
    Log(boot, "LoadImage runs at " + TplName(boot.events->CurrentTpl()) + ", above TPL_APPLICATION");

  size_t pathSize = 0;
  std::string name;
  if (DevicePath != nullptr) {
    // A size of 0 means no end node was found within the limit. The size is needed before the path
    // is walked, resolved or copied.
    pathSize = DevicePathSize(DevicePath);
    if (pathSize == 0) {
      Log(boot, "LoadImage failed: EFI_INVALID_PARAMETER: the device path has no end node within " +
                    std::to_string(kMaxDevicePathBytes) + " bytes");
      return EFI_INVALID_PARAMETER;
    }
    name = FilePathName(DevicePath, pathSize);
  }

  // A path the machine knows names the image even when the caller hands over the bytes.
  const auto source = DevicePath != nullptr ? boot.images->Resolve(DevicePath, pathSize, BootPolicy) : std::nullopt;
  // The name comes from the first of these that gives one: the resolved source, the path's file
  // node, or the table's size, so with 3 images in the table an unnamed one becomes "image 3".
  if (source) name = source->name;
  if (name.empty()) name = "image " + std::to_string(boot.images->All().size());
  std::span<const UINT8> file;
  // The caller's buffer wins over the file at the path; the resolved source then supplies the name
  // alone.
  if (SourceBuffer != nullptr) {
    file = {static_cast<const UINT8*>(SourceBuffer), SourceSize};
  } else if (source) {
    file = source->bytes;
  } else {
    Log(boot, "LoadImage failed: EFI_NOT_FOUND: no file at the device path");
    return EFI_NOT_FOUND;
  }
  // Checked before a byte of the file is copied.
  if (file.size() > kMaxImageSize)
    return LoadFailed(boot, name, EFI_OUT_OF_RESOURCES,
                      "an image file of " + std::to_string(file.size()) + " bytes is larger than the " +
                          std::to_string(kMaxImageSize) + " this machine loads");
  return LoadImageFromFile(boot, ParentImageHandle, file, DevicePath, pathSize, name, BootPolicy, ImageHandle);
}

EFI_STATUS StartImageService(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData) {
  Boot& boot = ActiveBoot();
  if (boot.images == nullptr) return EFI_UNSUPPORTED;
  Image* image = boot.images->Find(ImageHandle);
  if (image == nullptr || image->firmwareCore) return EFI_INVALID_PARAMETER;
  // An image starts once: its entry point has run (or is running) already.
  if (image->state == Image::State::Started) {
    LogMisuse(boot, "StartImage of " + image->name + ", which has started already: EFI_INVALID_PARAMETER");
    return EFI_INVALID_PARAMETER;
  }
  if (image->securityViolation) {
    Log(boot, image->name + " cannot start: EFI_SECURITY_VIOLATION: the security policy refused it");
    return EFI_SECURITY_VIOLATION;
  }
  if (image->entry == nullptr) {
    Log(boot, image->name + " cannot start: EFI_UNSUPPORTED: a UEFI image without host code is loaded as data only");
    return EFI_UNSUPPORTED;
  }

  // Set before the entry point is called, so an image that tries to start itself again while
  // running is refused by the state check above.
  image->state = Image::State::Started;
  Log(boot, image->name + " started");
  EFI_STATUS status;
  UINTN dataSize = 0;
  CHAR16* data = nullptr;
  {
    CurrentImageScope current(boot, ImageHandle);
    auto& running = boot.images->Running();
    // Exit compares its handle with the top of this stack. The destructor pops the entry on a
    // normal return, on Exit and on any other exception that passes through, so the stack matches
    // the nesting of StartImage calls.
    running.push_back(ImageHandle);
    struct PopRunning {
      std::vector<EFI_HANDLE>& running;
      ~PopRunning() { running.pop_back(); }
    } pop{running};
    try {
      status = image->entry(ImageHandle, boot.systemTable);
    } catch (const ImageExitRequest& exit) {
      // A request for another image is passed on to an outer StartImage.
      if (exit.image != ImageHandle) throw;
      status = exit.status;
      dataSize = exit.exitDataSize;
      data = exit.exitData;
    }
  }
  image->exitStatus = status;
  Log(boot, image->name + " returned " + StatusName(status));

  // The caller takes over the exit data only when it gave both pointers; otherwise the buffer is
  // freed here. An entry point that simply returns leaves a size of 0 and a null pointer.
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = dataSize;
    *ExitData = data;
  } else if (data != nullptr && boot.pool != nullptr) {
    boot.pool->FreePool(data);
  }
  // A failed driver and every application leave memory; the code stays mapped (see Image::code).
  if (EFI_ERROR(status) || image->pe->subsystem == IMAGE_SUBSYSTEM_EFI_APPLICATION) {
    // A driver that succeeded skips this: it stays Started with its protocols installed, and can
    // be removed later through UnloadImage.
    UninstallImageProtocols(boot, *image);
    image->state = Image::State::Unloaded;
  }
  return status;
}

EFI_STATUS ExitService(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16* ExitData) {
  Boot& boot = ActiveBoot();
  if (boot.images == nullptr) return EFI_UNSUPPORTED;
  Image* image = boot.images->Find(ImageHandle);
  if (image == nullptr || image->firmwareCore) return EFI_INVALID_PARAMETER;
  if (image->state == Image::State::Loaded) {
    // Loaded but never started: Exit unloads it.
    UninstallImageProtocols(boot, *image);
    image->state = Image::State::Unloaded;
    image->code.reset();
    Log(boot, image->name + " unloaded by Exit before it started");
    return EFI_SUCCESS;
  }
  const auto& running = boot.images->Running();
  // An image can exit only while it is the innermost one running. If A started B and B is still
  // running, Exit of A returns EFI_INVALID_PARAMETER.
  if (running.empty() || running.back() != ImageHandle) return EFI_INVALID_PARAMETER;
  // Does not return to the image: the stack unwinds through its frames to the catch in StartImage,
  // which takes the status and exit data from the request.
  throw ImageExitRequest{ImageHandle, ExitStatus, ExitDataSize, ExitData};
}

EFI_STATUS UnloadImageService(EFI_HANDLE ImageHandle) {
  Boot& boot = ActiveBoot();
  if (boot.images == nullptr) return EFI_UNSUPPORTED;
  Image* image = boot.images->Find(ImageHandle);
  if (image == nullptr || image->firmwareCore) return EFI_INVALID_PARAMETER;
  if (image->state == Image::State::Started) {
    // A started driver can be unloaded only if it has set an Unload function in its loaded-image
    // protocol.
    if (image->loadedImage.Unload == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS status;
    {
      // The image counts as the current one while its own Unload function runs, as it did while
      // its entry point ran.
      CurrentImageScope current(boot, ImageHandle);
      status = image->loadedImage.Unload(ImageHandle);
    }
    // A driver that declines stays Started with its protocols in place, and the caller gets its
    // status.
    if (status != EFI_SUCCESS) return status;
  } else {
    image->code.reset();  // no code of it ever ran
  }
  // Both branches meet here. For a started image the code is left mapped; only its protocols and
  // its state change.
  UninstallImageProtocols(boot, *image);
  image->state = Image::State::Unloaded;
  Log(boot, image->name + " unloaded");
  return EFI_SUCCESS;
}

// The EFIAPI entry points: no simulator exception leaves them. Exit's unwinding to StartImage and
// the end of a boot pass through (neither is a std::exception).
EFI_STATUS EFIAPI LoadImageThunk(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                 EFI_DEVICE_PATH_PROTOCOL* DevicePath, void* SourceBuffer, UINTN SourceSize,
                                 EFI_HANDLE* ImageHandle) {
  return GuardService("LoadImage", [&] {
    return LoadImageService(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle);
  });
}

EFI_STATUS EFIAPI StartImageThunk(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData) {
  return GuardService("StartImage", [&] { return StartImageService(ImageHandle, ExitDataSize, ExitData); });
}

EFI_STATUS EFIAPI ExitThunk(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16* ExitData) {
  return GuardService("Exit", [&] { return ExitService(ImageHandle, ExitStatus, ExitDataSize, ExitData); });
}

EFI_STATUS EFIAPI UnloadImageThunk(EFI_HANDLE ImageHandle) {
  return GuardService("UnloadImage", [&] { return UnloadImageService(ImageHandle); });
}

}  // namespace

void FillImageServices(EFI_BOOT_SERVICES& table) {
  // Only these four entries are set; the rest of the table is left as the caller filled it.
  table.LoadImage = LoadImageThunk;
  table.StartImage = StartImageThunk;
  table.Exit = ExitThunk;
  table.UnloadImage = UnloadImageThunk;
}

EFI_HANDLE RegisterFirmwareCoreImage(Boot& boot) {
  auto image = std::make_unique<Image>();
  image->name = "firmware core";
  // This flag makes StartImage, Exit and UnloadImage reject the handle, while LoadImage still
  // accepts it as a parent.
  image->firmwareCore = true;
  image->state = Image::State::Started;
  auto& li = image->loadedImage;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.SystemTable = boot.systemTable;
  li.ImageCodeType = EfiBootServicesCode;
  li.ImageDataType = EfiBootServicesData;
  // A null handle asks the database to create a new one. The install comes before Add, so when it
  // fails the Image is destroyed here and the table is unchanged. On success the installed pointer
  // stays good, since moving the unique_ptr does not move the Image.
  EFI_HANDLE handle = nullptr;
  if (boot.protocols->InstallProtocolInterface(&handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &li) !=
      EFI_SUCCESS)
    return nullptr;
  image->handle = handle;
  boot.images->Add(std::move(image));
  return handle;
}

}  // namespace sim
