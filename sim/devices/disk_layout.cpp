/*
 * Turns a disk description into block numbers: sizes are rounded up to whole MiB, partitions are
 * placed one after another, and room for the backup table is kept behind them. Limits are checked
 * as the layout grows, so the sums stay in range, and a violation throws with the disk's name.
 * GUIDs the description leaves unset are derived from the disk's name and an index, which keeps
 * them the same between runs.
 */
#include "sim/devices/disk_layout.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/runtime/utf16.h"
#include "uefi/guids.h"

namespace sim {
namespace {

constexpr UINT64 kMiB = UINT64{1} << 20;
constexpr EFI_GUID kZeroGuid{};

[[noreturn]] void Reject(const DiskSpec& disk, const std::string& what) {
  throw std::invalid_argument("disk \"" + disk.name + "\": " + what);
}

// The starting hash is a parameter so that DerivedGuid can run the same text twice with different
// results.
UINT64 Fnv1a(std::string_view text, UINT64 hash) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

}  // namespace

EFI_GUID DerivedGuid(std::string_view seed, UINT32 index) {
  const std::string text = std::string(seed) + '#' + std::to_string(index);
  const UINT64 high = Fnv1a(text, 0xCBF29CE484222325ULL);
  // Seeding the second pass from the first makes the two halves differ although they hash the same
  // text.
  const UINT64 low = Fnv1a(text, high ^ 0x9E3779B97F4A7C15ULL);
  UINT8 bytes[16];
  std::memcpy(bytes, &high, 8);
  std::memcpy(bytes + 8, &low, 8);
  EFI_GUID guid;
  std::memcpy(&guid, bytes, sizeof guid);
  // Done after the hash bytes are in place, since copying them would overwrite these bits. A Data3
  // of 0xABCD becomes 0x4BCD, and a first Data4 byte of 0xFF becomes 0xBF.
  guid.Data3 = static_cast<UINT16>((guid.Data3 & 0x0FFF) | 0x4000);
  guid.Data4[0] = static_cast<UINT8>((guid.Data4[0] & 0x3F) | 0x80);
  return guid;
}

DiskLayout LayOutDisk(const DiskSpec& disk) {
  DiskLayout layout;
  layout.blockSize = disk.blockSize;
  if (disk.blockSize != 512 && disk.blockSize != 1024 && disk.blockSize != 2048 && disk.blockSize != 4096)
    Reject(disk, "a block size of " + std::to_string(disk.blockSize) + " bytes (512, 1024, 2048 or 4096)");
  if (disk.partitions.size() > kGptPartitionEntries)
    Reject(disk, std::to_string(disk.partitions.size()) + " partitions, more than the " +
                     std::to_string(kGptPartitionEntries) + " a partition table holds");
  const UINT64 perMiB = kMiB / disk.blockSize;
  // Rounded up to whole blocks: 128 entries of 128 bytes are 16384 bytes, so 32 blocks of 512
  // bytes or 4 of 4096.
  layout.entryBlocks = (kGptPartitionEntries * 128 + disk.blockSize - 1) / disk.blockSize;
  // Block 0 holds the protective MBR and block 1 the GPT header, so with 512-byte blocks the first
  // usable one is 34.
  layout.firstUsable = 2 + layout.entryBlocks;
  // The disk takes index 0 and its partitions count from 1, so no two derived GUIDs of a disk hash
  // the same text.
  layout.diskGuid = GuidEquals(disk.diskGuid, kZeroGuid) ? DerivedGuid("disk:" + disk.name, 0) : disk.diskGuid;

  EFI_LBA next = perMiB;  // the first partition starts at 1 MiB
  for (size_t i = 0; i < disk.partitions.size(); ++i) {
    const PartitionSpec& p = disk.partitions[i];
    const std::string which = "partition " + std::to_string(i + 1);
    const auto name = Utf8ToUtf16(p.name);
    if (!name) Reject(disk, which + ": its name is not valid UTF-8");
    // The size counts UTF-16 units, so a character outside the basic plane takes two of the 36.
    if (name->size() > 36) Reject(disk, which + ": the name \"" + p.name + "\" is longer than 36 characters");
    const UINT64 bytes = p.sizeBytes == 0 ? kDefaultPartitionBytes : p.sizeBytes;
    // Tested before the rounding below adds to it, which could otherwise overflow.
    if (bytes > (UINT64{1} << 60)) Reject(disk, which + ": a size of " + std::to_string(bytes) + " bytes");
    PartitionExtent extent;
    extent.start = next;
    // One byte more than 1 MiB takes 2 MiB, which is 4096 blocks of 512 bytes.
    extent.blocks = (bytes + kMiB - 1) / kMiB * perMiB;
    extent.uniqueGuid = GuidEquals(p.uniqueGuid, kZeroGuid)
                            ? DerivedGuid("disk:" + disk.name, static_cast<UINT32>(i + 1))
                            : p.uniqueGuid;
    next = extent.start + extent.blocks;
    // Checking in each round keeps next small enough for the following addition.
    if (next > (UINT64{1} << 60)) Reject(disk, "the partitions are too large");
    layout.partitions.push_back(extent);
  }
  // Behind the last partition: room up to the next MiB and for the backup table.
  const UINT64 backupBlocks = layout.entryBlocks + 1;
  const UINT64 needed = next + perMiB;
  static_assert(kGptPartitionEntries * 128 + 512 <= kMiB, "the backup table fits in the last MiB");
  layout.blockCount = disk.blockCount == 0 ? needed : disk.blockCount;
  // A given count may be tighter than the default. With 512-byte blocks and no partitions, the
  // default is 4096 blocks, but 2081 are enough: 2048 plus 33 for the backup.
  if (layout.blockCount < next + backupBlocks)
    Reject(disk, "a block count of " + std::to_string(disk.blockCount) + " leaves no room for the partitions (" +
                     std::to_string(next + backupBlocks) + " blocks needed)");
  // The backup's entries and header fill the blocks behind this one: of 4096 blocks of 512 bytes,
  // 4062 is the last usable and 4063 to 4095 hold the backup.
  layout.lastUsable = layout.blockCount - backupBlocks - 1;
  return layout;
}

}  // namespace sim
