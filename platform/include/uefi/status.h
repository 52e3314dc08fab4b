// EFI_STATUS codes (UEFI 2.11, appendix D). Error codes 29 and 30 are not assigned.
#pragma once
#include "uefi/base_types.h"

// The highest bit of the 64-bit status separates errors from the rest; success and warnings leave
// it clear.
constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
// Puts the error bit onto a small code: EfiErrorCode(14) is 0x800000000000000E. Being constexpr,
// it lets the constants below serve as case labels and in static assertions.
constexpr EFI_STATUS EfiErrorCode(UINTN code) { return EFI_ERROR_BIT | code; }
// Looks at the top bit alone, so a warning does not count as an error:
// EFI_ERROR(EFI_WARN_STALE_DATA) is false. A caller for whom a warning matters has to compare with
// EFI_SUCCESS instead.
constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & EFI_ERROR_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EfiErrorCode(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiErrorCode(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EfiErrorCode(17);
constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EfiErrorCode(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = EfiErrorCode(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = EfiErrorCode(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiErrorCode(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiErrorCode(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);
constexpr EFI_STATUS EFI_CRC_ERROR = EfiErrorCode(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = EfiErrorCode(28);
constexpr EFI_STATUS EFI_END_OF_FILE = EfiErrorCode(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiErrorCode(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiErrorCode(33);
constexpr EFI_STATUS EFI_IP_ADDRESS_CONFLICT = EfiErrorCode(34);
constexpr EFI_STATUS EFI_HTTP_ERROR = EfiErrorCode(35);

// Warnings are numbered apart from the errors and reuse the same small numbers: 1 is this warning,
// while 1 with the error bit is EFI_LOAD_ERROR. Status values must therefore be compared whole,
// never by their low bits.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;
constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM = 6;
constexpr EFI_STATUS EFI_WARN_RESET_REQUIRED = 7;
