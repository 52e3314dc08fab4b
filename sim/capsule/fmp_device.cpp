/*
 * Serves firmware-management calls from an image held in memory and, where there is a store, keeps
 * updates there. A call through the protocol table enters a thunk, and WithFmp turns its interface
 * pointer into the device before the matching member runs. The members share flash_ and the
 * last-attempt fields: SetImage changes them, GetImageInfo reports them and GetImage copies the
 * image out. An update notes the attempted version, passes through its write steps, is saved to
 * the store and then replaces flash_, so a failure on the way leaves the old contents readable.
 */
#include "sim/capsule/fmp_device.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/capsule/capsule_platform.h"
#include "sim/core/boot.h"
#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "sim/core/service_guard.h"
#include "sim/outside/device_path_text.h"
#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"
#include "sim/services/log_record.h"
#include "sim/services/pool.h"
#include "sim/services/status_name.h"
#include "uefi/device_path.h"

namespace sim {
namespace {

// Runs `body` with the device behind `This` inside GuardService; an interface that is no
// device's is refused, never followed.
template <typename Body>
EFI_STATUS WithFmp(const char* service, const void* This, Body&& body) {
  return GuardService(service, [&]() -> EFI_STATUS {
    FmpDevice* device = ActiveFmpDevice(This);
    if (device == nullptr) {
      // The lookup may have failed for want of a boot, so the boot and its log are both checked
      // before the misuse is recorded.
      if (HasActiveBoot() && ActiveBoot().log != nullptr)
        ActiveBoot().log->Add(log_category::kMisuse, std::string(service) +
                                                         " was called with an interface that is no device's: "
                                                         "EFI_INVALID_PARAMETER");
      return EFI_INVALID_PARAMETER;
    }
    return body(*device);
  });
}

EFI_STATUS EFIAPI GetImageInfoThunk(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                                    EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion,
                                    UINT8* DescriptorCount, UINTN* DescriptorSize, UINT32* PackageVersion,
                                    CHAR16** PackageVersionName) {
  return WithFmp("Fmp.GetImageInfo", This, [&](FmpDevice& d) {
    return d.GetImageInfo(ImageInfoSize, ImageInfo, DescriptorVersion, DescriptorCount, DescriptorSize, PackageVersion,
                          PackageVersionName);
  });
}

EFI_STATUS EFIAPI GetImageThunk(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, void* Image,
                                UINTN* ImageSize) {
  return WithFmp("Fmp.GetImage", This, [&](FmpDevice& d) { return d.GetImage(ImageIndex, Image, ImageSize); });
}

EFI_STATUS EFIAPI SetImageThunk(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, const void* Image,
                                UINTN ImageSize, const void* VendorCode,
                                EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16** AbortReason) {
  return WithFmp("Fmp.SetImage", This, [&](FmpDevice& d) {
    return d.SetImage(ImageIndex, Image, ImageSize, VendorCode, Progress, AbortReason);
  });
}

EFI_STATUS EFIAPI CheckImageThunk(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, const void* Image,
                                  UINTN ImageSize, UINT32* ImageUpdatable) {
  return WithFmp("Fmp.CheckImage", This,
                 [&](FmpDevice& d) { return d.CheckImage(ImageIndex, Image, ImageSize, ImageUpdatable); });
}

EFI_STATUS EFIAPI GetPackageInfoThunk(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT32*, CHAR16**, UINT32*, UINT64*,
                                      UINT64*) {
  // Still goes through WithFmp, so a foreign interface gets EFI_INVALID_PARAMETER and a real
  // device EFI_UNSUPPORTED.
  return WithFmp("Fmp.GetPackageInfo", This, [](FmpDevice&) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI SetPackageInfoThunk(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, const void*, UINTN, const void*, UINT32,
                                      const CHAR16*) {
  return WithFmp("Fmp.SetPackageInfo", This, [](FmpDevice&) { return EFI_UNSUPPORTED; });
}

// A pool copy of the text for the caller, who frees it; null when the pool has no room.
CHAR16* PoolString(std::u16string_view text) {
  Boot& boot = ActiveBoot();
  if (boot.pool == nullptr) return nullptr;
  void* buffer = nullptr;
  // One extra unit holds the terminator: three characters take 8 bytes.
  const UINTN size = (text.size() + 1) * sizeof(CHAR16);
  if (boot.pool->AllocatePool(EfiBootServicesData, size, &buffer) != EFI_SUCCESS) return nullptr;
  std::memcpy(buffer, text.data(), text.size() * sizeof(CHAR16));
  static_cast<CHAR16*>(buffer)[text.size()] = 0;
  return static_cast<CHAR16*>(buffer);
}

// Accepts UTF-8, not just ASCII; text that does not convert becomes "?", so callers need no
// failure path.
std::u16string Ascii16(const std::string& text) { return Utf8ToUtf16(text).value_or(u"?"); }

}  // namespace

std::optional<UINT32> ImageVersion(std::span<const UINT8> image) {
  if (image.size() < 4) return std::nullopt;
  // Each byte is widened before its shift, so a high top byte does not shift into a sign bit.
  // Bytes 01 02 00 00 give 0x0201, or 513.
  return static_cast<UINT32>(image[0]) | static_cast<UINT32>(image[1]) << 8 | static_cast<UINT32>(image[2]) << 16 |
         static_cast<UINT32>(image[3]) << 24;
}

// Later versions append fields, so a version's size is the offset of the first field it lacks. The
// default case serves version 4, as the constructor has refused numbers outside the range.
UINTN FmpDevice::DescriptorSize(UINT32 descriptorVersion) {
  switch (descriptorVersion) {
    case 1:
      return offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion);
    case 2:
      return offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptStatus);
    case 3:
      return offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies);
    default:
      return sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  }
}

// The description is checked before the store is read, so a rejected device never touches stored
// flash. `spec` is held by reference and must outlive the device, as must the store and the log.
FmpDevice::FmpDevice(const FmpDeviceSpec& spec, int bootIndex, FlashStore* store, BootLog* log)
    : spec_(spec), bootIndex_(bootIndex), store_(store), log_(log) {
  const std::string who = "firmware management device \"" + spec.name + "\"";
  if (spec.descriptorVersion < 1 || spec.descriptorVersion > EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION)
    throw std::invalid_argument(who + ": descriptor version " + std::to_string(spec.descriptorVersion) +
                                " is not 1 to 4");
  // At least one step keeps SetImage from dividing by zero and makes its loop run; at most 100
  // keeps each completion a different whole percentage.
  if (spec.progressSteps < 1 || spec.progressSteps > 100)
    throw std::invalid_argument(who + ": " + std::to_string(spec.progressSteps) + " progress steps are not 1 to 100");
  if (spec.imageIndex == 0) throw std::invalid_argument(who + ": image index 0 names no image");
  std::optional<FlashContent> stored = store != nullptr ? store->LoadFlash(spec.name) : std::nullopt;
  flash_ = stored ? std::move(*stored) : FlashContent{spec.version, spec.image};
  // FlashContent holds no attempt data, so each boot starts as if the current version had been the
  // last, successful attempt; a failure in an earlier boot is not remembered.
  lastAttemptVersion_ = flash_.version;
  idName_ = Ascii16(spec.name);
  versionName_ = Ascii16(std::to_string(flash_.version));

  // VenHw(ImageTypeId) with the hardware instance as its data.
  constexpr UINT16 kNodeLength = 4 + sizeof(EFI_GUID) + sizeof(UINT64);
  // The node is 4 + 16 + 8 = 28 bytes, and the end node makes the path 32.
  path_.resize(kNodeLength + 4);
  path_[0] = HARDWARE_DEVICE_PATH;
  path_[1] = HW_VENDOR_DP;
  path_[2] = kNodeLength & 0xFF;
  path_[3] = kNodeLength >> 8;
  std::memcpy(path_.data() + 4, &spec.imageTypeId, sizeof(EFI_GUID));
  std::memcpy(path_.data() + 4 + sizeof(EFI_GUID), &spec.hardwareInstance, sizeof(UINT64));
  const UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(path_.data() + kNodeLength, end, sizeof end);

  // The thunks receive just the address of this table and find the device by it, so the object
  // must stay where it is; that is why copying is deleted.
  protocol_.GetImageInfo = GetImageInfoThunk;
  protocol_.GetImage = GetImageThunk;
  protocol_.SetImage = SetImageThunk;
  protocol_.CheckImage = CheckImageThunk;
  protocol_.GetPackageInfo = GetPackageInfoThunk;
  protocol_.SetPackageInfo = SetPackageInfoThunk;
}

// The device's name goes in as the first field here, so callers pass just their own. Text and
// fields are moved from inside the lambda, which therefore must not run twice.
void FmpDevice::Log(std::string text, std::vector<LogField> fields) {
  AddRecord(log_, log_category::kFmp, [&] {
    fields.insert(fields.begin(), LogField{"device", spec_.name});
    return LogLine{"FMP \"" + spec_.name + "\": " + std::move(text), std::move(fields)};
  });
}

EFI_STATUS FmpDevice::GetImageInfo(UINTN* imageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR* imageInfo,
                                   UINT32* descriptorVersion, UINT8* descriptorCount, UINTN* descriptorSize,
                                   UINT32* packageVersion, CHAR16** packageVersionName) {
  if (imageInfoSize == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN size = DescriptorSize(spec_.descriptorVersion);
  // The size question is answered before the other outputs are checked, so a caller may ask with
  // null for all of them. With descriptor version 3, a size of 100 comes back as 112.
  if (*imageInfoSize < size || imageInfo == nullptr) {
    *imageInfoSize = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (descriptorVersion == nullptr || descriptorCount == nullptr || descriptorSize == nullptr ||
      packageVersion == nullptr)
    return EFI_INVALID_PARAMETER;
  EFI_FIRMWARE_IMAGE_DESCRIPTOR d{};
  d.ImageIndex = spec_.imageIndex;
  d.ImageTypeId = spec_.imageTypeId;
  d.ImageId = spec_.imageIndex;
  // The two name pointers lead into the device's own strings, so the caller does not free them,
  // unlike the package version name.
  d.ImageIdName = idName_.data();
  d.Version = flash_.version;
  d.VersionName = versionName_.data();
  d.Size = flash_.image.size();
  d.AttributesSupported = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_RESET_REQUIRED;
  d.AttributesSetting = d.AttributesSupported;
  d.LowestSupportedImageVersion = 0;
  d.LastAttemptVersion = lastAttemptVersion_;
  d.LastAttemptStatus = lastAttemptStatus_;
  d.HardwareInstance = spec_.hardwareInstance;
  d.Dependencies = nullptr;
  // Allocated before the descriptor and the other outputs are written, so a full pool leaves those
  // as the caller had them.
  if (packageVersionName != nullptr) {
    *packageVersionName = PoolString(idName_ + u" package");
    if (*packageVersionName == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  // Only the fields of the descriptor's version; the caller's bytes beyond them stay.
  std::memcpy(imageInfo, &d, size);
  *imageInfoSize = size;
  *descriptorVersion = spec_.descriptorVersion;
  *descriptorCount = 1;
  *descriptorSize = size;
  *packageVersion = 0xFFFFFFFF;  // no package version
  return EFI_SUCCESS;
}

EFI_STATUS FmpDevice::GetImage(UINT8 imageIndex, void* image, UINTN* imageSize) {
  if (imageSize == nullptr || imageIndex != spec_.imageIndex) return EFI_INVALID_PARAMETER;
  // Asking with a null buffer or too small a size reports the bytes needed; the image is copied
  // whole or not at all.
  if (*imageSize < flash_.image.size() || image == nullptr) {
    *imageSize = flash_.image.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(image, flash_.image.data(), flash_.image.size());
  *imageSize = flash_.image.size();
  return EFI_SUCCESS;
}

// Judges by length alone and leaves the attempt fields unchanged. An image of 3 bytes still
// returns EFI_SUCCESS, with the refusal in *imageUpdatable; 4 bytes are enough to be called valid.
EFI_STATUS FmpDevice::CheckImage(UINT8 imageIndex, const void* image, UINTN imageSize, UINT32* imageUpdatable) {
  if (image == nullptr || imageUpdatable == nullptr || imageIndex != spec_.imageIndex) return EFI_INVALID_PARAMETER;
  *imageUpdatable = imageSize >= 4 ? IMAGE_UPDATABLE_VALID : IMAGE_UPDATABLE_INVALID;
  return EFI_SUCCESS;
}

// Marks the attempt as failed, logs it and hands the status back, so SetImage can return the call
// directly. The attempted version is left to SetImage. An empty reason leaves *abortReason
// untouched, and a full pool sets it to null.
EFI_STATUS FmpDevice::Fail(EFI_STATUS status, const std::string& reason, CHAR16** abortReason) {
  lastAttemptStatus_ = LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL;
  if (abortReason != nullptr && !reason.empty()) *abortReason = PoolString(Ascii16(reason));
  Log("SetImage failed: " + StatusName(status) + (reason.empty() ? "" : " (" + reason + ")"),
      {{"operation", std::string("set-image")}, {"status", StatusName(status)}, {"reason", reason}});
  return status;
}

EFI_STATUS FmpDevice::SetImage(UINT8 imageIndex, const void* image, UINTN imageSize, const void* vendorCode,
                               EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS progress, CHAR16** abortReason) {
  // A null image is refused before anything is logged or recorded, so the last attempt stays as it
  // was.
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (imageIndex != spec_.imageIndex)
    return Fail(EFI_INVALID_PARAMETER, "no image of index " + std::to_string(imageIndex), abortReason);
  const std::span<const UINT8> bytes(static_cast<const UINT8*>(image), imageSize);
  Log("SetImage of " + std::to_string(imageSize) + " bytes" + (vendorCode != nullptr ? " with vendor code" : ""),
      {{"operation", std::string("set-image")}, {"size", UINT64{imageSize}}});
  // Set ahead of the checks and steps below, so that GetImageInfo can report the version of a
  // failed attempt too; an image too short to hold one counts as 0.
  lastAttemptVersion_ = ImageVersion(bytes).value_or(0);
  // The configured failure comes before the length check, so it decides the status even for a
  // short image.
  if (spec_.failStatus) return Fail(*spec_.failStatus, spec_.abortReason, abortReason);
  const std::optional<UINT32> version = ImageVersion(bytes);
  if (!version) return Fail(EFI_INVALID_PARAMETER, "the image is shorter than its 4-byte version", abortReason);

  // The image reaches the flash only once every part is written.
  for (UINT32 step = 1; step <= spec_.progressSteps; ++step) {
    // Both the step and the boot must match, so the same update can finish in another boot. The
    // test comes before the callback: with 4 steps and the loss at step 3, the caller has seen 25
    // and 50 but not 75.
    if (spec_.powerLossStep == step && spec_.powerLossBoot == bootIndex_) {
      Log("power lost while writing part " + std::to_string(step) + " of " + std::to_string(spec_.progressSteps) +
              ": the flash keeps version " + std::to_string(flash_.version),
          {{"operation", std::string("power-loss")}, {"step", UINT64{step}}});
      // Leaves by exception with flash_ and the store unchanged, and without Fail marking the
      // attempt.
      throw BootEnded{BootEnded::Reason::Reset, EfiResetCold, EFI_SUCCESS};
    }
    // Multiplying first keeps the fractions: 3 steps report 33, 66 and 100, where dividing first
    // would give 0 until the last.
    const UINTN completion = UINTN{step} * 100 / spec_.progressSteps;
    if (progress != nullptr) {
      if (EFI_STATUS s = progress(completion); EFI_ERROR(s))
        return Fail(EFI_ABORTED, "the progress callback stopped the update at " + std::to_string(completion) + "%",
                    abortReason);
    }
  }
  FlashContent written{*version, std::vector<UINT8>(bytes.begin(), bytes.end())};
  // The store comes first: if saving throws, flash_, its version and the version name still agree
  // on the old image. Without a store the update lives in memory alone.
  if (store_ != nullptr) {
    try {
      store_->SaveFlash(spec_.name, written);
    } catch (const std::runtime_error& e) {
      return Fail(EFI_DEVICE_ERROR, std::string("the flash could not be kept: ") + e.what(), abortReason);
    }
  }
  const UINT32 old = flash_.version;
  flash_ = std::move(written);
  // Must follow the change of flash_, or GetImageInfo would pair the new number with the old name.
  versionName_ = Ascii16(std::to_string(flash_.version));
  lastAttemptStatus_ = LAST_ATTEMPT_STATUS_SUCCESS;
  Log("updated from version " + std::to_string(old) + " to " + std::to_string(flash_.version),
      {{"operation", std::string("updated")}, {"oldVersion", UINT64{old}}, {"version", UINT64{flash_.version}}});
  return EFI_SUCCESS;
}

}  // namespace sim
