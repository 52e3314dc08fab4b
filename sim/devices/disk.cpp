/*
 * Builds a disk's objects in one pass at construction: the image supplies the layout, and its
 * extents become block devices that all work on that one image. A partition with a file system
 * also gets a FileVolume, checked against the partition's size before SimpleFileSystem is set up
 * over it. Handles stay null here, to be filled in on publishing.
 */
#include "sim/devices/disk.h"

#include <stdexcept>

#include "sim/devices/machine_device_paths.h"
#include "sim/runtime/utf16.h"

namespace sim {

Disk::Disk(DeviceInterfaces& interfaces, const Machine& machine, const DiskSpec& spec)
    : spec_(spec), image_(spec), path_(DiskDevicePath(machine, spec)) {
  const DiskLayout& layout = image_.Layout();
  block_ = std::make_unique<BlockDevice>(interfaces, image_, 0, layout.blockCount, spec.removable, false, spec.mediaId);
  for (size_t i = 0; i < spec.partitions.size(); ++i) {
    const PartitionSpec& p = spec.partitions[i];
    // The layout holds one extent per described partition in the same order, so one index serves
    // both lists.
    const PartitionExtent& extent = layout.partitions[i];
    auto partition = std::make_unique<Partition>();
    partition->number = static_cast<UINT32>(i + 1);
    // This points into the machine description rather than at a copy, one reason the description
    // must outlive the disk.
    partition->spec = &p;
    partition->path = PartitionDevicePath(machine, spec, layout, i);
    partition->block = std::make_unique<BlockDevice>(interfaces, image_, extent.start, extent.blocks, spec.removable,
                                                     true, spec.mediaId);
    const std::string owner = Describe() + " partition " + std::to_string(i + 1);
    if (!p.fileSystem) {
      if (!p.files.empty()) throw std::invalid_argument(owner + " has files but no file system");
      // Stored with volume and fileSystem still null, so users of the list must test them.
      partitions_.push_back(std::move(partition));
      continue;
    }
    partition->volume = std::make_unique<FileVolume>(owner, p.files);
    const UINT64 bytes = extent.blocks * layout.blockSize;
    // Only file contents are counted, and an exact fit passes: 2048 blocks of 512 bytes take files
    // of up to 1048576 bytes.
    if (partition->volume->UsedBytes() > bytes)
      throw std::invalid_argument(owner + ": its files hold " + std::to_string(partition->volume->UsedBytes()) +
                                  " bytes, more than its " + std::to_string(bytes));
    SimpleFileSystem::VolumeInfo info;
    info.volumeSize = bytes;
    info.blockSize = layout.blockSize;
    const auto label = Utf8ToUtf16(p.volumeLabel);
    if (!label) throw std::invalid_argument(owner + ": its volume label is not valid UTF-8");
    info.label = *label;
    info.time = machine.hardware.clockEpoch;
    partition->fileSystem = std::make_unique<SimpleFileSystem>(interfaces, *partition->volume, std::move(info));
    partitions_.push_back(std::move(partition));
  }
}

std::string Disk::Describe() const {
  return std::string(spec_.removable ? "removable" : "fixed") + " disk \"" + spec_.name + "\"";
}

}  // namespace sim
