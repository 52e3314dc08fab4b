/*
 * Completes a boot option path that begins at a hard-drive node by searching the handles that
 * carry block I/O. The option's first node is compared with the last node of each device's own
 * path, and the first match supplies the prefix of the result. The other exits return a copy of
 * the input.
 */
#include "sim/core/boot_option_path.h"

#include <cstddef>
#include <cstring>

#include "sim/core/boot_log.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/protocol_database.h"
#include "uefi/device_path_nodes.h"
#include "uefi/protocols/block_io.h"
#include "uefi/protocols/device_path.h"

namespace sim {
namespace {

constexpr size_t kSignatureOffset = offsetof(HARDDRIVE_DEVICE_PATH, Signature);
constexpr size_t kSignatureTypeOffset = offsetof(HARDDRIVE_DEVICE_PATH, SignatureType);

bool IsHardDrive(const DevicePathNodeRef& node) {
  // The exact length matters: SamePartition reads at fixed offsets inside the structure, so a
  // shorter node must not get through.
  return node.type == MEDIA_DEVICE_PATH && node.subType == MEDIA_HARDDRIVE_DP &&
         node.length == sizeof(HARDDRIVE_DEVICE_PATH);
}

// Same partition: number, signature type and the signature's bytes that type uses (a GUID, or
// the MBR disk signature's 4 bytes).
bool SamePartition(const DevicePathNodeRef& a, const DevicePathNodeRef& b) {
  // The partition number is the four bytes behind the 4-byte node header. Start and size are not
  // compared.
  if (std::memcmp(a.bytes + 4, b.bytes + 4, sizeof(UINT32)) != 0) return false;
  const UINT8 type = a.bytes[kSignatureTypeOffset];
  if (type != b.bytes[kSignatureTypeOffset]) return false;
  // With any other signature type zero bytes are compared, which counts as equal, so such
  // partitions match on number and type alone.
  const size_t signatureBytes = type == SIGNATURE_TYPE_GUID ? 16 : type == SIGNATURE_TYPE_MBR ? 4 : 0;
  return std::memcmp(a.bytes + kSignatureOffset, b.bytes + kSignatureOffset, signatureBytes) == 0;
}

}  // namespace

std::vector<UINT8> ExpandBootOptionPath(Boot& boot, std::span<const UINT8> path) {
  std::vector<UINT8> asGiven(path.begin(), path.end());
  if (boot.protocols == nullptr || path.empty()) return asGiven;
  const DevicePathWalk option =
      WalkDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size());
  if (option.nodes.empty() || !IsHardDrive(option.nodes.front())) return asGiven;
  const DevicePathNodeRef& wanted = option.nodes.front();

  for (EFI_HANDLE handle : boot.protocols->HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID)) {
    const auto* own =
        static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(boot.protocols->Find(handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (own == nullptr) continue;  // a block device without a path cannot be named
    const DevicePathWalk walk = WalkDevicePath(own);
    // An incomplete walk is skipped because endOffset below sets how many bytes of the device's
    // path are copied.
    if (!walk.complete || walk.nodes.empty() || !IsHardDrive(walk.nodes.back())) continue;  // not a partition
    if (!SamePartition(walk.nodes.back(), wanted)) continue;
    // The partition's nodes, then everything of the option behind its hard-drive node.
    std::vector<UINT8> full(reinterpret_cast<const UINT8*>(own), reinterpret_cast<const UINT8*>(own) + walk.endOffset);
    // Skips only the option's hard-drive node, 42 bytes long; the file nodes behind it are copied
    // unparsed.
    full.insert(full.end(), path.begin() + wanted.length, path.end());
    return full;
  }
  if (boot.log != nullptr)
    boot.log->Add(log_category::kDevice, "no partition of this boot matches the boot option's hard-drive node",
                  {{"result", "no partition"}});
  return asGiven;
}

}  // namespace sim
