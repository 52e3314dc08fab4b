// One disk of the machine with its partitions: the whole disk's block device, and for each
// partition a block device over its blocks, its device path (the disk's, then its hard-drive
// node) and, for a FAT partition, its files and their read-only file system.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "sim/devices/block_device.h"
#include "sim/devices/device_path_builder.h"
#include "sim/devices/disk_image.h"
#include "sim/devices/file_volume.h"
#include "sim/devices/simple_file_system.h"
#include "sim/machine/machine.h"

namespace sim {

class Disk {
 public:
  struct Partition {
    UINT32 number = 0;  // its entry in the partition table, from 1
    const PartitionSpec* spec = nullptr;
    DevicePathBuilder path;
    std::unique_ptr<BlockDevice> block;
    std::unique_ptr<FileVolume> volume;  // null without a file system
    std::unique_ptr<SimpleFileSystem> fileSystem;
    EFI_HANDLE handle = nullptr;  // once published
  };

  // Lays the disk out and reads its files. Throws std::invalid_argument as LayOutDisk,
  // DiskDevicePath and FileVolume do, and for files on a partition without a file system or
  // more file bytes than the partition holds. `machine` must outlive the disk.
  Disk(DeviceInterfaces& interfaces, const Machine& machine, const DiskSpec& spec);
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  const DiskSpec& Spec() const { return spec_; }
  const DiskImage& Image() const { return image_; }
  BlockDevice& Block() { return *block_; }
  const DevicePathBuilder& Path() const { return path_; }
  const std::vector<std::unique_ptr<Partition>>& Partitions() const { return partitions_; }
  // "fixed disk \"ssd\"" or "removable disk \"usb\"".
  std::string Describe() const;

  EFI_HANDLE handle = nullptr;  // once published

 private:
  const DiskSpec& spec_;
  DiskImage image_;
  DevicePathBuilder path_;
  std::unique_ptr<BlockDevice> block_;
  std::vector<std::unique_ptr<Partition>> partitions_;
};

}  // namespace sim
