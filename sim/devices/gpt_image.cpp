/*
 * Builds the two regions of a disk that a GPT occupies, as byte vectors. BuildGptImage serializes
 * the entry array once and takes its CRC32 once, then puts the same bytes and checksum into both
 * copies. The headers come after the array because each one stores that checksum and is then
 * itself checksummed.
 */
#include "sim/devices/gpt_image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/unaligned.h"
#include "sim/runtime/utf16.h"
#include "sim/services/crc32.h"

namespace sim {
namespace {

// `block` must hold at least sizeof(MASTER_BOOT_RECORD) bytes; whatever lies beyond them is left
// as it was.
void WriteProtectiveMbr(std::span<UINT8> block, const DiskLayout& layout) {
  MASTER_BOOT_RECORD mbr{};
  MBR_PARTITION_RECORD& record = mbr.PartitionRecord[0];
  record.StartingCHS[1] = 0x02;  // sector 2 of head 0, cylinder 0: LBA 1
  record.OSType = PMBR_GPT_PARTITION;
  std::memset(record.EndingCHS, 0xFF, sizeof record.EndingCHS);
  WriteUnaligned32(record.StartingLBA, 1);
  const UINT64 size = layout.blockCount - 1;
  // The field has 32 bits, so the size saturates: 2048 blocks give 2047, 0x100000001 blocks give
  // 0xFFFFFFFF.
  WriteUnaligned32(record.SizeInLBA, size > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<UINT32>(size));
  mbr.Signature = MBR_SIGNATURE;
  std::memcpy(block.data(), &mbr, sizeof mbr);
}

// Slots past the last partition stay zero, which marks them unused. Spec and extent are paired by
// index.
std::vector<UINT8> EntryArray(const DiskSpec& disk, const DiskLayout& layout) {
  std::vector<UINT8> entries(kGptPartitionEntries * sizeof(EFI_PARTITION_ENTRY));
  for (size_t i = 0; i < layout.partitions.size(); ++i) {
    const PartitionSpec& spec = disk.partitions[i];
    const PartitionExtent& extent = layout.partitions[i];
    EFI_PARTITION_ENTRY entry{};
    entry.PartitionTypeGUID = spec.typeGuid;
    entry.UniquePartitionGUID = extent.uniqueGuid;
    entry.StartingLBA = extent.start;
    // The end is inclusive: start 2048 with 100 blocks ends at 2147.
    entry.EndingLBA = extent.start + extent.blocks - 1;
    entry.Attributes = spec.attributes;
    const std::u16string name = Utf8ToUtf16(spec.name).value_or(u"");
    // The field holds 36 units; a shorter name ends at the zeros of `entry`, a full one has no
    // terminator.
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 36), entry.PartitionName);
    std::memcpy(entries.data() + i * sizeof entry, &entry, sizeof entry);
  }
  return entries;
}

void WriteHeader(std::span<UINT8> block, const DiskLayout& layout, bool primary, UINT32 entriesCrc) {
  EFI_PARTITION_TABLE_HEADER header{};
  header.Header.Signature = EFI_PTAB_HEADER_ID;
  header.Header.Revision = EFI_PTAB_HEADER_REVISION;
  header.Header.HeaderSize = EFI_PTAB_HEADER_SIZE;
  header.MyLBA = primary ? 1 : layout.LastBlock();
  header.AlternateLBA = primary ? layout.LastBlock() : 1;
  header.FirstUsableLBA = layout.firstUsable;
  header.LastUsableLBA = layout.lastUsable;
  header.DiskGUID = layout.diskGuid;
  // The backup array lies directly before its header: last block 9999 and 32 entry blocks give
  // 9967.
  header.PartitionEntryLBA = primary ? 2 : layout.LastBlock() - layout.entryBlocks;
  header.NumberOfPartitionEntries = kGptPartitionEntries;
  header.SizeOfPartitionEntry = sizeof(EFI_PARTITION_ENTRY);
  header.PartitionEntryArrayCRC32 = entriesCrc;
  std::memcpy(block.data(), &header, EFI_PTAB_HEADER_SIZE);
  // The checksum must be taken while its own field is still zero, so it is written last, straight
  // into the block.
  WriteUnaligned32(block.data() + offsetof(EFI_TABLE_HEADER, CRC32), Crc32(block.first(EFI_PTAB_HEADER_SIZE)));
}

}  // namespace

GptImage BuildGptImage(const DiskSpec& disk, const DiskLayout& layout) {
  const size_t bs = layout.blockSize;
  GptImage image;
  image.head.assign(layout.firstUsable * bs, 0);
  image.tail.assign((layout.entryBlocks + 1) * bs, 0);
  const std::vector<UINT8> entries = EntryArray(disk, layout);
  const UINT32 entriesCrc = Crc32(entries);

  WriteProtectiveMbr(std::span(image.head).first(bs), layout);
  WriteHeader(std::span(image.head).subspan(bs, bs), layout, true, entriesCrc);
  // LBA 2, where the primary header says the array starts.
  std::memcpy(image.head.data() + 2 * bs, entries.data(), entries.size());
  std::memcpy(image.tail.data(), entries.data(), entries.size());
  WriteHeader(std::span(image.tail).last(bs), layout, false, entriesCrc);
  return image;
}

}  // namespace sim
