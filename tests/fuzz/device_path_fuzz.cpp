// Fuzz harness: the device-path operations and the text conversion on arbitrary bytes.
//
// The input is cut into a path whose nodes all lie inside it: the nodes are taken while their
// header fits, up to the first end-of-path node, the first node of Length below 4 (where every
// operation stops), or the first node that would run past the input, and an end-of-path node
// is appended. The path sits in an exactly sized block, so a read beyond it is caught.
// Broken invariants abort.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/core/pool_only_boot.h"
#include "support/device_path/device_path.h"
#include "support/device_path_text/device_path_text.h"
#include "support/services/service_globals.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// A boot with only pool memory, made once for the process.
sim::PoolOnlyBoot& Platform() {
  static sim::PoolOnlyBoot platform;
  static const bool initialised = (SupportLibInit(nullptr, platform.SystemTable()), true);
  (void)initialised;
  return platform;
}

std::vector<uint8_t> PathWithin(const uint8_t* data, size_t size) {
  size_t offset = 0;
  size_t keep = 0;
  while (offset + 4 <= size) {
    size_t length = data[offset + 2] | data[offset + 3] << 8;
    bool end = data[offset] == 0x7F && data[offset + 1] == 0xFF;
    if (end || length < 4) {
      keep = offset + 4;
      break;
    }
    if (length > size - offset) break;
    offset += length;
    keep = offset;
  }
  std::vector<uint8_t> path(data, data + keep);
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return path;
}

// A node of Type 0 ends the raw-size walk early, though validation passes it.
bool HasTypeZeroNode(const std::vector<uint8_t>& path) {
  for (size_t offset = 0; path[offset] != 0x7F || path[offset + 1] != 0xFF;) {
    if (path[offset] == 0) return true;
    size_t length = path[offset + 2] | path[offset + 3] << 8;
    if (length < 4) return false;
    offset += length;
  }
  return false;
}

void FreeText(CHAR16* text) {
  Check(text != nullptr);
  // Read to the terminator: it must lie inside the allocation.
  size_t n = 0;
  while (text[n] != 0) ++n;
  Check(Platform().SystemTable()->BootServices->FreePool(text) == EFI_SUCCESS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::PoolOnlyBoot& platform = Platform();
  std::vector<uint8_t> bytes = PathWithin(data, size);
  auto block = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(block.get(), bytes.data(), bytes.size());
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(block.get());

  BOOLEAN valid = DevPathIsValid(path);
  UINTN pathSize = DevPathSize(path);
  UINTN rawSize = DevPathRawSize(path);
  Check((pathSize != 0) == (valid != FALSE));
  Check(pathSize <= bytes.size() && rawSize <= bytes.size());
  if (valid) Check(rawSize == pathSize || (rawSize < pathSize && HasTypeZeroNode(bytes)));

  EFI_DEVICE_PATH_PROTOCOL* copy = DevPathDuplicate(path);
  Check((copy != nullptr) == (valid != FALSE));
  if (copy != nullptr) {
    Check(std::memcmp(copy, path, pathSize) == 0);
    Check(platform.SystemTable()->BootServices->FreePool(copy) == EFI_SUCCESS);
  }

  EFI_DEVICE_PATH_PROTOCOL* twice = DevPathAppend(path, path);
  Check((twice != nullptr) == (valid != FALSE));
  if (twice != nullptr) {
    Check(DevPathIsValid(twice) && DevPathSize(twice) == 2 * pathSize - 4);
    Check(platform.SystemTable()->BootServices->FreePool(twice) == EFI_SUCCESS);
  }
  for (EFI_DEVICE_PATH_PROTOCOL* one : {DevPathAppend(path, nullptr), DevPathAppend(nullptr, path)}) {
    Check((one != nullptr) == (valid != FALSE));
    if (one != nullptr) Check(platform.SystemTable()->BootServices->FreePool(one) == EFI_SUCCESS);
  }

  FreeText(FormatDevicePath(path, FALSE, TRUE));
  FreeText(FormatDevicePath(path, TRUE, FALSE));

  // Everything made was freed again.
  Check(platform.GetPool().Outstanding().empty());
  return 0;
}
