// The platform's status code protocol: every report is recorded (and logged as "status-code").
// The protocol's thunk reaches the recorder through the active boot.
#pragma once
#include <span>
#include <vector>

#include "uefi/protocols/status_code.h"
#include "uefi/status.h"

namespace sim {

class BootLog;

struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE type = 0;
  EFI_STATUS_CODE_VALUE value = 0;
  UINT32 instance = 0;
  bool hasCallerId = false;
  EFI_GUID callerId{};
  // The extended data record as passed: header (HeaderSize) plus Size bytes; empty without one.
  std::vector<UINT8> data;
};

class StatusCodeRecorder {
 public:
  explicit StatusCodeRecorder(BootLog* log = nullptr);
  StatusCodeRecorder(const StatusCodeRecorder&) = delete;
  StatusCodeRecorder& operator=(const StatusCodeRecorder&) = delete;

  // Install this under EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID.
  EFI_STATUS_CODE_PROTOCOL* Interface() { return &protocol_; }
  // A data record whose HeaderSize is below the header's own size is refused with
  // EFI_INVALID_PARAMETER; the report is still recorded, without data.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                    const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data);
  std::span<const StatusCodeRecord> Records() const { return records_; }

 private:
  BootLog* log_;
  EFI_STATUS_CODE_PROTOCOL protocol_;
  std::vector<StatusCodeRecord> records_;
};

}  // namespace sim
