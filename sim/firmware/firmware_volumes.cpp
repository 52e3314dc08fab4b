/*
 * Owns the volumes of one boot, from layout to file lookup. The constructor lays out all volumes,
 * then proves that every unpackedFrom link leads to a known volume and no chain loops, and only
 * then builds device paths, which follow the same links unchecked. Install puts volumes on handles
 * phase by phase. Resolve goes the other way: from a path to a handle, to the volume holding it,
 * to a file in its memory.
 */
#include "sim/firmware/firmware_volumes.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/services/device_path_walk.h"
#include "sim/services/guid_names.h"
#include "sim/services/protocol_database.h"
#include "uefi/device_path_nodes.h"
#include "uefi/guids.h"
#include "uefi/memory.h"

namespace sim {
namespace {

// A 4-byte node header and a 16-byte GUID, 20 in all, which fits the low length byte. Volume and
// file nodes share it.
constexpr UINT16 kGuidNodeLength = 4 + sizeof(EFI_GUID);

void AppendVolumeNode(std::vector<UINT8>& path, const EFI_GUID& name) {
  const UINT8 header[4] = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, kGuidNodeLength, 0};
  path.insert(path.end(), header, header + 4);
  const auto* guid = reinterpret_cast<const UINT8*>(&name);
  path.insert(path.end(), guid, guid + sizeof name);
}

void AppendMemoryNode(std::vector<UINT8>& path, const FirmwareVolumeImage& image) {
  MEMMAP_DEVICE_PATH node{};
  node.Header = {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, {sizeof node, 0}};
  node.MemoryType = EfiMemoryMappedIO;
  node.StartingAddress = image.Address();
  // Inclusive, the address of the last byte: 0x2000 bytes at 0x10000 end at 0x11FFF.
  node.EndingAddress = image.Address() + image.Length() - 1;
  const auto* bytes = reinterpret_cast<const UINT8*>(&node);
  path.insert(path.end(), bytes, bytes + sizeof node);
}

void AppendEnd(std::vector<UINT8>& path) {
  const UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  path.insert(path.end(), end, end + 4);
}

std::string VolumeName(const EFI_GUID& name) { return "firmware volume " + GuidToString(name); }

}  // namespace

FirmwareVolumes::FirmwareVolumes(std::span<const FirmwareVolumeSpec> specs) {
  volumes_.reserve(specs.size());
  for (const FirmwareVolumeSpec& spec : specs) {
    if (Find(spec.name) != nullptr) throw std::invalid_argument(VolumeName(spec.name) + " is described twice");
    volumes_.push_back(std::make_unique<FirmwareVolume>(spec));
  }
  // Each volume's chain of volumes it was unpacked from must end within the machine.
  for (const auto& volume : volumes_) {
    const FirmwareVolumeSpec* at = &volume->Spec();
    // Among n volumes, a chain without a repeat has at most n - 1 links, so a further link after n
    // steps proves a loop. With A from B and B from A, steps 0 and 1 lead to B and back to A, and
    // step 2 throws.
    for (size_t steps = 0; at->unpackedFrom; ++steps) {
      const FirmwareVolume* parent = Find(at->unpackedFrom->name);
      if (parent == nullptr)
        throw std::invalid_argument(VolumeName(at->name) + " is unpacked from " + VolumeName(at->unpackedFrom->name) +
                                    ", which the machine does not have");
      if (steps == volumes_.size())
        throw std::invalid_argument(VolumeName(volume->Spec().name) +
                                    " is unpacked from a chain of volumes that comes back to itself");
      at = &parent->Spec();
    }
  }
  // A nested path is its parents' volume nodes, outermost first, behind the outermost one's form.
  for (size_t i = 0; i < volumes_.size(); ++i) {
    // The chain runs from the volume outwards and stops at the first volume whose form is not
    // Nested. Thanks to the checks above, Find cannot return null here and the loop ends.
    std::vector<const FirmwareVolume*> chain{volumes_[i].get()};
    while (chain.back()->Spec().pathForm == FirmwareVolumePathForm::Nested) {
      if (!chain.back()->Spec().unpackedFrom)
        throw std::invalid_argument(VolumeName(chain.back()->Spec().name) +
                                    " has a nested path but is unpacked from no volume");
      chain.push_back(Find(chain.back()->Spec().unpackedFrom->name));
    }
    std::vector<UINT8> path;
    if (chain.back()->Spec().pathForm == FirmwareVolumePathForm::MemoryMapped)
      AppendMemoryNode(path, chain.back()->Image());
    // Reversed, since the chain is innermost first: C nested in B nested in a memory-mapped A
    // gives the memory node of A, then the volume nodes of A, B and C.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) AppendVolumeNode(path, (*it)->Spec().name);
    AppendEnd(path);
    volumes_[i]->SetDevicePath(std::move(path));
  }
}

std::optional<VolumeExtent> FirmwareVolumes::ExtentOf(const EFI_GUID& name) const {
  const FirmwareVolume* volume = Find(name);
  if (volume == nullptr) return std::nullopt;
  return VolumeExtent{volume->Image().Address(), volume->Image().Length()};
}

std::vector<FirmwareVolume*> FirmwareVolumes::Install(
    ProtocolDatabase& protocols, std::optional<BootPhase> phase,
    const std::function<void(EFI_HANDLE, const FirmwareVolume&)>& describe) {
  std::vector<FirmwareVolume*> installed;
  for (const auto& volume : volumes_) {
    // Two empty optionals compare equal, so a call without a phase picks the volumes without one.
    // Installed volumes are skipped, so repeating a call installs nothing twice.
    if (volume->Installed() || volume->Spec().installPhase != phase) continue;  // another moment's
    // Volumes are taken in the machine's order, so a parent listed after its child in the same
    // phase is not installed yet and the child gets a null ParentHandle.
    const FirmwareVolume* parent = volume->Spec().unpackedFrom ? Find(volume->Spec().unpackedFrom->name) : nullptr;
    volume->Install(protocols, parent != nullptr ? parent->Handle() : nullptr,
                    [&](EFI_HANDLE handle) { describe(handle, *volume); });
    handles_.push_back(volume->Handle());
    installed.push_back(volume.get());
  }
  return installed;
}

FirmwareVolume* FirmwareVolumes::Find(const EFI_GUID& name) const {
  for (const auto& volume : volumes_)
    if (GuidEquals(volume->Spec().name, name)) return volume.get();
  return nullptr;
}

FirmwareVolume* FirmwareVolumes::ByVolumeProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol) const {
  for (const auto& volume : volumes_)
    if (volume->VolumeProtocol() == protocol) return volume.get();
  return nullptr;
}

FirmwareVolume* FirmwareVolumes::ByBlockProtocol(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* protocol) const {
  for (const auto& volume : volumes_)
    if (volume->BlockProtocol() == protocol) return volume.get();
  return nullptr;
}

std::optional<ImageSource> FirmwareVolumes::Resolve(const ProtocolDatabase& protocols,
                                                    const EFI_DEVICE_PATH_PROTOCOL* path, size_t size) const {
  if (path == nullptr) return std::nullopt;
  auto* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);  // only advanced, never written through
  EFI_HANDLE handle = nullptr;
  if (protocols.LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &rest, &handle) != EFI_SUCCESS)
    return std::nullopt;
  const size_t consumed =
      static_cast<size_t>(reinterpret_cast<const UINT8*>(rest) - reinterpret_cast<const UINT8*>(path));
  // Also keeps the unsigned size - consumed below from wrapping.
  if (consumed > size) return std::nullopt;
  // What follows the volume's path must be one file node and the end of the path.
  const DevicePathWalk walk = WalkDevicePath(rest, size - consumed);
  if (!walk.complete || walk.nodes.size() != 1) return std::nullopt;
  const DevicePathNodeRef& node = walk.nodes[0];
  if (node.type != MEDIA_DEVICE_PATH || node.subType != MEDIA_PIWG_FW_FILE_DP || node.length != kGuidNodeLength)
    return std::nullopt;
  EFI_GUID name;
  // The length check above guarantees 16 bytes behind the node's header; they are copied because a
  // packed path need not align them for an EFI_GUID.
  std::memcpy(&name, node.bytes + 4, sizeof name);
  for (const auto& volume : volumes_) {
    if (volume->Handle() != handle) continue;  // another volume
    const FirmwareVolumeImage& image = volume->Image();
    const FirmwareVolumeImage::File* file = image.FindFile(name);
    // The handle has settled the volume, so the others are not searched for the name.
    if (file == nullptr) return std::nullopt;
    // The image lays the files out in the order the machine lists them.
    const auto& spec = volume->Spec().files[static_cast<size_t>(file - image.Files().data())];
    const auto bytes = file->sections.empty() ? image.Contents(*file) : image.Data(file->sections.front());
    return ImageSource{bytes, spec.displayName, nullptr};
  }
  // Reached when the handle that carries the protocol belongs to none of these volumes.
  return std::nullopt;
}

}  // namespace sim
