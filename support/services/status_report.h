// The one status code the image-security driver reports before it stops the platform.
#pragma once
#include "uefi/base_types.h"

// Caller id of the report.
inline constexpr EFI_GUID ImageSecurityCallerId = {0xF80697E9, 0x7FD6, 0x4665, {0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC}};

// Reports an unrecovered error, DXE boot-service driver, illegal software state, through the
// status code protocol (located once); its status, or EFI_UNSUPPORTED when the protocol
// cannot be had.
// Carried by ImageSecurityDriver.
EFI_STATUS ReportImageSecurityError();
