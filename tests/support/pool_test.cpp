// Pool operations over the simulated boot-services pool: types, contents, ownership and
// behaviour when pool runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "tests/support/support_fixture.h"

namespace {

using Pool = support_test::SupportTest;

// Copies n bytes out so that contents compare by value; it must run before the block is freed.
// With n 0 the result is empty.
std::vector<UINT8> Bytes(const void* p, size_t n) {
  auto* b = static_cast<const UINT8*>(p);
  return {b, b + n};
}

// Byte i is 0xC0 + i. The longest pattern used here is 48 bytes, ending at 0xEF, so its bytes are
// distinct and non-zero and cannot pass for zeroed memory.
std::vector<UINT8> Pattern(size_t n) {
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(0xC0 + i);
  return v;
}

TEST_F(Pool, AllocationsAreBootServicesDataOwnedByTheImage) {
  void* plain = PoolAlloc(40);
  void* zeroed = PoolAllocZeroed(40);
  std::vector<UINT8> source = Pattern(40);
  void* copy = PoolAllocCopy(40, source.data());
  for (void* p : {plain, zeroed, copy}) {
    ASSERT_NE(p, nullptr);
    const sim::Allocation* a = Boot().Pool().Find(p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, EfiBootServicesData);
    EXPECT_EQ(a->size, 40u);
    EXPECT_EQ(a->owner, Boot().ImageHandle());
  }
  // Only the zeroed and copied blocks have contents to check; the plain one promises none.
  EXPECT_EQ(Bytes(zeroed, 40), std::vector<UINT8>(40, 0));
  EXPECT_EQ(Bytes(copy, 40), source);
  for (void* p : {plain, zeroed, copy}) gBS->FreePool(p);
}

TEST_F(Pool, CopyKeepsThePoolTypeItIsGiven) {
  std::vector<UINT8> source = Pattern(24);
  // Two types are tried, so a copy that ignored its type argument would fail for one of them.
  for (EFI_MEMORY_TYPE type : {EfiBootServicesData, EfiRuntimeServicesData}) {
    void* copy = PoolAllocCopy(type, source.size(), source.data());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Boot().Pool().Find(copy)->type, type);
    EXPECT_EQ(Bytes(copy, source.size()), source);
    gBS->FreePool(copy);
  }
  void* empty = PoolAllocCopy(EfiBootServicesData, 0, nullptr);  // size 0 copies nothing
  EXPECT_NE(empty, nullptr);
  gBS->FreePool(empty);
}

TEST_F(Pool, ExhaustedPoolGivesNull) {
  std::vector<UINT8> source = Pattern(8);
  using Allocate = void* (*)(const std::vector<UINT8>&);
  // Lambdas without captures convert to one function pointer type, so every entry shares a
  // signature even where the source goes unused. The last entry reaches reallocation with no old
  // buffer.
  const Allocate allocators[] = {
      [](const std::vector<UINT8>&) { return PoolAlloc(8); },
      [](const std::vector<UINT8>&) { return PoolAllocZeroed(8); },
      [](const std::vector<UINT8>& s) { return PoolAllocCopy(EfiRuntimeServicesData, s.size(), s.data()); },
      [](const std::vector<UINT8>& s) { return PoolAllocCopy(s.size(), s.data()); },
      [](const std::vector<UINT8>&) { return PoolRealloc(0, 8, nullptr); },
  };
  for (Allocate allocate : allocators) {
    // Armed again for each allocator, so that its own first allocation fails.
    Boot().Pool().FailNth(1);
    EXPECT_EQ(allocate(source), nullptr);
  }
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

struct ReallocCase {
  UINTN oldSize;
  UINTN newSize;
};

TEST_F(Pool, ReallocKeepsTheCommonPrefixZeroesTheTailAndFreesTheOld) {
  // Grow, shrink, same size, from empty and to empty. For 32 to 48, keep is 32 and the 16 bytes
  // after it must be zero; for 16 to 0, keep is 0 and the result must still be non-null.
  const ReallocCase cases[] = {{32, 48}, {48, 32}, {32, 32}, {0, 16}, {16, 0}};
  for (const ReallocCase& c : cases) {
    std::vector<UINT8> content = Pattern(c.oldSize);
    void* old = PoolAllocCopy(c.oldSize, content.data());
    ASSERT_NE(old, nullptr);
    void* grown = PoolRealloc(c.oldSize, c.newSize, old);
    ASSERT_NE(grown, nullptr);
    // This holds for equal sizes too: 32 to 32 must move to a new block, since reusing the old
    // address would make the lookup succeed.
    EXPECT_EQ(Boot().Pool().Find(old), nullptr) << "old buffer freed";
    EXPECT_EQ(Boot().Pool().Find(grown)->size, c.newSize);
    UINTN keep = std::min(c.oldSize, c.newSize);
    // Compared with content, since old has already been freed.
    EXPECT_EQ(Bytes(grown, keep), Bytes(content.data(), keep));
    EXPECT_EQ(Bytes(static_cast<UINT8*>(grown) + keep, c.newSize - keep), std::vector<UINT8>(c.newSize - keep, 0));
    gBS->FreePool(grown);
  }
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

TEST_F(Pool, ReallocOfNullOnlyAllocatesZeroed) {
  // The old size of 64 exceeds the new 24 but must be ignored, because there is no old buffer to
  // copy from.
  void* fresh = PoolRealloc(64, 24, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Bytes(fresh, 24), std::vector<UINT8>(24, 0));
  EXPECT_EQ(Boot().ImageAllocations().size(), 1u);
  gBS->FreePool(fresh);
}

TEST_F(Pool, FailedReallocLeavesTheOldBufferIntactAndOwned) {
  std::vector<UINT8> content = Pattern(32);
  void* old = PoolAllocCopy(32, content.data());
  // Armed after the setup copy, so the failure hits the allocation inside PoolRealloc.
  Boot().Pool().FailNth(1);
  EXPECT_EQ(PoolRealloc(32, 48, old), nullptr);
  ASSERT_NE(Boot().Pool().Find(old), nullptr);
  EXPECT_EQ(Bytes(old, 32), content);
  // After a failed reallocation the caller still has to free the old buffer.
  gBS->FreePool(old);
}

}  // namespace
