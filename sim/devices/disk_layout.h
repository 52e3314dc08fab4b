// Where a disk's partitions and partition tables lie, block by block: the first partition at
// 1 MiB, each partition a whole number of MiB, the primary table at LBA 1-33 (for 512-byte
// blocks) and its backup in the last blocks, as partitioning tools lay out a GPT disk.
#pragma once
#include <string_view>
#include <vector>

#include "sim/machine/disk_spec.h"
#include "uefi/base_types.h"

namespace sim {

constexpr UINT32 kGptPartitionEntries = 128;
constexpr UINT64 kDefaultPartitionBytes = UINT64{100} << 20;

struct PartitionExtent {
  EFI_LBA start = 0;
  UINT64 blocks = 0;
  EFI_GUID uniqueGuid{};
};

struct DiskLayout {
  UINT32 blockSize = 512;
  UINT64 blockCount = 0;
  EFI_GUID diskGuid{};
  UINT64 entryBlocks = 0;  // blocks of one copy of the partition entry array
  EFI_LBA firstUsable = 0;
  EFI_LBA lastUsable = 0;
  std::vector<PartitionExtent> partitions;  // in the disk's order: entry 1, 2, ...

  EFI_LBA LastBlock() const { return blockCount - 1; }
};

// Throws std::invalid_argument, naming the disk, for a block size other than 512, 1024, 2048
// or 4096, more partitions than the table holds, a partition name longer than 36 characters,
// a given block count too small for the partitions, or a size that overflows.
DiskLayout LayOutDisk(const DiskSpec& disk);

// A GUID made from `seed` and `index`, stable from run to run: the default disk and partition
// GUIDs. Version 4 and variant bits set, as a random GUID would have.
EFI_GUID DerivedGuid(std::string_view seed, UINT32 index);

}  // namespace sim
