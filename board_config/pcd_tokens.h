// The platform configuration database tokens this driver reads and writes, each number written
// once. Widths are those of the PcdService operation used on the token.
#pragma once
#include "uefi/base_types.h"

// Board identity and the board facts published at PCI enumeration complete.
inline constexpr UINTN kPcdBoardId = 10;                // 16-bit, read: selects override tables
inline constexpr UINTN kPcdPlatformPointer = 1;         // pointer, read: copied into kPcdPlatformPointerCopy
inline constexpr UINTN kPcdPlatformPointerCopy = 402;   // 64-bit, written
inline constexpr UINTN kPcdReportBoardIdAddress = 423;  // 64-bit, written: address of ReportBoardId
inline constexpr UINTN kPcdFirstNvmeRootPort = 442;     // 8-bit, written: root port numbered from 1, 0 none
inline constexpr UINTN kPcdSecondNvmeRootPort = 457;    // 8-bit, written by board type 3 only
inline constexpr UINTN kPcdSlotCardPresent = 444;       // boolean, written: the slot-presence probe
inline constexpr UINTN kPcdReadyToBootMode = 198;       // 8-bit, read: 2, 3 or 4 enable the ready-to-boot check
inline constexpr UINTN kPcdReadyToBootFlag = 453;       // boolean, set by the ready-to-boot check, never cleared

// The board record list: its storage's address (64-bit) and its record count (32-bit).
inline constexpr UINTN kPcdBoardRecords = 459;
inline constexpr UINTN kPcdBoardRecordCount = 406;

// The published override records of each Setup variable: array address and record count, both
// set with the 64-bit operation.
inline constexpr UINTN kPcdSetupOverrides = 431;
inline constexpr UINTN kPcdSetupOverrideCount = 441;
inline constexpr UINTN kPcdSaSetupOverrides = 405;
inline constexpr UINTN kPcdSaSetupOverrideCount = 419;
inline constexpr UINTN kPcdCpuSetupOverrides = 432;
inline constexpr UINTN kPcdCpuSetupOverrideCount = 412;
inline constexpr UINTN kPcdPchSetupOverrides = 407;
inline constexpr UINTN kPcdPchSetupOverrideCount = 413;
inline constexpr UINTN kPcdMeSetupOverrides = 433;
inline constexpr UINTN kPcdMeSetupOverrideCount = 436;

// Platform values copied into SetupVolatileData and Setup, named after where they go (what they
// hold is the producing platform's business). The board identifier above and kPcdReadyToBootMode
// are copied too.
inline constexpr UINTN kPcdVolatileByte3 = 239;   // 8-bit
inline constexpr UINTN kPcdVolatileByte4 = 24;    // 8-bit
inline constexpr UINTN kPcdVolatileByte77 = 179;  // boolean
inline constexpr UINTN kPcdVolatileByte171 = 84;  // 8-bit
inline constexpr UINTN kPcdSetupWord2281 = 25;    // 16-bit
inline constexpr UINTN kPcdSetupWord2283 = 304;   // 16-bit
inline constexpr UINTN kPcdSetupByte2285 = 222;   // boolean
inline constexpr UINTN kPcdSetupByte2286 = 305;   // 8-bit
inline constexpr UINTN kPcdSetupByte2287 = 117;   // 8-bit
inline constexpr UINTN kPcdSetupByte2288 = 257;   // 8-bit
inline constexpr UINTN kPcdSetupByte2291 = 263;   // boolean
inline constexpr UINTN kPcdSetupByte2292 = 272;   // 8-bit
