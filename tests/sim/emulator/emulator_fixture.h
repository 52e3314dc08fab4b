// A boot that runs the emulator's test image (tests/emulator/guest) under the CPU emulator.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "sim/core/boot_builder.h"
#include "sim/emulator/target_image_engine.h"
#include "sim/image/image_table.h"
#include "tests/emulator/guest/emulator_test_protocol.h"
#include "uefi/protocols/device_path.h"

namespace sim::test {

// Builds a boot whose target images run under the CPU emulator and starts the test image in it.
// The image's bytes are read from disk and cached, then Start wraps a file name in a device path,
// loads and starts the image, and fetches the protocol from the image's own handle. Each Start
// loads another instance into the same boot. A file that cannot be opened reads as an empty
// vector.
inline std::vector<UINT8> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Read once and shared by reference; a caller that wants to alter the bytes takes a copy.
inline const std::vector<UINT8>& GuestImage() {
  static const std::vector<UINT8> image = ReadFile(EMULATOR_TEST_GUEST_EFI);
  return image;
}

// A path of one file node, so that the image is named (and its map file found) by it.
inline std::vector<UINT8> FilePath(const char16_t* name) {
  const size_t chars = std::char_traits<char16_t>::length(name) + 1;
  // Four header bytes plus two per character, the terminating null included: the 21 characters of
  // "EmulatorTestGuest.efi" give 4 + 2 * 22 = 48. The four bytes added to the vector hold the end
  // node.
  const size_t length = 4 + 2 * chars;
  std::vector<UINT8> path(length + 4, 0);
  path[0] = MEDIA_DEVICE_PATH;
  path[1] = MEDIA_FILEPATH_DP;
  path[2] = static_cast<UINT8>(length);
  path[3] = static_cast<UINT8>(length >> 8);
  std::memcpy(path.data() + 4, name, 2 * chars);
  path[length] = END_DEVICE_PATH_TYPE;
  path[length + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  path[length + 2] = 4;
  return path;
}

inline Machine GuestMachine() {
  Machine machine;
  machine.hardware.cpuidLeaves.push_back({0x40000000, 0x11111111, 0x22222222, 0x33333333, 0x44444444});
  return machine;
}

class EmulatorBoot {
 public:
  explicit EmulatorBoot(Machine machine = GuestMachine())
      : boot_(BootBuilder(std::move(machine))
                  .RunTargetImages(TargetImageOptions{{EMULATOR_MAP_DIRECTORY}})
                  .Build()) {}

  Boot& boot() { return boot_.GetBoot(); }
  EFI_BOOT_SERVICES* bs() { return boot_.SystemTable()->BootServices; }
  // The cast is not checked at run time; it relies on the constructor having asked for target
  // images.
  TargetImageEngine& engine() { return static_cast<TargetImageEngine&>(*boot().images->Engine()); }

  // Loads and starts the test image; its protocol, or null.
  EMULATOR_TEST_PROTOCOL* Start(EFI_HANDLE* handle = nullptr) {
    std::vector<UINT8> path = FilePath(u"EmulatorTestGuest.efi");
    std::vector<UINT8> file = GuestImage();
    EFI_HANDLE image = nullptr;
    if (bs()->LoadImage(FALSE, boot_.FirmwareCore(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                        file.data(), file.size(), &image) != EFI_SUCCESS)
      return nullptr;
    if (bs()->StartImage(image, nullptr, nullptr) != EFI_SUCCESS) return nullptr;
    // Set only once the image has started; on an earlier failure the caller's handle keeps its old
    // value.
    if (handle != nullptr) *handle = image;
    void* interface = nullptr;
    EFI_GUID guid = EMULATOR_TEST_PROTOCOL_GUID;
    if (bs()->HandleProtocol(image, &guid, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<EMULATOR_TEST_PROTOCOL*>(interface);
  }

 private:
  AssembledBoot boot_;
};

}  // namespace sim::test
