// The HOBs that say where the machine's volumes lie: FV2 and FV3 HOBs naming a volume, and the
// firmware range table, read from the HOB list a boot publishes as a driver reads them.
#include <cstring>
#include <stdexcept>

#include "platform/unaligned.h"
#include "sim/core/boot_builder.h"
#include "sim/firmware/firmware_range_table.h"
#include "sim/firmware/firmware_volumes.h"
#include "tests/sim/image/probe_fixture.h"
#include "uefi/guids.h"
#include "uefi/hob.h"

namespace sim::test {
namespace {

constexpr EFI_GUID kOther = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x40}};
constexpr EFI_GUID kFile = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x41}};

// The HOBs of a published list, each as its bytes.
std::vector<std::span<const UINT8>> Hobs(const void* list) {
  std::vector<std::span<const UINT8>> hobs;
  const auto* p = static_cast<const UINT8*>(list);
  for (;;) {
    const UINT16 type = ReadUnaligned16(p), length = ReadUnaligned16(p + 2);
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) return hobs;
    hobs.emplace_back(p, length);
    p += length;
  }
}

std::span<const UINT8> FirstOfType(const void* list, UINT16 type) {
  for (auto hob : Hobs(list))
    if (ReadUnaligned16(hob.data()) == type) return hob;
  return {};
}

Machine TwoVolumes() {
  Machine machine = ProbeMachine("publish");
  AddFirmwareVolume(machine, kOther, "other").length = 4 * 0x1000;
  return machine;
}

TEST(VolumeHobs, AnFvHobNamingAVolumeGetsItsAddressAndLength) {
  Machine machine = TwoVolumes();
  Fv2HobSpec fv2;
  fv2.volume = FirmwareVolumeRef{kOther};
  fv2.fvName = kTestVolume;
  fv2.fileName = kFile;
  Fv3HobSpec fv3;
  fv3.volume = FirmwareVolumeRef{kOther};
  fv3.length = 0x1234;  // given: kept, so that a HOB can disagree with the volume
  fv3.extractedFv = true;
  fv3.fvName = kTestVolume;
  machine.hobs.push_back({fv2});
  machine.hobs.push_back({fv3});
  AssembledBoot boot = BootBuilder(machine).Build();
  const VolumeExtent extent = *boot.GetBoot().firmwareVolumes->ExtentOf(kOther);
  EXPECT_EQ(extent.length, 4u * 0x1000);

  const auto two = FirstOfType(boot.HobList(), EFI_HOB_TYPE_FV2);
  ASSERT_EQ(two.size(), sizeof(EFI_HOB_FIRMWARE_VOLUME2));
  EXPECT_EQ(ReadUnaligned64(two.data() + 8), extent.address);
  EXPECT_EQ(ReadUnaligned64(two.data() + 16), extent.length);
  EFI_GUID name;
  std::memcpy(&name, two.data() + 24, sizeof name);
  EXPECT_TRUE(GuidEquals(name, kTestVolume));
  const auto three = FirstOfType(boot.HobList(), EFI_HOB_TYPE_FV3);
  ASSERT_EQ(three.size(), sizeof(EFI_HOB_FIRMWARE_VOLUME3));
  EXPECT_EQ(ReadUnaligned64(three.data() + 8), extent.address);
  EXPECT_EQ(ReadUnaligned64(three.data() + 16), 0x1234u);
  EXPECT_EQ(three[28], TRUE);
  // The header at that address says the same length as the volume.
  EXPECT_EQ(ReadUnaligned64(reinterpret_cast<const UINT8*>(extent.address) + 32), extent.length);
}

TEST(VolumeHobs, AHobNamingAVolumeTheMachineLacksIsRefused) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    Machine machine = ProbeMachine("publish");
    const FirmwareVolumeRef missing{kOther};
    if (kind == 0) {
      Fv2HobSpec hob;
      hob.volume = missing;
      machine.hobs.push_back({hob});
    } else if (kind == 1) {
      Fv3HobSpec hob;
      hob.volume = missing;
      machine.hobs.push_back({hob});
    } else {
      FirmwareRangeTableHobSpec table;
      table.records.push_back({.volume = missing});
      machine.hobs.push_back({table});
    }
    EXPECT_THROW((void)BootBuilder(machine).Build(), std::invalid_argument);
  }
}

// The table as a driver reads it: record size and stride at 28 and 32, n = (HobLength - 40) /
// stride records, each body 8 bytes into its stride.
struct Record {
  EFI_GUID name;
  UINT64 base;
  UINT32 size;
  UINT32 attributes;
};
std::vector<Record> ReadRangeTable(std::span<const UINT8> hob, UINT32 recordSize) {
  EXPECT_EQ(ReadUnaligned16(hob.data()), EFI_HOB_TYPE_GUID_EXTENSION);
  EFI_GUID name;
  std::memcpy(&name, hob.data() + 8, sizeof name);
  EXPECT_TRUE(GuidEquals(name, FirmwareRangeTableGuid));
  EXPECT_EQ(ReadUnaligned32(hob.data() + 28), recordSize);
  const UINT32 stride = ReadUnaligned32(hob.data() + 32);
  std::vector<Record> records;
  for (size_t k = 0; k < (hob.size() - 40) / stride; ++k) {
    const UINT8* body = hob.data() + 40 + k * stride + 8;
    Record r{};
    std::memcpy(&r.name, body, sizeof r.name);
    r.base = ReadUnaligned64(body + 16);
    r.size = ReadUnaligned32(body + 28);
    r.attributes = ReadUnaligned32(body + 36);
    records.push_back(r);
  }
  return records;
}

TEST(FirmwareRangeTable, LaysOutItsHeaderAndRecordsAsAGuidHob) {
  Machine machine = TwoVolumes();
  FirmwareRangeTableHobSpec table;
  table.stride = 56;  // 8 more than the record needs
  table.records.push_back({.volume = FirmwareVolumeRef{kTestVolume}, .attributes = kFirmwareRangeSigned});
  table.records.push_back({.name = kOther, .baseAddress = 0xFF800000, .size = 0x10000, .attributes = 0x1});
  machine.hobs.push_back({table});
  AssembledBoot boot = BootBuilder(machine).Build();

  const auto hob = FirstOfType(boot.HobList(), EFI_HOB_TYPE_GUID_EXTENSION);
  const std::vector<Record> records = ReadRangeTable(hob, 40);
  ASSERT_EQ(records.size(), 2u);
  const VolumeExtent extent = *boot.GetBoot().firmwareVolumes->ExtentOf(kTestVolume);
  EXPECT_TRUE(GuidEquals(records[0].name, kTestVolume));
  EXPECT_EQ(records[0].base, extent.address);
  EXPECT_EQ(records[0].size, extent.length);
  EXPECT_EQ(records[0].attributes, kFirmwareRangeSigned);
  EXPECT_TRUE(GuidEquals(records[1].name, kOther));
  EXPECT_EQ(records[1].base, 0xFF800000u);
  EXPECT_EQ(records[1].size, 0x10000u);
  EXPECT_EQ(records[1].attributes, 0x1u);
}

// Malformed tables are described as they are: a short record size cuts each body, a short
// stride cuts it to what the stride holds, and nothing is written past the table.
TEST(FirmwareRangeTable, CutsBodiesToTheRecordSizeAndTheStride) {
  struct Case {
    UINT32 recordSize, stride;
    size_t bodyBytes;
  };
  const Case cases[] = {{40, 48, 40}, {20, 48, 20}, {40, 30, 22}, {64, 72, 40}, {40, 4, 0}};
  const VolumeLocator none = [](const EFI_GUID&) { return std::optional<VolumeExtent>(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recordSize) + "/" + std::to_string(c.stride));
    FirmwareRangeTableHobSpec table;
    table.recordSize = c.recordSize;
    table.stride = c.stride;
    const FirmwareRangeRecordSpec record{
        .name = kOther, .baseAddress = ~UINT64{0}, .size = ~UINT32{0}, .attributes = ~UINT32{0}};
    table.records = {record, record};
    const std::vector<UINT8> data = FirmwareRangeTableData(table, none);
    ASSERT_EQ(data.size(), 16 + 2 * size_t{c.stride});
    EXPECT_EQ(ReadUnaligned32(data.data() + 4), c.recordSize);
    EXPECT_EQ(ReadUnaligned32(data.data() + 8), c.stride);
    // The last record's body: its written bytes, then zeros up to the table's end.
    const size_t at = 16 + c.stride + 8;
    size_t written = 0;
    for (size_t i = at; i < data.size(); ++i)
      if (data[i] != 0) written = i - at + 1;
    EXPECT_EQ(written, c.bodyBytes);
  }
  FirmwareRangeTableHobSpec huge;
  huge.stride = 0x10000;
  huge.records.resize(2);
  EXPECT_THROW((void)FirmwareRangeTableData(huge, none), std::invalid_argument);
}

}  // namespace
}  // namespace sim::test
