/*
 * Serves in-memory images through a protocol structure embedded in each device. The constructor
 * registers that structure in the shared interface table, so that a call carrying just the
 * protocol pointer can be led back to its device; the destructor takes it out again. A request
 * first resolves the path to a file, then copies the bytes or reports the size needed.
 */
#include "sim/devices/load_file_device.h"

#include <cstring>

#include "sim/services/device_path_walk.h"
#include "uefi/guids.h"

namespace sim {
namespace {

EFI_STATUS EFIAPI LoadFileThunk(EFI_LOAD_FILE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath, BOOLEAN BootPolicy,
                                UINTN* BufferSize, void* Buffer) {
  return WithDevice<&DeviceInterfaces::loadFile>(
      "LoadFile", This, [&](LoadFileDevice& d) { return d.LoadFile(FilePath, BootPolicy, BufferSize, Buffer); });
}

}  // namespace

LoadFileDevice::LoadFileDevice(DeviceInterfaces& interfaces, DevicePathBuilder path, std::optional<File> bootImage,
                               std::vector<File> files)
    : interfaces_(interfaces), path_(std::move(path)), bootImage_(std::move(bootImage)), files_(std::move(files)) {
  protocol_.LoadFile = LoadFileThunk;
  interfaces_.loadFile.Add(&protocol_, *this);
}

LoadFileDevice::~LoadFileDevice() { interfaces_.loadFile.Remove(&protocol_); }

const LoadFileDevice::File* LoadFileDevice::FileAt(const EFI_DEVICE_PATH_PROTOCOL* filePath, BOOLEAN bootPolicy) const {
  const DevicePathWalk walk = WalkDevicePath(filePath);
  if (!walk.complete) return nullptr;
  if (walk.nodes.empty()) return bootPolicy != FALSE && bootImage_ ? &*bootImage_ : nullptr;
  const DevicePathNodeRef& node = walk.nodes.front();
  // Exactly one node of 20 bytes is accepted, a 4-byte header and a 16-byte GUID, so the copy
  // below stays inside the node.
  if (walk.nodes.size() != 1 || node.type != MEDIA_DEVICE_PATH || node.subType != MEDIA_PIWG_FW_FILE_DP ||
      node.length != 4 + sizeof(EFI_GUID))
    return nullptr;
  EFI_GUID name;
  // Copied out because a node's bytes need not be aligned for an EFI_GUID.
  std::memcpy(&name, node.bytes + 4, sizeof name);
  for (const File& file : files_)
    if (file.name && GuidEquals(*file.name, name)) return &file;
  return nullptr;
}

EFI_STATUS LoadFileDevice::LoadFile(const EFI_DEVICE_PATH_PROTOCOL* filePath, BOOLEAN bootPolicy, UINTN* bufferSize,
                                    void* buffer) const {
  if (filePath == nullptr || bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const File* file = FileAt(filePath, bootPolicy);
  if (file == nullptr || file->bytes.empty()) return EFI_NOT_FOUND;
  // A null buffer asks for the size, whatever size came in. For a 4096-byte image, a 1024-byte
  // buffer gets 4096 back and no bytes.
  if (buffer == nullptr || *bufferSize < file->bytes.size()) {
    *bufferSize = file->bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, file->bytes.data(), file->bytes.size());
  *bufferSize = file->bytes.size();
  return EFI_SUCCESS;
}

}  // namespace sim
