// Disks as the firmware reads them: the partition table read back through Block I/O (headers,
// CRCs, entries, backup), the partitions as children with block access of their own, the
// checks of every block request, and the descriptions a machine may not give.
#include <cstring>
#include <stdexcept>

#include "platform/unaligned.h"
#include "sim/devices/machine_device_paths.h"
#include "sim/services/crc32.h"
#include "tests/sim/devices/device_fixture.h"
#include "uefi/device_path_nodes.h"
#include "uefi/gpt.h"
#include "uefi/guids.h"
#include "uefi/protocols/block_io2.h"
#include "uefi/protocols/simple_file_system.h"

namespace sim::test {
namespace {

// Reads whole blocks with the medium's current id and block size. A failed read is reported but
// does not end the test; the caller then gets the zero-filled buffer.
std::vector<UINT8> ReadBlocks(EFI_BLOCK_IO_PROTOCOL* io, EFI_LBA lba, UINT64 count) {
  std::vector<UINT8> data(count * io->Media->BlockSize);
  EXPECT_EQ(io->ReadBlocks(io, io->Media->MediaId, lba, data.size(), data.data()), EFI_SUCCESS) << "LBA " << lba;
  return data;
}

// Checks a header's own CRC and returns it; the CRC is over HeaderSize bytes with its field zero.
EFI_PARTITION_TABLE_HEADER CheckedHeader(const std::vector<UINT8>& block) {
  EFI_PARTITION_TABLE_HEADER header;
  // Copied out of the block instead of cast, so the alignment of the byte vector does not matter.
  std::memcpy(&header, block.data(), sizeof header);
  EXPECT_EQ(header.Header.Signature, EFI_PTAB_HEADER_ID);
  EXPECT_EQ(header.Header.Revision, 0x00010000u);
  EXPECT_EQ(header.Header.HeaderSize, 92u);
  // Only the header's own 92 bytes count; the rest of its block is not part of the CRC.
  std::vector<UINT8> copy(block.begin(), block.begin() + header.Header.HeaderSize);
  // The CRC field lies behind the 8-byte signature, the 4-byte revision and the 4-byte header
  // size, at offset 16. It is cleared in the copy, so the returned header keeps the stored value.
  WriteUnaligned32(copy.data() + 16, 0);
  EXPECT_EQ(Crc32(copy), header.Header.CRC32);
  return header;
}

// The parameter is the block size in bytes. All positions in the test are derived from it, since
// the same table takes a different number of blocks at each size.
class GptReadBack : public testing::TestWithParam<UINT32> {};

// Reads the whole layout back through Block I/O as a partition driver would: protective MBR,
// primary header, entries, backup header and backup entries, and last a partition's own view of
// its blocks.
TEST_P(GptReadBack, TablesDescribeThePartitionsWithValidCrcsAndAMatchingBackup) {
  const UINT32 blockSize = GetParam();
  DeviceBoot b(DiskMachine(blockSize));
  const Disk& ssd = *b.devices().Disks().front();
  auto* io = b.Get<EFI_BLOCK_IO_PROTOCOL>(ssd.handle, EFI_BLOCK_IO_PROTOCOL_GUID);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->Media->BlockSize, blockSize);
  EXPECT_FALSE(io->Media->RemovableMedia);
  EXPECT_FALSE(io->Media->LogicalPartition);
  const EFI_LBA last = io->Media->LastBlock;

  // The protective MBR covers the disk from LBA 1 with one record of type 0xEE.
  const auto mbr = ReadBlocks(io, 0, 1);
  EXPECT_EQ(ReadUnaligned16(mbr.data() + 510), 0xAA55);
  // The four MBR records start at byte 446. Within a record the type is at offset 4, the first LBA
  // at 8 and the number of blocks at 12.
  EXPECT_EQ(mbr[446 + 4], 0xEE);
  EXPECT_EQ(ReadUnaligned32(mbr.data() + 446 + 8), 1u);
  // A disk has last + 1 blocks and the record leaves out block 0, so its length equals last. With
  // 1000 blocks, last is 999 and the record covers 999 blocks from LBA 1.
  EXPECT_EQ(ReadUnaligned32(mbr.data() + 446 + 12), static_cast<UINT32>(last));

  const EFI_PARTITION_TABLE_HEADER primary = CheckedHeader(ReadBlocks(io, 1, 1));
  EXPECT_EQ(primary.MyLBA, 1u);
  EXPECT_EQ(primary.AlternateLBA, last);
  EXPECT_EQ(primary.PartitionEntryLBA, 2u);
  EXPECT_EQ(primary.NumberOfPartitionEntries, 128u);
  EXPECT_EQ(primary.SizeOfPartitionEntry, 128u);
  // 128 entries of 128 bytes are 16384 bytes: 32 blocks of 512 bytes or 4 blocks of 4096.
  const UINT64 entryBlocks = 128 * 128 / blockSize;
  // Behind the MBR, the header and the entries: LBA 34 with 512-byte blocks, LBA 6 with 4096-byte
  // blocks.
  EXPECT_EQ(primary.FirstUsableLBA, 2 + entryBlocks);
  // The end of the disk holds the backup header in the last block and the backup entries before
  // it. With 512-byte blocks the last usable one is therefore last - 33.
  EXPECT_EQ(primary.LastUsableLBA, last - entryBlocks - 1);
  const auto entries = ReadBlocks(io, 2, entryBlocks);
  // The CRC covers the entire array, unused entries included, which is why all entry blocks are
  // read and not just the two in use.
  EXPECT_EQ(Crc32(entries), primary.PartitionEntryArrayCRC32);

  // Each entry is where the partition's hard-drive node says, inside the usable blocks.
  ASSERT_EQ(ssd.Partitions().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EFI_PARTITION_ENTRY entry;
    std::memcpy(&entry, entries.data() + i * 128, sizeof entry);
    const auto path = ssd.Partitions()[i]->path.Path();
    HARDDRIVE_DEVICE_PATH hd;
    // The partition's path closes with its hard-drive node and a 4-byte end node, so the node is
    // found by counting back from the end. It may lie at an unaligned offset, hence the copy.
    std::memcpy(&hd, path.data() + path.size() - 4 - sizeof hd, sizeof hd);
    // Partition numbers start at 1, while the entries and the Partitions() list are indexed from
    // 0.
    EXPECT_EQ(hd.PartitionNumber, i + 1);
    EXPECT_EQ(entry.StartingLBA, hd.PartitionStart);
    // EndingLBA is the last block that belongs to the partition, so the size needs the + 1.
    EXPECT_EQ(entry.EndingLBA - entry.StartingLBA + 1, hd.PartitionSize);
    EXPECT_EQ(std::memcmp(&entry.UniquePartitionGUID, hd.Signature, 16), 0);
    EXPECT_GE(entry.StartingLBA, primary.FirstUsableLBA);
    EXPECT_LE(entry.EndingLBA, primary.LastUsableLBA);
    // One MiB is 2048 blocks of 512 bytes or 256 blocks of 4096, and each partition has to start
    // on a multiple of that.
    EXPECT_EQ(entry.StartingLBA % ((1u << 20) / blockSize), 0u);  // MiB-aligned
  }
  EFI_PARTITION_ENTRY first;
  std::memcpy(&first, entries.data(), sizeof first);
  EXPECT_TRUE(GuidEquals(first.PartitionTypeGUID, EFI_PART_TYPE_EFI_SYSTEM_PART_GUID));
  EXPECT_EQ(std::u16string(first.PartitionName), u"EFI system partition");
  // Everything after the two used entries must be zero. The count of zero bytes has to equal the
  // number of bytes left, 16384 - 256 = 16128.
  EXPECT_EQ(std::count(entries.begin() + 2 * 128, entries.end(), 0), static_cast<long>(entries.size() - 2 * 128));

  // The backup: the same entries before the last block, a header naming them there.
  const EFI_PARTITION_TABLE_HEADER backup = CheckedHeader(ReadBlocks(io, last, 1));
  EXPECT_EQ(backup.MyLBA, last);
  EXPECT_EQ(backup.AlternateLBA, 1u);
  // Directly after the last usable block and directly before the backup header, so the two areas
  // neither overlap nor leave a gap.
  EXPECT_EQ(backup.PartitionEntryLBA, last - entryBlocks);
  // The array's CRC is shared because the entries are identical. The headers' own CRCs are checked
  // separately, as each header holds its own position.
  EXPECT_EQ(backup.PartitionEntryArrayCRC32, primary.PartitionEntryArrayCRC32);
  EXPECT_TRUE(GuidEquals(backup.DiskGUID, primary.DiskGUID));
  EXPECT_EQ(ReadBlocks(io, backup.PartitionEntryLBA, entryBlocks), entries);

  // A partition is a logical partition whose block 0 is its first block on the disk.
  auto* part = b.Get<EFI_BLOCK_IO_PROTOCOL>(ssd.Partitions()[0]->handle, EFI_BLOCK_IO_PROTOCOL_GUID);
  ASSERT_NE(part, nullptr);
  EXPECT_TRUE(part->Media->LogicalPartition);
  // LastBlock counts from 0, so it is one less than the number of blocks: a partition from 2048 to
  // 4095 has 2048 blocks and a LastBlock of 2047.
  EXPECT_EQ(part->Media->LastBlock, first.EndingLBA - first.StartingLBA);
  EXPECT_EQ(ReadBlocks(part, 0, 1), ReadBlocks(io, first.StartingLBA, 1));
}

// Runs the test once for each block size, under names ending in Block512 and Block4096.
INSTANTIATE_TEST_SUITE_P(BlockSizes, GptReadBack, testing::Values(512u, 4096u),
                         [](const testing::TestParamInfo<UINT32>& info) {
                           return "Block" + std::to_string(info.param);
                         });

// Checks where disks and partitions sit in the device tree, and which protocols each of them
// carries.
TEST(Disks, PartitionsAreChildrenOfTheirDiskBehindItsController) {
  DeviceBoot b(DiskMachine());
  const Disk& ssd = *b.devices().Disks()[0];
  const Disk& usb = *b.devices().Disks()[1];
  EXPECT_EQ(ssd.Path().Text(), "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(usb.Path().Text(), "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)");
  // rfind with position 0 can match only at the very start, so this tests for a prefix: the disk's
  // path followed by the first partition's node. The rest of the node is left open.
  EXPECT_EQ(ssd.Partitions()[0]->path.Text().rfind(ssd.Path().Text() + "/HD(1,GPT,", 0), 0u);

  // Block I/O 2 reports the same media; the removable disk and its partition say so.
  auto* usbIo2 = b.Get<EFI_BLOCK_IO2_PROTOCOL>(usb.Partitions()[0]->handle, EFI_BLOCK_IO2_PROTOCOL_GUID);
  ASSERT_NE(usbIo2, nullptr);
  EXPECT_TRUE(usbIo2->Media->RemovableMedia);
  // Only partitions with a file system carry one; the disk itself has none.
  EXPECT_EQ(b.Get<void>(ssd.handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), nullptr);
  EXPECT_NE(b.Get<void>(ssd.Partitions()[0]->handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(b.Get<void>(ssd.Partitions()[1]->handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), nullptr);

  // The longest prefix of a file's path with Block I/O is its partition.
  EXPECT_EQ(
      b.Locate(EFI_BLOCK_IO_PROTOCOL_GUID, DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", false).Path()),
      ssd.Partitions()[0]->handle);

  // A disk behind a named controller, itself behind a bridge on another bus.
  Machine machine = DiskMachine();
  // Function 4 of the bridge at device 0x1C, then device 0 behind it. Both must turn up, in this
  // order, in front of the disk's own node.
  PciDeviceSpec hba;
  hba.name = "hba";
  hba.path = {0, {{0x1C, 4}}, {0, 0}};
  hba.bus = 2;
  machine.pciDevices.push_back(hba);
  // The controller is named, not addressed: the disk takes over the path of the PCI device with
  // this name.
  machine.disks[0].controller = "hba";
  // The port becomes the first number of the Sata node, 0x2 in the text expected below.
  machine.disks[0].port = 2;
  DeviceBoot behind(std::move(machine));
  EXPECT_EQ(behind.devices().Disks()[0]->Path().Text(), "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/Sata(0x2,0xFFFF,0x0)");
}

TEST(Disks, DevicesAppearOnlyWhenConnected) {
  DeviceBoot b(DiskMachine(), false);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_GUID blockIo = EFI_BLOCK_IO_PROTOCOL_GUID;
  EXPECT_EQ(b.bs()->LocateHandleBuffer(ByProtocol, &blockIo, nullptr, &count, &handles), EFI_NOT_FOUND);
  b.devices().Connect();
  b.devices().Connect();  // a second connection publishes nothing more
  // The buffer was not allocated by the earlier failing call, only by this one. The assertion
  // stops the test here if there is none to count or free.
  ASSERT_EQ(b.bs()->LocateHandleBuffer(ByProtocol, &blockIo, nullptr, &count, &handles), EFI_SUCCESS);
  EXPECT_EQ(count, 5u);  // two disks, three partitions
  // LocateHandleBuffer allocates the array from pool and leaves freeing it to the caller.
  b.bs()->FreePool(handles);
  EXPECT_NE(b.Log(log_category::kDevice).find("connected fixed disk \"ssd\" at PciRoot(0x0)/Pci(0x17,0x0)"),
            std::string::npos);
}

// One read request on the first partition of the ssd, given relative to the medium so that the
// table needs no knowledge of the partition's size.
struct BlockRequest {
  const char* name;
  // Added to the current media id: 0 asks with the right one, 1 with an id the medium does not
  // have.
  int mediaIdDelta;
  EFI_LBA lba;  // from the end when `fromEnd`
  bool fromEnd;
  UINTN bytes;  // in blocks' bytes unless `raw`
  bool nullBuffer;
  EFI_STATUS expected;
};

class BlockRequests : public testing::TestWithParam<BlockRequest> {};

// Sends each request through both Block I/O protocols and expects the same status from both, so
// the two cannot drift apart in what they accept.
TEST_P(BlockRequests, AreCheckedAsUefiOrdersTheChecks) {
  const BlockRequest& r = GetParam();
  DeviceBoot b(DiskMachine());
  const Disk::Partition& esp = *b.devices().Disks()[0]->Partitions()[0];
  auto* io = b.Get<EFI_BLOCK_IO_PROTOCOL>(esp.handle, EFI_BLOCK_IO_PROTOCOL_GUID);
  auto* io2 = b.Get<EFI_BLOCK_IO2_PROTOCOL>(esp.handle, EFI_BLOCK_IO2_PROTOCOL_GUID);
  ASSERT_NE(io, nullptr);
  ASSERT_NE(io2, nullptr);
  const EFI_LBA lba = r.fromEnd ? io->Media->LastBlock - r.lba : r.lba;
  // One byte more than requested, as a guard behind the request. It also keeps the buffer
  // non-empty when nothing is asked for.
  std::vector<UINT8> buffer(r.bytes + 1, 0xAB);
  void* data = r.nullBuffer ? nullptr : buffer.data();
  const UINT32 mediaId = io->Media->MediaId + r.mediaIdDelta;
  EXPECT_EQ(io->ReadBlocks(io, mediaId, lba, r.bytes, data), r.expected);
  // A null token makes the request a blocking one, so its result is the return value and can be
  // compared directly with that of ReadBlocks.
  EXPECT_EQ(io2->ReadBlocksEx(io2, mediaId, lba, nullptr, r.bytes, data), r.expected);
  EXPECT_EQ(buffer.back(), 0xAB);                                               // nothing written past the request
  if (r.expected == EFI_SUCCESS && r.bytes != 0) EXPECT_EQ(buffer.front(), 0);  // the partition's blocks read as zeros
}

// NothingAsked shows that a size of zero succeeds before the null buffer is looked at.
// PastTheLastBlock starts on a valid block and runs one too far, since 1024 bytes are two blocks
// of 512. StartBeyondTheMedia uses the highest LBA, where adding the block count would wrap round
// to 0 and look valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRequests,
    testing::Values(BlockRequest{"TwoBlocks", 0, 0, false, 1024, false, EFI_SUCCESS},
                    BlockRequest{"LastBlock", 0, 0, true, 512, false, EFI_SUCCESS},
                    BlockRequest{"NothingAsked", 0, 0, false, 0, true, EFI_SUCCESS},
                    BlockRequest{"OtherMedia", 1, 0, false, 512, false, EFI_MEDIA_CHANGED},
                    BlockRequest{"NoBuffer", 0, 0, false, 512, true, EFI_INVALID_PARAMETER},
                    BlockRequest{"PartOfABlock", 0, 0, false, 100, false, EFI_BAD_BUFFER_SIZE},
                    BlockRequest{"PastTheLastBlock", 0, 0, true, 1024, false, EFI_INVALID_PARAMETER},
                    BlockRequest{"StartBeyondTheMedia", 0, ~UINT64{0}, false, 512, false, EFI_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<BlockRequest>& info) { return std::string(info.param.name); });

TEST(Disks, WritesAreRefusedAndAnEventCompletesABlockIo2Request) {
  DeviceBoot b(DiskMachine());
  const Disk& ssd = *b.devices().Disks()[0];
  auto* io = b.Get<EFI_BLOCK_IO_PROTOCOL>(ssd.handle, EFI_BLOCK_IO_PROTOCOL_GUID);
  auto* io2 = b.Get<EFI_BLOCK_IO2_PROTOCOL>(ssd.handle, EFI_BLOCK_IO2_PROTOCOL_GUID);
  std::vector<UINT8> block(512);
  EXPECT_TRUE(io->Media->ReadOnly);
  // The ssd's media id is 0, so the write gets past the media check and is refused for being a
  // write.
  EXPECT_EQ(io->WriteBlocks(io, 0, 0, block.size(), block.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(io2->WriteBlocksEx(io2, 0, 0, nullptr, block.size(), block.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(io->FlushBlocks(io), EFI_SUCCESS);

  EFI_EVENT event = nullptr;
  // A plain event without a notification function; the test polls it with CheckEvent.
  ASSERT_EQ(b.bs()->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  // The status starts as EFI_NOT_READY so that the success seen afterwards must have been written
  // by the request.
  EFI_BLOCK_IO2_TOKEN token{event, EFI_NOT_READY};
  ASSERT_EQ(io2->ReadBlocksEx(io2, 0, 1, &token, block.size(), block.data()), EFI_SUCCESS);
  EXPECT_EQ(token.TransactionStatus, EFI_SUCCESS);
  // Nothing runs between the request and this check, so the read had finished and signalled before
  // ReadBlocksEx returned.
  EXPECT_EQ(b.bs()->CheckEvent(event), EFI_SUCCESS);  // signalled
  // LBA 1 holds the primary partition table header, whose first eight bytes are its signature.
  // This shows that the data arrived as well as the event.
  EXPECT_EQ(ReadUnaligned64(block.data()), EFI_PTAB_HEADER_ID);
  b.bs()->CloseEvent(event);

  // An interface that is no device's is refused, not followed.
  EFI_BLOCK_IO_PROTOCOL forged = *io;
  // The copy holds the same function pointers and the same media pointer as the real interface.
  // Only its address differs, so it is the address by which a device is recognised.
  EXPECT_EQ(io->ReadBlocks(&forged, 0, 0, block.size(), block.data()), EFI_INVALID_PARAMETER);
  EXPECT_NE(b.Log(log_category::kMisuse).find("BlockIo.ReadBlocks was called with an interface that is no device's"),
            std::string::npos);
}

// Each case spoils a valid machine in one respect. Build must throw std::invalid_argument with a
// text that points to the faulty part.
TEST(Disks, AMachineDescriptionTheDevicesCannotHoldIsRefusedByName) {
  struct Case {
    const char* name;
    void (*edit)(Machine&);
    const char* message;
  };
  // The limits come from the table format: 128 entries, so 129 partitions are too many, and 36
  // characters for a name, so 37 are too long.
  const Case cases[] = {
      {"block size", [](Machine& m) { m.disks[0].blockSize = 1000; }, "disk \"ssd\": a block size of 1000 bytes"},
      {"too many partitions", [](Machine& m) { m.disks[0].partitions.resize(129); }, "129 partitions"},
      {"long partition name", [](Machine& m) { m.disks[0].partitions[0].name = std::string(37, 'x'); },
       "longer than 36 characters"},
      {"small disk", [](Machine& m) { m.disks[0].blockCount = 1000; }, "leaves no room for the partitions"},
      {"two disks of one name", [](Machine& m) { m.disks[1].name = "ssd"; }, "two disks are named \"ssd\""},
      {"missing controller", [](Machine& m) { m.disks[0].controller = "nvme"; },
       "sits behind the PCI device \"nvme\", which the machine lacks"},
      {"two disks at one port",
       [](Machine& m) {
         // As a fixed disk the second one gets a Sata path like the ssd's. With both at port 0 the
         // two paths would be the same.
         m.disks[1].removable = false;
         m.disks[1].port = 0;
       },
       "where another device is already"},
      {"one partition GUID twice",
       [](Machine& m) {
         // The two partitions are on different disks: the GUID must be unique in the whole
         // machine, not just within one table.
         m.disks[0].partitions[0].uniqueGuid = m.disks[1].partitions[0].uniqueGuid = EFI_GLOBAL_VARIABLE;
       },
       "a partition GUID that another partition has too"},
      {"files without a file system", [](Machine& m) { m.disks[0].partitions[1].files.push_back(File("a", "b")); },
       "partition 2 has files but no file system"},
      {"files larger than the partition",
       [](Machine& m) {
         // Partition 2 becomes a copy of the first, so that it has a file system and is allowed to
         // hold files at all.
         m.disks[0].partitions[1] = m.disks[0].partitions[0];
         // The single byte is rounded up to one MiB, the 1048576 in the message, and the 2 MiB
         // file below does not fit into that.
         m.disks[0].partitions[1].sizeBytes = 1;
         // A GUID of its own keeps the copy from being refused for sharing one with partition 1
         // before its size is looked at.
         m.disks[0].partitions[1].uniqueGuid = EFI_GLOBAL_VARIABLE;
         m.disks[0].partitions[1].files[0].bytes.resize(2 << 20);
       },
       "more than its 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case, so that one edit cannot cause the refusal expected from the
    // next.
    Machine machine = DiskMachine();
    c.edit(machine);
    try {
      (void)BootBuilder(machine).Build();
      // Reached only if Build did not throw. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "built";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sim::test
