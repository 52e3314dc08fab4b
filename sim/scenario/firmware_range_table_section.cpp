// [[hob]] type = "firmware-range-table" and its [[hob.record]]s: the areas of flash the earlier
// phase vouches for, each naming a volume of the scenario (placed where the boot lays it out)
// or giving its name, base and size. The record size and stride may describe a malformed table.
#include <limits>

#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/volume_reference.h"

namespace sim::scenario {
namespace {

// What a GUID HOB holds: a 16-bit HobLength, 8-byte aligned, less the GUID HOB header.
constexpr UINT64 kMaxTableBytes = 0xFFF8 - 24;
constexpr UINT64 kHeaderBytes = 16;  // the four words after the GUID HOB header

FirmwareRangeRecordSpec ReadRecord(const TableReader& table, std::span<const FirmwareVolumeSpec> volumes) {
  FirmwareRangeRecordSpec record;
  record.volume = ReadVolumeRef(table, "volume", volumes);
  if (record.volume) {
    for (std::string_view key : {"guid", "base-address", "size"})
      if (table.Has(key))
        table.Fail(key, "a record naming a volume takes its name, base and size from it: give \"volume\" or \"" +
                            std::string(key) + "\", not both");
  } else {
    if (!table.Has("guid")) table.FailTable("missing key \"volume\" or \"guid\"");
    record.name = table.RequiredGuid("guid");
    record.baseAddress = table.RequiredUnsigned("base-address", std::numeric_limits<UINT64>::max());
    record.size = static_cast<UINT32>(table.RequiredUnsigned("size", 0xFFFFFFFF));
  }
  if (table.Has("attributes") && table.Has("signed")) table.FailTable("give \"attributes\" or \"signed\", not both");
  record.attributes = static_cast<UINT32>(table.Unsigned("attributes", 0xFFFFFFFF).value_or(0));
  if (table.Bool("signed").value_or(false)) record.attributes = kFirmwareRangeSigned;
  return record;
}

}  // namespace

FirmwareRangeTableHobSpec ReadFirmwareRangeTable(const TableReader& table,
                                                 std::span<const FirmwareVolumeSpec> volumes) {
  FirmwareRangeTableHobSpec hob;
  hob.recordSize = static_cast<UINT32>(table.Unsigned("record-size", 0xFFFFFFFF).value_or(hob.recordSize));
  hob.stride = static_cast<UINT32>(table.Unsigned("stride", 0xFFFFFFFF).value_or(hob.stride));
  for (const TableReader& record : table.Elements("record", kFirmwareRangeRecordTable))
    hob.records.push_back(ReadRecord(record, volumes));
  const UINT64 bytes = kHeaderBytes + UINT64{hob.records.size()} * hob.stride;
  if (bytes > kMaxTableBytes)
    table.FailTable("the table's " + std::to_string(bytes) + " bytes do not fit a HOB (at most " +
                    std::to_string(kMaxTableBytes) + ")");
  return hob;
}

}  // namespace sim::scenario
