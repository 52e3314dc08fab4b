/*
 * Turns each status code report into a StatusCodeRecord and a log line. The protocol's function
 * finds the recorder of the active boot and hands the report to Report, which copies what the
 * pointers refer to, so that a record does not depend on the caller's memory.
 */
#include "sim/pi_services/status_code_recorder.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/services/guid_names.h"

namespace sim {
namespace {

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   const EFI_GUID* callerId, EFI_STATUS_CODE_DATA* data) {
  StatusCodeRecorder* recorder = ActiveBoot().statusCodes;
  // A boot without a recorder refuses the report.
  if (recorder == nullptr) return EFI_UNSUPPORTED;
  return recorder->Report(type, value, instance, callerId, data);
}

}  // namespace

StatusCodeRecorder::StatusCodeRecorder(BootLog* log) : log_(log), protocol_{&ReportStatusCode} {}

EFI_STATUS StatusCodeRecorder::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                      const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data) {
  StatusCodeRecord record;
  record.type = type;
  record.value = value;
  record.instance = instance;
  if (callerId != nullptr) {
    record.hasCallerId = true;
    record.callerId = *callerId;
  }
  EFI_STATUS status = EFI_SUCCESS;
  if (data != nullptr) {
    const size_t total = size_t{data->HeaderSize} + data->Size;
    if (data->HeaderSize < sizeof(EFI_STATUS_CODE_DATA)) {
      status = EFI_INVALID_PARAMETER;
    } else {
      const auto* bytes = reinterpret_cast<const UINT8*>(data);
      // Copies header and payload together: a HeaderSize of 20 with a Size of 4 gives 24 bytes. A
      // larger header is kept whole.
      record.data.assign(bytes, bytes + total);
    }
  }

  if (log_ != nullptr) {
    // The longest text has 52 characters, with ten digits for the instance.
    char text[96];
    std::snprintf(text, sizeof text, "type 0x%08X value 0x%08X instance %u", type, value, instance);
    std::string line = text;
    if (record.hasCallerId) line += " caller " + GuidToString(record.callerId);
    if (data != nullptr)
      line += EFI_ERROR(status) ? std::string(" malformed data record") : " data " + GuidToString(data->Type) + " " +
                                                                               std::to_string(data->Size) + " bytes";
    log_->Add(log_category::kStatusCode, std::move(line));
  }
  // Comes last because the move empties the record the log line reads from.
  records_.push_back(std::move(record));
  return status;
}

}  // namespace sim
