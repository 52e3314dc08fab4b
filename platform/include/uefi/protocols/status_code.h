// EFI_STATUS_CODE_PROTOCOL (PI 1.8, volume 2, section 14.2; codes in volume 3, chapter 6).
#pragma once
#include "uefi/base_types.h"

// Declares the interface for reporting progress, errors and debug events. ReportStatusCode takes a
// type (class plus severity), a value (what happened and where) and optional extra data.
inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// Type: code class and severity.
constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
// The class is a number in the low byte: 3 is not progress plus error, so compare the whole byte.
constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
// Severities are also compared whole, since this one contains the EFI_ERROR_MAJOR bit. An
// unrecovered error is reported as 0x90000002.
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNCONTAINED = 0xA0000000;

// Value: software class, DXE boot-service driver, illegal software state.
constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = 0x03050000;
// Combined with the driver class above by OR: 0x03050007.
constexpr EFI_STATUS_CODE_VALUE EFI_SW_EC_ILLEGAL_SOFTWARE_STATE = 0x00000007;

struct EFI_STATUS_CODE_DATA {
  // Size of this header, 20; Size counts only the data after it.
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

using EFI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, const EFI_GUID* CallerId,
                                                   EFI_STATUS_CODE_DATA* Data);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
