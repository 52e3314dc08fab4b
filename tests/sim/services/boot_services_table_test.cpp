/*
 * Checks the CRC-32 helper directly, then calls the simulated boot services through the function
 * pointers of the table, as firmware code would. The fixture supplies the table, the virtual clock
 * and the boot that the services act on, so a test can set the boot's state and watch the effect
 * through the table. The last test fills a table of its own and pairs it with a boot that has no
 * components attached.
 */
#include "services_fixture.h"
#include "sim/services/crc32.h"

namespace {

using BootServicesTableTest = ServicesTest;

TEST(Crc32, MatchesTheIeeeCheckValueAndContinues) {
  const char text[] = "123456789";
  std::span<const UINT8> all{reinterpret_cast<const UINT8*>(text), 9};
  EXPECT_EQ(sim::Crc32(all), 0xCBF43926u);
  // The finished CRC of "1234" is a valid starting value for "56789", so data can be summed in
  // pieces without keeping any other state.
  EXPECT_EQ(sim::Crc32Update(sim::Crc32(all.first(4)), all.subspan(4)), 0xCBF43926u);
  EXPECT_EQ(sim::Crc32({}), 0u);
}

TEST_F(BootServicesTableTest, HeaderIsSignedSizedAndCrcChecked) {
  EXPECT_EQ(bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  // The stored CRC was taken with its own field at zero. Clearing it in a copy reproduces that
  // input and keeps the table's value for the comparison.
  EFI_BOOT_SERVICES copy = *bs;
  copy.Hdr.CRC32 = 0;
  UINT32 crc = 0;
  ASSERT_EQ(bs->CalculateCrc32(&copy, sizeof copy, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, bs->Hdr.CRC32);
  // The image services are someone else's to fill.
  EXPECT_EQ(bs->LoadImage, nullptr);
  EXPECT_EQ(bs->StartImage, nullptr);
  EXPECT_EQ(bs->Exit, nullptr);
  EXPECT_EQ(bs->UnloadImage, nullptr);
  EXPECT_NE(bs->CreateEventEx, nullptr);
  EXPECT_EQ(bs->CalculateCrc32(&copy, 0, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(nullptr, 4, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(&copy, 4, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BootServicesTableTest, StallAdvancesTheVirtualClockOnly) {
  const UINT64 before = clock.Nanoseconds();
  ASSERT_EQ(bs->Stall(2'000'000), EFI_SUCCESS);
  // Stall takes microseconds and the clock counts nanoseconds: 2,000,000 * 1,000 = 2,000,000,000.
  EXPECT_EQ(clock.Nanoseconds() - before, 2'000'000'000ull);
}

TEST_F(BootServicesTableTest, MonotonicCountRisesAndCarriesTheBoot) {
  boot.index = 2;
  UINT64 a = 0, b = 0;
  ASSERT_EQ(bs->GetNextMonotonicCount(&a), EFI_SUCCESS);
  ASSERT_EQ(bs->GetNextMonotonicCount(&b), EFI_SUCCESS);
  // The boot index fills the upper 32 bits, so counts from a later boot are larger than those from
  // an earlier one.
  EXPECT_EQ(a >> 32, 2u);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(bs->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BootServicesTableTest, CopyMemHandlesOverlapAndSetMemFills) {
  UINT8 buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The destination starts inside the source. A plain forward copy would reread bytes it had just
  // written and leave 1 2 1 2 1 2 1 8.
  bs->CopyMem(buffer + 2, buffer, 5);
  EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 8), (std::vector<UINT8>{1, 2, 1, 2, 3, 4, 5, 8}));
  // Now the source lies above the destination, where a copy running from the end would go wrong
  // instead.
  bs->CopyMem(buffer, buffer + 3, 5);
  EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 8), (std::vector<UINT8>{2, 3, 4, 5, 8, 4, 5, 8}));
  // The length comes before the fill value, the reverse of memset.
  bs->SetMem(buffer + 1, 3, 0xEE);
  EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 8), (std::vector<UINT8>{2, 0xEE, 0xEE, 0xEE, 8, 4, 5, 8}));
}

// A boot built with only some components: the others' services say so instead of crashing.
TEST(PartialBoot, ServicesOfAMissingComponentAreUnsupported) {
  EFI_BOOT_SERVICES table{};
  sim::FillBootServices(table);
  sim::Boot boot;
  // The services take no context argument, so they find their boot through this scope.
  sim::ActiveBootScope scope(boot);
  void* p = nullptr;
  EFI_EVENT e = nullptr;
  EFI_HANDLE h = nullptr;
  EFI_GUID g = kTestProtocolA;
  EXPECT_EQ(table.AllocatePool(EfiBootServicesData, 8, &p), EFI_UNSUPPORTED);
  EXPECT_EQ(table.CreateEvent(0, 0, nullptr, nullptr, &e), EFI_UNSUPPORTED);
  EXPECT_EQ(table.InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(table.InstallMultipleProtocolInterfaces(&h, &g, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(table.InstallConfigurationTable(&g, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(table.Stall(10), EFI_UNSUPPORTED);
  // RaiseTPL returns a level and has no status to report, so the lowest level stands in for an
  // error.
  EXPECT_EQ(table.RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
}

}  // namespace
