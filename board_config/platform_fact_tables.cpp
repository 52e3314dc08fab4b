// The platform facts and where they go, in the order they are read.
#include "board_config/pcd_tokens.h"
#include "board_config/setup_volatile_data.h"

// Variable, byte offset, source, PCD token or constant
constexpr PlatformFact kPlatformFacts[] = {
    {FactInSetupVolatileData, 5, FactFromHostBridgeBit, 0},
    {FactInSetup, 2285, FactFromPcdBool, kPcdSetupByte2285},
    {FactInSetup, 2286, FactFromPcd8, kPcdSetupByte2286},
    {FactInSetup, 2287, FactFromPcd8, kPcdSetupByte2287},
    {FactInSetup, 2288, FactFromPcd8, kPcdSetupByte2288},
    {FactInSetup, 2289, FactFromPcd16, kPcdBoardId},
    {FactInSetup, 2291, FactFromPcdBool, kPcdSetupByte2291},
    {FactInSetup, 2292, FactFromPcd8, kPcdSetupByte2292},
    {FactInSetupVolatileData, 2, FactFromPcd8, kPcdReadyToBootMode},
    {FactInSetup, 2281, FactFromPcd16, kPcdSetupWord2281},
    {FactInSetup, 2283, FactFromPcd16, kPcdSetupWord2283},
    {FactInSetupVolatileData, 3, FactFromPcd8, kPcdVolatileByte3},
    {FactInSetupVolatileData, 4, FactFromPcd8, kPcdVolatileByte4},
    {FactInSetupVolatileData, 0, FactFromBoardType, 0},
    {FactInSetupVolatileData, 6, FactFromConstant, 5},
    {FactInSetupVolatileData, 77, FactFromPcdBool, kPcdVolatileByte77},
    {FactInSetupVolatileData, 171, FactFromPcd8, kPcdVolatileByte171},
};
// The header declares the array with this count, and FillPlatformFacts walks that many rows, so
// adding or removing a row means changing kPlatformFactCount too.
static_assert(sizeof(kPlatformFacts) / sizeof(kPlatformFacts[0]) == kPlatformFactCount);

// Checks every row at compile time against the size of the variable it targets. FillPlatformFacts
// writes through the raw offsets with no check of its own, so this is what keeps it inside its two
// buffers.
constexpr bool FactsFit() {
  for (const PlatformFact& fact : kPlatformFacts) {
    UINTN size = fact.Target == FactInSetup ? kSetupSize : kSetupVolatileDataSize;
    // The end is exclusive: the byte at 171 gives 171 + 1 = 172, exactly SetupVolatileData's size,
    // and passes. A two-byte source there would give 173 and stop the build.
    if (fact.Offset + PlatformFactWidth(fact.Source) > size) return false;
  }
  return true;
}
static_assert(FactsFit(), "every fact lies inside its variable");
