/*
 * Takes the update request left in a UEFI variable, decodes it, logs the outcome and deletes the
 * variable. Run reads the variable and passes the bytes to Decode, which refuses a wrong size and
 * otherwise copies the fields from fixed offsets. The request owns its strings, so it outlives
 * both the buffer and the variable.
 */
#include "sim/capsule/flash_update_agent.h"

#include <cstring>
#include <vector>

#include "sim/outside/device_path_text.h"
#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_services.h"
#include "sim/services/log_record.h"
#include "sim/services/status_name.h"
#include "uefi/device_path.h"
#include "uefi/guids.h"

namespace sim {
namespace {

constexpr size_t kNodeBytes = 42;
constexpr size_t kPathOffset = 42;
constexpr size_t kPathBytes = 514;
// The fields leave no gaps: 42 + 514 = 556, and the 4-byte size brings the total to kRecordBytes,
// 560. Change them together.
constexpr size_t kSizeOffset = 556;
constexpr CHAR16 kName[] = u"FlashUpdateImageName";

}  // namespace

std::optional<FlashUpdateRequest> FlashUpdateAgent::Decode(const UINT8* record, size_t size) {
  if (record == nullptr || size != kRecordBytes) return std::nullopt;
  FlashUpdateRequest request;
  // The node as a path of its own; a node that is not the 42-byte hard-drive node shows as
  // what it is, or as nothing when its length does not fit.
  std::vector<UINT8> node(record, record + kNodeBytes);
  const size_t length = node[2] | (node[3] << 8);
  if (length >= 4 && length <= kNodeBytes) {
    node.resize(length);
    node.insert(node.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    request.partition = DevicePathText(node).value_or("");
  }
  // Read at its fixed offset whatever the node's length says, so the number is filled in even when
  // partition stays empty.
  std::memcpy(&request.partitionNumber, record + 4, sizeof request.partitionNumber);
  std::u16string path;
  // The bound stops an unterminated path at 257 characters, before the size field.
  for (size_t at = kPathOffset; at + 1 < kPathOffset + kPathBytes; at += 2) {
    const CHAR16 c = static_cast<CHAR16>(record[at] | (record[at + 1] << 8));
    if (c == 0) break;
    path.push_back(c);
  }
  request.file = Utf16ToPrintable(path);
  std::memcpy(&request.size, record + kSizeOffset, sizeof request.size);
  return request;
}

std::optional<FlashUpdateRequest> FlashUpdateAgent::Run(VariableServices& variables, BootLog* log) {
  // One spare byte lets a 561-byte variable be read and then refused by its size instead of
  // passing for a full record.
  UINT8 record[kRecordBytes + 1] = {};
  UINTN size = sizeof record;
  UINT32 attributes = 0;
  const EFI_STATUS read = variables.GetVariable(kName, &FlashUpdateVendorGuid, &attributes, &size, record);
  if (read == EFI_NOT_FOUND) return std::nullopt;
  std::optional<FlashUpdateRequest> request = read == EFI_SUCCESS ? Decode(record, size) : std::nullopt;
  AddRecord(log, log_category::kCapsulePlatform, [&] {
    if (!request)
      return LogLine{"flash-update agent: FlashUpdateImageName is malformed (" +
                         (read == EFI_SUCCESS ? std::to_string(size) + " bytes" : StatusName(read)) + "): dropped",
                     {}};
    return LogLine{"flash-update agent: update from " + request->file + " (" + std::to_string(request->size) +
                       " bytes) on partition " + std::to_string(request->partitionNumber) + " " + request->partition,
                   {{"partition", request->partition},
                    {"partitionNumber", UINT64{request->partitionNumber}},
                    {"file", request->file},
                    {"size", UINT64{request->size}}}};
  });
  // A zero size deletes the variable. This also runs after a failed read, and a failed deletion is
  // logged without losing the request.
  const EFI_STATUS deleted = variables.SetVariable(kName, &FlashUpdateVendorGuid, 0, 0, nullptr);
  if (EFI_ERROR(deleted))
    AddRecord(log, log_category::kCapsulePlatform,
              [&] { return "flash-update agent: FlashUpdateImageName could not be deleted: " + StatusName(deleted); });
  return request;
}

}  // namespace sim
