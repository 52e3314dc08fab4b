// The disks of a simulated machine: block devices with a GUID partition table made from their
// partitions, each partition a device-path child of its disk with block access of its own and,
// for a FAT partition, a read-only file system over the files the description gives.
#pragma once
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/machine/pci_device_spec.h"
#include "uefi/base_types.h"
#include "uefi/gpt.h"

namespace sim {

// Bytes a description borrows from its maker, who keeps them unchanged for as long as the
// machine is used (a mapped file too large to copy); compared by content.
struct BorrowedBytes {
  std::span<const UINT8> view;
  bool operator==(const BorrowedBytes& other) const { return std::ranges::equal(view, other.view); }
};

// A file of a partition's file system. Its directories are implied by its path.
struct DiskFileSpec {
  // The path from the volume's root, with `\` (or `/`) between names: "\EFI\BOOT\BOOTX64.EFI".
  // Names are matched without regard to case, as FAT does; a name may not hold " * : < > ? |.
  // A path that ends with a separator is a directory ("\EFI\UpdateCapsule\"), empty unless
  // other files lie in it; it has no content.
  std::string path;
  std::vector<UINT8> bytes;  // the content, unless hostPath or borrowed is given
  std::string hostPath;      // a regular file of the host read at every boot instead of `bytes`
  UINT64 attributes = 0;     // EFI_FILE_READ_ONLY, EFI_FILE_HIDDEN, ... (EFI_FILE_ARCHIVE for most files)
  std::string displayName;   // names an image loaded from it; empty: "<disk>:<path>"
  BorrowedBytes borrowed;    // the content, when not empty: borrowed in place of `bytes`
  bool operator==(const DiskFileSpec&) const = default;
  // The content the description holds (empty for a host file).
  std::span<const UINT8> Content() const {
    return borrowed.view.empty() ? std::span<const UINT8>(bytes) : borrowed.view;
  }
};

struct PartitionSpec {
  std::string name;  // the GPT entry's PartitionName, at most 36 UTF-16 characters
  EFI_GUID typeGuid = EFI_PART_TYPE_EFI_SYSTEM_PART_GUID;
  EFI_GUID uniqueGuid{};  // the GPT entry's UniquePartitionGUID; zero: one derived from the disk's
  UINT64 attributes = 0;  // the GPT entry's Attributes
  UINT64 sizeBytes = 0;   // rounded up to MiB; 0: the files' size rounded up to MiB, at least 1 MiB
  // A FAT file system the firmware mounts: the partition's handle carries
  // EFI_SIMPLE_FILE_SYSTEM_PROTOCOL. A partition without one must have no files.
  bool fileSystem = true;
  std::string volumeLabel;  // EFI_FILE_SYSTEM_INFO's VolumeLabel
  std::vector<DiskFileSpec> files;
  // A file system that takes writes. Its files are the run's copy of the partition (the state
  // directory's, or a temporary one's), made from `files` the first time and kept across resets
  // and runs; `files` then gives only the attributes and display names of the paths it lists.
  bool writable = false;
  // The power goes at this Write of the file system (1 for the first), in the run's boot
  // powerLossBoot only.
  std::optional<UINT64> powerLossWrite;
  int powerLossBoot = 0;
  bool operator==(const PartitionSpec&) const = default;
};

// How a disk is attached to its controller: the node behind the controller's PCI path.
enum class DiskInterface : UINT8 {
  Default,  // Sata for a fixed disk, Usb for a removable one
  Sata,     // Sata(port, 0xFFFF, 0)
  Usb,      // USB(port, 0)
};

struct DiskSpec {
  std::string name;  // unique among the disks; names the disk in the log and in boot options
  bool removable = false;
  // The PCI device (by name) the disk sits behind; empty: a controller at PciRoot(0)/Pci(0x17,0)
  // for SATA or PciRoot(0)/Pci(0x14,0) for USB, without a PCI device of its own.
  std::string controller;
  DiskInterface interface = DiskInterface::Default;
  UINT16 port = 0;         // the SATA HBA port or the USB parent port
  UINT32 blockSize = 512;  // 512 or 4096
  UINT32 mediaId = 0;
  // Blocks of the disk; 0: just enough for the partitions and both partition tables. Larger
  // than that leaves free space behind the last partition.
  UINT64 blockCount = 0;
  EFI_GUID diskGuid{};  // the GPT header's DiskGUID; zero: one derived from the disk's name
  std::vector<PartitionSpec> partitions;
  bool operator==(const DiskSpec&) const = default;
};

}  // namespace sim
