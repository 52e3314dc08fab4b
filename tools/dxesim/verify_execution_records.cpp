/*
 * Decodes the image execution information table into records and gives action codes their names.
 * ReadExecutionRecords cuts the table into pieces by InfoSize, and ReadRecord unpacks each piece
 * as name, device path and signature list, each part starting where the one before ended. The
 * first piece that does not fit ends the walk, and the records read before it are kept.
 */
#include "tools/dxesim/verify_execution_records.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/unaligned.h"
#include "uefi/device_path.h"
#include "uefi/image_execution_info.h"
#include "uefi/signature_list.h"

namespace dxesim {
namespace {

// Action codes by their value (the authentication result in the low three bits).
constexpr std::string_view kActionNames[] = {
    "EFI_IMAGE_EXECUTION_AUTH_UNTESTED",      "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED",
    "EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED",    "EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND",
    "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND",     "EFI_IMAGE_EXECUTION_POLICY_FAILED",
};
// ExecutionActionName uses the code as an index, so the table must have one name for each value
// from 0 to the highest.
static_assert(std::size(kActionNames) == EFI_IMAGE_EXECUTION_POLICY_FAILED + 1);

// A node starts with its type, subtype and a 16-bit length that counts these four bytes too.
constexpr size_t kNodeHeader = 4;

// The size of the device path at the start of `bytes`, end node included; 0 when it does not end within them.
size_t DevicePathBytes(std::span<const UINT8> bytes) {
  size_t offset = 0;
  while (bytes.size() - offset >= kNodeHeader) {
    const UINT8* node = bytes.data() + offset;
    const size_t length = ReadUnaligned16(node + 2);
    // A length below the header size could stall the walk, and one beyond the remaining bytes
    // would carry it out of the span.
    if (length < kNodeHeader || length > bytes.size() - offset) return 0;
    offset += length;
    // Both bytes are compared because an end node that only closes one instance has another
    // subtype, and the path goes on after it.
    if (node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return offset;
  }
  return 0;
}

// One record, `bytes` being exactly its InfoSize; none when its parts do not fit it.
std::optional<ExecutionRecord> ReadRecord(std::span<const UINT8> bytes) {
  ExecutionRecord record;
  // Relies on the caller having checked that the record holds at least an
  // EFI_IMAGE_EXECUTION_INFO.
  record.action = ReadUnaligned32(bytes.data());
  size_t offset = sizeof(EFI_IMAGE_EXECUTION_INFO);
  for (;; offset += 2) {
    // Stops a name without a terminator at the end of the record. With the 8-byte header, the name
    // "AB" takes 6 bytes with its terminator, so the device path starts at 14.
    if (bytes.size() - offset < 2) return std::nullopt;
    const char16_t c = ReadUnaligned16(bytes.data() + offset);
    if (c == 0) break;
    record.name += c;
  }
  offset += 2;
  const size_t pathBytes = DevicePathBytes(bytes.subspan(offset));
  if (pathBytes == 0) return std::nullopt;
  record.devicePath.assign(bytes.begin() + offset, bytes.begin() + offset + pathBytes);
  offset += pathBytes;
  const std::span<const UINT8> list = bytes.subspan(offset);
  if (list.size() < sizeof(EFI_SIGNATURE_LIST)) return record;  // no signature list
  EFI_GUID type;
  std::memcpy(&type, list.data(), sizeof type);
  record.signatureType = type;
  const size_t headerSize = ReadUnaligned32(list.data() + offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize));
  const size_t entrySize = ReadUnaligned32(list.data() + offsetof(EFI_SIGNATURE_LIST, SignatureSize));
  const size_t entry = sizeof(EFI_SIGNATURE_LIST) + headerSize;
  // Only the first entry is read, without its owner GUID. If it does not fit, the record still
  // keeps the signature type, with empty data.
  if (entrySize > sizeof(EFI_GUID) && entry <= list.size() && entrySize <= list.size() - entry)
    record.signatureData.assign(list.begin() + entry + sizeof(EFI_GUID), list.begin() + entry + entrySize);
  return record;
}

}  // namespace

std::vector<ExecutionRecord> ReadExecutionRecords(std::span<const UINT8> table) {
  std::vector<ExecutionRecord> records;
  if (table.size() < sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE)) return records;
  const UINT64 count = ReadUnaligned64(table.data());
  size_t offset = sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  // The loop is bounded by the remaining bytes as well as by the count, so a count that is too
  // high reads nothing beyond the table.
  for (UINT64 i = 0; i < count && table.size() - offset >= sizeof(EFI_IMAGE_EXECUTION_INFO); ++i) {
    const size_t infoSize = ReadUnaligned32(table.data() + offset + offsetof(EFI_IMAGE_EXECUTION_INFO, InfoSize));
    if (infoSize < sizeof(EFI_IMAGE_EXECUTION_INFO) || infoSize > table.size() - offset) break;  // not whole
    auto record = ReadRecord(table.subspan(offset, infoSize));
    if (!record) break;
    records.push_back(std::move(*record));
    offset += infoSize;
  }
  return records;
}

std::string ExecutionActionName(UINT32 action) {
  // The initialized flag is masked off to find the name and added back as a suffix. An unknown
  // code is printed in hex with the flag still in it.
  const UINT32 result = action & ~EFI_IMAGE_EXECUTION_INITIALIZED;
  if (result >= std::size(kActionNames)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", action);
    return hex;
  }
  std::string name(kActionNames[result]);
  if ((action & EFI_IMAGE_EXECUTION_INITIALIZED) != 0) name += " | EFI_IMAGE_EXECUTION_INITIALIZED";
  return name;
}

}  // namespace dxesim
