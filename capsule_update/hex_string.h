// Hexadecimal text to numbers, for the report names the driver reads back.
#pragma once
#include "uefi/base_types.h"

// Parses String as hexadecimal into *Result: leading blanks and tabs, then zeros, are skipped,
// an X is skipped only right behind a skipped 0 (otherwise the result is 0), and the first
// character that is no hex digit ends the number. EFI_INVALID_PARAMETER for a null argument or
// a string over 1,000,000 characters; EFI_UNSUPPORTED, with all ones, when the value overflows.
EFI_STATUS ParseHexString(const CHAR16* String, UINT64* Result);

// The value 0 to 15 of a character that is a hexadecimal digit.
UINTN HexDigitValue(CHAR16 Character);
