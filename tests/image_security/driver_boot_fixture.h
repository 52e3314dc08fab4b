// Whole boots of the driver's real image on the simulator: the images the tests boot, and a
// boot of a machine whose phases the boot manager runs one at a time, with what the tests look
// at in it (the images that ran, the boot manager's records, the held-back list, the measurement
// log).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unaligned.h"
#include "sim/core/boot_ended.h"
#include "sim/image/image_table.h"
#include "sim/machine/machine.h"
#include "sim/outside/image_measure_service.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/pool.h"
#include "tests/emulator/image_builds.h"
#include "tests/sim/core/phased_boot.h"
#include "uefi/pe_coff.h"
#include "uefi/protocols/deferred_image_load.h"

namespace image_security_test {

inline std::vector<UINT8> ReadFile(const char* Path) {
  std::ifstream in(Path, std::ios::binary);
  EXPECT_TRUE(in.good()) << Path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using sim::test::ImageBuild;

// The driver's image of the build; a machine that boots it runs its images as the build needs
// (sim::test::RunImagesOf).
inline const std::vector<UINT8>& DriverImage(ImageBuild Build) {
  return sim::test::DriverImage(Build, "ImageSecurityDriver");
}
inline const std::vector<UINT8>& ProbeImage() {
  static const std::vector<UINT8> image = ReadFile(PROBE_DRIVER_EFI);
  return image;
}

// The probe image with its host code hidden and no section executable: a UEFI image of the kind
// a real boot loader is, which the simulator loads as data and reaches without running, whether
// or not the boot runs target images.
inline const std::vector<UINT8>& LoaderImage() {
  static const std::vector<UINT8> image = [] {
    std::vector<UINT8> renamed = ProbeImage();
    const size_t pe = ReadUnaligned32(renamed.data() + 0x3C);
    const size_t sections = pe + 24 + ReadUnaligned16(renamed.data() + pe + 20);
    std::memcpy(renamed.data() + sections + 40, ".data\0\0\0", 8);  // .text first, then the host code
    for (size_t i = 0, count = ReadUnaligned16(renamed.data() + pe + 6); i < count; ++i) {
      UINT8* characteristics = renamed.data() + sections + 40 * i + 36;
      WriteUnaligned32(characteristics, ReadUnaligned32(characteristics) & ~UINT32{EFI_IMAGE_SCN_MEM_EXECUTE});
    }
    return renamed;
  }();
  return image;
}

// One boot of a machine, its phases run one at a time by the boot manager.
class DriverBoot : public sim::test::PhasedBoot {
 public:
  explicit DriverBoot(sim::Machine Machine) : PhasedBoot(std::move(Machine)) {}

  EFI_BOOT_SERVICES* bs() { return Session().SystemTable()->BootServices; }

  // The drivers of the volumes, as the first phase of a boot dispatches them.
  sim::DispatchResult Dispatch() {
    RunPhase(sim::BootPhase::DispatchDrivers);
    return Manager().Result();
  }
  void RunPhases(std::initializer_list<sim::BootPhase> Phases) {
    for (sim::BootPhase phase : Phases) RunPhase(phase);
  }
  // Runs the phases; true when one of them halted the platform.
  bool Halts(std::initializer_list<sim::BootPhase> Phases) {
    try {
      RunPhases(Phases);
    } catch (const sim::BootEnded& ended) {
      EXPECT_EQ(ended.reason, sim::BootEnded::Reason::Halt);
      return true;
    }
    return false;
  }

  // Whether the image of that name ran its entry point.
  bool ProbeStarted(const char* DisplayName) {
    for (const auto& image : Parts().images->All()) {
      if (image->name == DisplayName && image->state == sim::Image::State::Started) return true;
    }
    return false;
  }
  bool Logged(const std::string& Text, std::string_view Category = sim::log_category::kBootManager) {
    for (const sim::LogEntry& e : Log().Entries(Category)) {
      if (e.text == Text) return true;
    }
    return false;
  }

  template <typename Protocol>
  Protocol* Locate(const EFI_GUID& Guid) {
    void* interface = nullptr;
    if (bs()->LocateProtocol(const_cast<EFI_GUID*>(&Guid), nullptr, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<Protocol*>(interface);
  }

  // The held-back images, as the boot manager lists them.
  std::vector<std::vector<UINT8>> HeldBack() {
    std::vector<std::vector<UINT8>> paths;
    auto* deferred = Locate<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL>(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID);
    if (deferred == nullptr) return paths;
    for (UINTN index = 0;; ++index) {
      EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
      void* image = nullptr;
      UINTN size = 0;
      BOOLEAN bootOption = FALSE;
      if (deferred->GetImageInfo(deferred, index, &path, &image, &size, &bootOption) != EFI_SUCCESS) break;
      const auto* bytes = reinterpret_cast<const UINT8*>(path);
      paths.emplace_back(bytes, bytes + sim::DevicePathSize(path));
    }
    return paths;
  }

  const std::vector<sim::MeasureEvent>& Measured() {
    static const std::vector<sim::MeasureEvent> kNone;
    const sim::ImageMeasureService* service = Session().Assembled().ImageMeasure();
    return service != nullptr ? service->Events() : kNone;
  }
};

}  // namespace image_security_test
