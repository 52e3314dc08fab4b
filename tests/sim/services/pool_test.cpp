/*
 * Checks pool and page allocation by calling them through the boot services table and then looking
 * at the records the pool object keeps. Pool blocks and pages land in the same records, so a test
 * that ends with Outstanding() empty has freed both kinds. The owner on a record is the value
 * boot.currentImage had at the call, so tests set it before they allocate. Faults are armed on the
 * pool object and come back as statuses from the table calls.
 */
#include <cstdint>

#include "services_fixture.h"

namespace {

using PoolTest = ServicesTest;

TEST_F(PoolTest, AllocationsAreAlignedTrackedAndFreed) {
  EFI_HANDLE driver = protocols.CreateHandle();
  boot.currentImage = driver;
  void* a = nullptr;
  void* empty = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 13, &a), EFI_SUCCESS);
  // A request for zero bytes succeeds with a real block, which has to be freed like the others.
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 0, &empty), EFI_SUCCESS);
  EXPECT_NE(empty, nullptr);
  // 13 is no multiple of 16: it is the start of the block that is aligned.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  std::memset(a, 0xAB, 13);
  const sim::Allocation* info = pool.Find(a);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->type, EfiRuntimeServicesData);
  // The record keeps the size asked for, 13, not one rounded up to the alignment.
  EXPECT_EQ(info->size, 13u);
  EXPECT_EQ(info->owner, driver);
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(empty), EFI_SUCCESS);
  EXPECT_TRUE(pool.Outstanding().empty());
}

TEST_F(PoolTest, FindContainingPlacesAnAddressInsideItsBlock) {
  void* a = nullptr;
  void* empty = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 0, &empty), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &pages), EFI_SUCCESS);
  const auto* bytes = static_cast<const UINT8*>(a);
  const auto* page = reinterpret_cast<const UINT8*>(pages);
  struct Case {
    const void* address;
    const void* block;  // null: in no block
  };
  // A block covers its start up to, but not including, start + size. For 24 bytes, offset 23 is
  // inside and 24 is outside; for two pages (8192 bytes), 8191 is inside and 8192 is outside. The
  // zero-size block is the exception, as its own start address still finds it.
  const Case cases[] = {
      {bytes, a},     {bytes + 23, a},     {bytes + 24, nullptr},  {bytes - 1, nullptr},
      {empty, empty}, {page + 8191, page}, {page + 8192, nullptr},
  };
  for (const Case& c : cases) {
    const sim::Allocation* found = pool.FindContaining(c.address);
    EXPECT_EQ(found != nullptr ? found->address : nullptr, c.block) << c.address;
  }
  EXPECT_EQ(pool.Find(bytes + 8), nullptr);  // Find knows only where a block starts
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  // The record goes with the block, so an address that was inside it finds nothing. The address is
  // only looked up, not read.
  EXPECT_EQ(pool.FindContaining(bytes + 8), nullptr);
  EXPECT_EQ(bs->FreePool(empty), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_SUCCESS);
}

TEST_F(PoolTest, FreeingSomethingThatIsNotALivePoolBlockFails) {
  void* a = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &a), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS pages = 0;
  // Find knows page allocations too, but FreePool must refuse them. This page stays allocated to
  // the end of the test and is the one entry that Outstanding() still counts.
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
  int onStack = 0;
  struct Case {
    const char* name;
    void* pointer;
  };
  const Case cases[] = {
      {"null", nullptr},
      {"stack", &onStack},
      {"inside a block", static_cast<char*>(a) + 8},
      {"page allocation", reinterpret_cast<void*>(pages)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(bs->FreePool(k.pointer), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);  // twice
  EXPECT_EQ(pool.Outstanding().size(), 1u);
  // Successful calls write nothing to this category, as the exact line count in the FailNth test
  // shows, so an entry here comes from a refused free.
  EXPECT_FALSE(LogTexts(sim::log_category::kPool).empty());
}

TEST_F(PoolTest, OnlyAllocatableMemoryTypesAreAccepted) {
  struct Case {
    // Held as a plain number so that the table can list values with no enumerator, such as those
    // of the OEM and OS ranges.
    UINT32 type;
    EFI_STATUS pool;
    EFI_STATUS pages;
  };
  // The refused values include both edges of the gap in the type numbers: EfiMaxMemoryType, the
  // first value after the defined types, and 0x6FFFFFFF, the last before the OEM range at
  // 0x70000000.
  const Case cases[] = {
      {EfiBootServicesData, EFI_SUCCESS, EFI_SUCCESS},
      {EfiACPIReclaimMemory, EFI_SUCCESS, EFI_SUCCESS},
      {EfiReservedMemoryType, EFI_SUCCESS, EFI_SUCCESS},
      {0x70000000u, EFI_SUCCESS, EFI_SUCCESS},  // OEM range
      {0x80000123u, EFI_SUCCESS, EFI_SUCCESS},  // OS range
      {0xFFFFFFFFu, EFI_SUCCESS, EFI_SUCCESS},
      // Free memory is not a pool type; pages of it are what AllocatePages hands out anyway.
      {EfiConventionalMemory, EFI_INVALID_PARAMETER, EFI_SUCCESS},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {EfiUnacceptedMemoryType, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {EfiMaxMemoryType, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {0x6FFFFFFFu, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    const auto type = static_cast<EFI_MEMORY_TYPE>(k.type);
    // Starts as a junk pointer, so a success that stored no block would make the FreePool below
    // fail.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(bs->AllocatePool(type, 8, &p), k.pool);
    if (k.pool == EFI_SUCCESS) EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS pages = 0;
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, type, 1, &pages), k.pages);
    if (k.pages == EFI_SUCCESS) EXPECT_EQ(bs->FreePages(pages, 1), EFI_SUCCESS);
  }
  // Without a place to store the pointer the call must fail before it leaves a block behind, which
  // the empty Outstanding() confirms.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(pool.Outstanding().empty());
}

TEST_F(PoolTest, FailNthFailsExactlyThatAllocationOnce) {
  for (UINT64 n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    // Counting starts at this call and is one-based. Were it counted from boot, the round for 2
    // would cover requests 5 to 8 and none of them would fail.
    pool.FailNth(n);
    std::vector<EFI_STATUS> results;
    for (int i = 0; i < 4; ++i) {
      // Junk again, so that the null seen after a failure must have been written by AllocatePool.
      void* p = reinterpret_cast<void*>(1);
      EFI_STATUS s = bs->AllocatePool(EfiBootServicesData, 16, &p);
      results.push_back(s);
      if (s == EFI_SUCCESS) bs->FreePool(p);
      else EXPECT_EQ(p, nullptr);
    }
    std::vector<EFI_STATUS> expected(4, EFI_SUCCESS);
    // For n = 2 the four results are success, out of resources, success, success: the fault is
    // used up after one hit.
    expected[n - 1] = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(results, expected);
  }
  EXPECT_EQ(pool.InjectedFailures(), 3u);
  auto texts = LogTexts(sim::log_category::kPool);
  // Twelve requests were made and three failed, so only the failures are logged.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("AllocatePool(EfiBootServicesData, 16 bytes)"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("injected fault"), std::string::npos) << texts[0];
}

TEST_F(PoolTest, RulesFailEveryMatchingRequestUntilCleared) {
  EFI_HANDLE victim = protocols.CreateHandle();
  // The size of a request is in bytes for pages too: one page counts as 4096 and matches, where a
  // page count of 1 would not. The rule holds victim by reference, so it must not run after this
  // test body ends.
  pool.FailWhen([&](const sim::AllocationRequest& r) { return r.owner == victim && r.size > 100; });
  void* p = nullptr;
  boot.currentImage = victim;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 101, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 101, &p), EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS pages = 0;
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_OUT_OF_RESOURCES);
  // 100 is not above 100, so the rule lets it pass even for the victim.
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &p), EFI_SUCCESS);
  bs->FreePool(p);
  // With another owner the same 101 bytes pass, which shows that both halves of the rule count.
  boot.currentImage = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 101, &p), EFI_SUCCESS);
  bs->FreePool(p);
  pool.ClearFaults();
  boot.currentImage = victim;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 101, &p), EFI_SUCCESS);
  bs->FreePool(p);
}

TEST_F(PoolTest, LeakReportNamesWhatEachImageKept) {
  EFI_HANDLE a = protocols.CreateHandle();
  EFI_HANDLE b = protocols.CreateHandle();
  pool.SetOwnerNamer([&](EFI_HANDLE h) { return h == a ? std::string("ImageA") : h == b ? "ImageB" : "core"; });
  void *p1, *p2, *p3, *tmp;
  boot.currentImage = a;
  bs->AllocatePool(EfiBootServicesData, 10, &p1);
  // Taken after p1, so p1 is missing from AllocatedSince(mark) but still counted in the full
  // report.
  const UINT64 mark = pool.Checkpoint();
  bs->AllocatePool(EfiBootServicesData, 20, &p2);
  bs->AllocatePool(EfiBootServicesData, 5, &tmp);
  boot.currentImage = b;
  bs->AllocatePool(EfiRuntimeServicesData, 7, &p3);
  bs->FreePool(tmp);  // freed again within the request: not reported

  auto since = pool.AllocatedSince(mark);
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0].address, p2);
  EXPECT_EQ(since[1].address, p3);
  EXPECT_EQ(pool.LeakReport(since), "ImageA kept 1 allocation, 20 bytes\nImageB kept 1 allocation, 7 bytes\n");
  // Without an argument the report covers all that is outstanding, so ImageA's total is 10 + 20 =
  // 30 bytes in two allocations. Passing an empty list, as below, is different and gives an empty
  // text.
  EXPECT_EQ(pool.LeakReport(), "ImageA kept 2 allocations, 30 bytes\nImageB kept 1 allocation, 7 bytes\n");
  EXPECT_EQ(pool.Outstanding(b).size(), 1u);
  EXPECT_EQ(pool.LeakReport(std::vector<sim::Allocation>{}), "");
}

TEST_F(PoolTest, PagesArePageAlignedAndFreedWhole) {
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &base), EFI_SUCCESS);
  EXPECT_EQ(base % 4096, 0u);
  std::memset(reinterpret_cast<void*>(base), 0, 3 * 4096);
  EXPECT_EQ(pool.Find(reinterpret_cast<void*>(base))->size, 3u * 4096);
  // Pages go back only as the whole allocation: a wrong count at the right address is an invalid
  // parameter, while an aligned address that starts no allocation is not found.
  EXPECT_EQ(bs->FreePages(base, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePages(base + 4096, 1), EFI_NOT_FOUND);
  EXPECT_EQ(bs->FreePages(base + 1, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePages(base, 3), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(base, 3), EFI_NOT_FOUND);
  // base still holds the address just freed, and asking for that very address is refused all the
  // same.
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &base), EFI_NOT_FOUND);
  EXPECT_EQ(bs->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &base), EFI_INVALID_PARAMETER);
  // This page count times 4096 does not fit in a UINTN, so the request must fail and not wrap to a
  // smaller size.
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, ~UINTN{0}, &base), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, ~UINTN{0}, reinterpret_cast<void**>(&base)), EFI_OUT_OF_RESOURCES);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for __has_feature has an #if of its own because a preprocessor that lacks it could not
// parse the call in the same condition.
#define DXE_TEST_ASAN 1
#endif
#endif

TEST_F(PoolTest, WritingPastABlockIsCaughtUnderTheSanitizer) {
#ifndef DXE_TEST_ASAN
  // Without the sanitizer the stray write would go unnoticed and could damage the heap, so the
  // test is skipped before it allocates.
  GTEST_SKIP() << "needs the sanitizer build";
#else
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 13, &p), EFI_SUCCESS);
  // Offset 13 is the first byte past the block. EXPECT_DEATH runs the write in a child process, so
  // p is still intact here and can be freed; volatile keeps the compiler from dropping the write.
  EXPECT_DEATH(static_cast<volatile char*>(p)[13] = 1, "heap-buffer-overflow");
  bs->FreePool(p);
#endif
}

}  // namespace
