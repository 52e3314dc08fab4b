// Platform facts in SetupVolatileData and Setup: the board type and identifier, platform values
// kept in PCDs and a host-bridge capability bit, copied in at every run of the slot-0 hook.
#pragma once
#include "uefi/base_types.h"

inline constexpr CHAR16 kSetupVolatileDataName[] = u"SetupVolatileData";
inline constexpr UINTN kSetupVolatileDataSize = 172;
inline constexpr CHAR16 kSetupName[] = u"Setup";
inline constexpr UINTN kSetupSize = 2996;

// Reads both variables (SetupVolatileData up to 172 bytes, Setup up to 2,996, each into a zeroed
// buffer), writes the facts into them and writes them back at their full sizes: SetupVolatileData
// with boot-services access alone, Setup with the attributes it had. Neither is created: when a
// read fails nothing is written, and when the SetupVolatileData write fails Setup is not written.
void UpdateSetupVolatileData();

// Where a fact goes and where it comes from.
enum PlatformFactTarget {
  FactInSetupVolatileData,
  FactInSetup,
};
enum PlatformFactSource {
  FactFromPcd8,           // 8-bit PCD token (Argument)
  FactFromPcd16,          // 16-bit PCD token, stored as 2 bytes little-endian
  FactFromPcdBool,        // boolean PCD token
  FactFromHostBridgeBit,  // 1 when bit 23 of host bridge register 0xE4 is clear, else 0
  FactFromBoardType,      // GetBoardType's low 16 bits, stored as 2 bytes little-endian
  FactFromConstant,       // the byte Argument
};
struct PlatformFact {
  PlatformFactTarget Target;
  UINT16 Offset;
  PlatformFactSource Source;
  UINTN Argument;
};
// In the order they are read.
inline constexpr UINTN kPlatformFactCount = 17;
extern const PlatformFact kPlatformFacts[kPlatformFactCount];

// Bytes a fact from Source occupies.
constexpr UINTN PlatformFactWidth(PlatformFactSource Source) {
  return Source == FactFromPcd16 || Source == FactFromBoardType ? 2 : 1;
}
