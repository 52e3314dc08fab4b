// Formatted print: a printf-like engine writing 8-bit or 16-bit characters into a bounded
// buffer, or only counting them. Hex digits are upper case; %g, %t and %r print GUIDs, times
// and EFI_STATUS values. The engine has no state and allocates nothing.
//
// Arguments follow the EFIAPI variable-argument convention: one 8-byte slot per argument.
// Integers without 'l' are the low 32 bits of their slot, sign-extended; 'l' integers,
// pointers and '*' widths the whole slot; %c the low 16 bits.
#pragma once
#include "uefi/base_types.h"

// Caller flags; every other bit is ignored.
inline constexpr UINTN FmtWideOutput = 0x40;   // output characters are 16-bit, low byte first
inline constexpr UINTN FmtWideFormat = 0x100;  // the format string is 16-bit
inline constexpr UINTN FmtCountOnly = 0x2000;  // write nothing; return the output's length

// Largest buffer size (in characters) and format length the engine accepts.
inline constexpr UINTN FORMAT_LIMIT = 1000000;

// Formats into Buffer, which holds BufferSize characters including the terminator. Returns
// the characters written before the terminator, or in count-only mode the length of the full
// output (Buffer may then be null). 0 when refused: no buffer or size 0 outside count-only
// mode, a null format, a size or format length above FORMAT_LIMIT.
UINTN FormatToBuffer(void* Buffer, UINTN BufferSize, UINTN Flags, const void* Format, VA_LIST Arguments);

// Writes Character Count times, BytesPerChar (1 or 2) bytes each, stopping at End; returns
// the new write position. A Count of 0 or less writes nothing.
UINT8* FillChars(UINT8* Position, const UINT8* End, INTN Count, CHAR16 Character, UINTN BytesPerChar);

// 16-bit format into a 16-bit buffer of BufferSize bytes.
UINTN EFIAPI FormatUnicode(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...);

// 8-bit format into a 16-bit buffer of BufferSize bytes.
UINTN EFIAPI FormatAsciiToUnicode(CHAR16* Buffer, UINTN BufferSize, const CHAR8* Format, ...);

// FormatToBuffer with the arguments given in place; BufferSize in characters.
UINTN EFIAPI FormatWithFlags(void* Buffer, UINTN BufferSize, UINTN Flags, const void* Format, ...);
