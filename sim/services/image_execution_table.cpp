/*
 * Parses the packed bytes of the table into records that own their data, so the result does not
 * depend on the table's memory afterwards. Each record is cut out by its own size field, then read
 * in order: name, device path, optional signature list. Each part starts where the one before it
 * ended, so the order cannot change.
 */
#include "sim/services/image_execution_table.h"

#include <cstdio>
#include <cstring>

#include "uefi/image_execution_info.h"
#include "uefi/signature_list.h"

namespace sim {
namespace {

// Copies the bytes because records follow each other without alignment. It checks no bounds: the
// caller must know that four bytes exist at the offset.
UINT32 Read32(std::span<const UINT8> bytes, size_t offset) {
  UINT32 value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Bytes of the device path that starts `bytes`, its end node included; 0 when it has none
// within them or a node shorter than its header.
size_t DevicePathBytes(std::span<const UINT8> bytes) {
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const size_t length = bytes[at + 2] | size_t{bytes[at + 3]} << 8;
    // A length below 4 would stall or misalign the walk. For a 6-byte node followed by the end
    // node 7F FF 04 00, the walk goes from 0 to 6 to 10 and returns 10.
    if (length < 4 || length > bytes.size() - at) return 0;
    at += length;
    if (bytes[at - length] == 0x7F && bytes[at - length + 1] == 0xFF) return at;
  }
  return 0;
}

// The record's optional signature list: its type and its first entry's data, when they fit.
void ReadSignature(std::span<const UINT8> list, ImageExecutionRecord& record) {
  if (list.size() < sizeof(EFI_SIGNATURE_LIST)) return;
  EFI_GUID type;
  std::memcpy(&type, list.data(), sizeof type);
  record.signatureType = type;
  // Held in 64 bits so that the sums below cannot wrap. With sizes 76, 0 and 48, the entry starts
  // at 28 and ends at 76, and its 32 data bytes follow the owner GUID. If the sizes do not fit,
  // the type set above stays and the data is left empty.
  const UINT64 listSize = Read32(list, 16), headerSize = Read32(list, 20), entrySize = Read32(list, 24);
  const UINT64 entry = sizeof(EFI_SIGNATURE_LIST) + headerSize;
  if (listSize > list.size() || entrySize < sizeof(EFI_GUID) || entry + entrySize > listSize) return;
  const auto data = list.subspan(entry + sizeof(EFI_GUID), entrySize - sizeof(EFI_GUID));
  record.signatureData.assign(data.begin(), data.end());
}

}  // namespace

std::vector<ImageExecutionRecord> ReadImageExecutionTable(std::span<const UINT8> table) {
  std::vector<ImageExecutionRecord> records;
  if (table.size() < sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE)) return records;
  UINT64 count;
  std::memcpy(&count, table.data(), sizeof count);
  size_t at = sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  // The stored count is only an upper limit; the bytes left can end the loop sooner. The offset
  // never passes the table's end, so the subtraction cannot wrap.
  for (UINT64 i = 0; i < count && table.size() - at >= sizeof(EFI_IMAGE_EXECUTION_INFO); ++i) {
    const UINT32 infoSize = Read32(table, at + 4);
    if (infoSize < sizeof(EFI_IMAGE_EXECUTION_INFO) || infoSize > table.size() - at) break;
    const auto body = table.subspan(at + sizeof(EFI_IMAGE_EXECUTION_INFO), infoSize - sizeof(EFI_IMAGE_EXECUTION_INFO));
    ImageExecutionRecord record;
    record.action = Read32(table, at);
    size_t name = 0;
    for (;; name += 2) {
      if (name + 2 > body.size()) return records;  // no terminator within the record
      const char16_t c = static_cast<char16_t>(body[name] | body[name + 1] << 8);
      if (c == 0) break;
      record.name += c;
    }
    const auto rest = body.subspan(name + 2);
    const size_t path = DevicePathBytes(rest);
    if (path == 0) break;
    record.devicePath.assign(rest.begin(), rest.begin() + path);
    ReadSignature(rest.subspan(path), record);
    records.push_back(std::move(record));
    // Steps by the declared size, not by what was parsed, so extra bytes at a record's end are
    // skipped.
    at += infoSize;
  }
  return records;
}

std::string ImageExecutionActionName(UINT32 action) {
  static constexpr const char* kResults[] = {
      "EFI_IMAGE_EXECUTION_AUTH_UNTESTED",   "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED",
      "EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED", "EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND",
      "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND",  "EFI_IMAGE_EXECUTION_POLICY_FAILED"};
  const UINT32 result = action & EFI_IMAGE_EXECUTION_AUTHENTICATION;
  const UINT32 other = action & ~(EFI_IMAGE_EXECUTION_AUTHENTICATION | EFI_IMAGE_EXECUTION_INITIALIZED);
  // A result beyond the named ones, or any bit outside the two masks, turns the whole action into
  // hex, so that no bit is silently lost.
  if (result >= std::size(kResults) || other != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", action);
    return hex;
  }
  std::string name = kResults[result];
  if (action & EFI_IMAGE_EXECUTION_INITIALIZED) name += " | EFI_IMAGE_EXECUTION_INITIALIZED";
  return name;
}

}  // namespace sim
