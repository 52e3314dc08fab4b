// Guest-visible memory: blocks carved from one reservation, merged again when freed.
#include <gtest/gtest.h>

#include "sim/emulator/arena.h"

namespace sim::test {
namespace {

TEST(Arena, BlocksAreAlignedZeroAndInside) {
  Arena arena(1 << 20);
  for (size_t alignment : {1, 16, 64, 4096}) {
    auto* p = static_cast<UINT8*>(arena.Allocate(100, alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<UINT64>(p) % std::max<size_t>(alignment, 16), 0u);
    EXPECT_TRUE(arena.Contains(p) && arena.Contains(p + 99));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
    p[0] = 0xAA;
  }
  EXPECT_EQ(arena.Allocate(2 << 20, 16), nullptr);  // larger than it is
  EXPECT_EQ(arena.Allocate(16, 8192), nullptr);     // alignment beyond a page
}

TEST(Arena, FreedBlocksMergeAndComeBackCleared) {
  Arena arena(64 * 1024);
  void* a = arena.Allocate(16 * 1024, 16);
  void* b = arena.Allocate(16 * 1024, 16);
  void* c = arena.Allocate(16 * 1024, 16);
  ASSERT_TRUE(a && b && c);
  static_cast<UINT8*>(b)[5] = 7;
  EXPECT_TRUE(arena.Free(a));
  EXPECT_TRUE(arena.Free(b));
  EXPECT_FALSE(arena.Free(b));  // not live any more
  EXPECT_FALSE(arena.Free(static_cast<UINT8*>(c) + 16));  // not a block's base
  // a and b merged: one block of both fits where they were.
  auto* both = static_cast<UINT8*>(arena.Allocate(32 * 1024, 16));
  EXPECT_EQ(both, a);
  EXPECT_EQ(both[16 * 1024 + 5], 0);
  EXPECT_TRUE(arena.Free(c));
  EXPECT_TRUE(arena.Free(both));
  EXPECT_EQ(arena.LiveBytes(), 0u);
  EXPECT_EQ(arena.Allocate(64 * 1024, 16), arena.Base());  // all of it again
}

}  // namespace
}  // namespace sim::test
