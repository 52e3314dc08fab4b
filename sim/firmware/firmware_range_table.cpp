#include "sim/firmware/firmware_range_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/unaligned.h"
#include "sim/services/guid_names.h"

namespace sim {
namespace {

// The header words after the GUID HOB header, and a record's body, as byte offsets.
constexpr size_t kRecordSizeWord = 4;
constexpr size_t kStrideWord = 8;
constexpr size_t kHeaderWords = 16;
constexpr size_t kRecordPrefix = 8;  // the bytes before each record's body
constexpr size_t kBodyName = 0;
constexpr size_t kBodyBase = 16;
constexpr size_t kBodySize = 28;
constexpr size_t kBodyAttributes = 36;
constexpr size_t kBodyLength = 40;
// The most data a GUID HOB holds: a 16-bit HobLength, 8-byte aligned, less the GUID HOB header.
constexpr UINT64 kMaxData = 0xFFF8 - 24;

}  // namespace

std::vector<UINT8> FirmwareRangeTableData(const FirmwareRangeTableHobSpec& table, const VolumeLocator& extentOf) {
  const UINT64 total = kHeaderWords + UINT64{table.records.size()} * table.stride;
  if (total > kMaxData)
    throw std::invalid_argument("the firmware range table's " + std::to_string(total) +
                                " bytes do not fit a HOB (at most " + std::to_string(kMaxData) + ")");
  std::vector<UINT8> data(total, 0);
  WriteUnaligned32(data.data() + kRecordSizeWord, table.recordSize);
  WriteUnaligned32(data.data() + kStrideWord, table.stride);
  // A body is cut to the record size and to what the stride leaves after the prefix.
  const size_t room = table.stride > kRecordPrefix ? table.stride - kRecordPrefix : 0;
  const size_t bodyBytes = std::min({size_t{table.recordSize}, room, kBodyLength});

  for (size_t k = 0; k < table.records.size(); ++k) {
    const FirmwareRangeRecordSpec& record = table.records[k];
    EFI_GUID name = record.name;
    UINT64 base = record.baseAddress;
    UINT32 size = record.size;
    if (record.volume) {
      const std::optional<VolumeExtent> extent = extentOf(record.volume->name);
      if (!extent)
        throw std::invalid_argument("firmware range record " + std::to_string(k) + " names the firmware volume " +
                                    GuidToString(record.volume->name) + ", which the machine does not have");
      if (extent->length > 0xFFFFFFFF)
        throw std::invalid_argument("firmware range record " + std::to_string(k) + ": the volume's " +
                                    std::to_string(extent->length) + " bytes do not fit its 32-bit size");
      name = record.volume->name;
      base = extent->address;
      size = static_cast<UINT32>(extent->length);
    }
    UINT8 body[kBodyLength] = {};
    std::memcpy(body + kBodyName, &name, sizeof name);
    WriteUnaligned64(body + kBodyBase, base);
    WriteUnaligned32(body + kBodySize, size);
    WriteUnaligned32(body + kBodyAttributes, record.attributes);
    if (bodyBytes != 0) std::memcpy(data.data() + kHeaderWords + k * table.stride + kRecordPrefix, body, bodyBytes);
  }
  return data;
}

}  // namespace sim
