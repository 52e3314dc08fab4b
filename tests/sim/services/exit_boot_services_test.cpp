// The memory map and the end of boot services, as an operating-system loader uses them: ask for
// the map's size, allocate, read the map and its key, and exit boot services with that key.
#include <vector>

#include "services_fixture.h"
#include "sim/services/crc32.h"
#include "uefi/memory.h"

namespace {

using ExitBootServicesTest = ServicesTest;

// Outcome of one GetMemoryMap call. The key is only good for ExitBootServices until the next
// allocation or free.
struct MemoryMap {
  EFI_STATUS status = EFI_SUCCESS;
  UINTN size = 0;
  UINTN key = 0;
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
};

// Reads the map in one call, with room for 16 descriptors unless told otherwise. The buffer is an
// ordinary vector, not simulated pool memory, so reading the map does not change it.
MemoryMap ReadMemoryMap(EFI_BOOT_SERVICES* bs, size_t room = 16) {
  MemoryMap map;
  map.descriptors.resize(room);
  map.size = room * sizeof(EFI_MEMORY_DESCRIPTOR);
  UINTN descriptorSize = 0;
  UINT32 version = 0;
  map.status = bs->GetMemoryMap(&map.size, map.descriptors.data(), &map.key, &descriptorSize, &version);
  EXPECT_EQ(descriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
  // Drops the unused slots, since the call sets the size to the bytes it wrote. After a failure
  // the list is empty, so a caller cannot mistake blank descriptors for real ones.
  map.descriptors.resize(map.status == EFI_SUCCESS ? map.size / sizeof(EFI_MEMORY_DESCRIPTOR) : 0);
  return map;
}

TEST_F(ExitBootServicesTest, TheMapDescribesTheAllocationsByTypeWithAKeyEveryChangeMoves) {
  void* a = nullptr;
  void* b = nullptr;
  void* r = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 5000, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &b), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 1, &r), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &pages), EFI_SUCCESS);

  const MemoryMap map = ReadMemoryMap(bs);
  ASSERT_EQ(map.status, EFI_SUCCESS);
  // Four allocations of two types give two descriptors: allocations of the same type are merged,
  // whether they came from the pool or as pages.
  ASSERT_EQ(map.descriptors.size(), 2u);
  const EFI_MEMORY_DESCRIPTOR& data = map.descriptors[0];
  EXPECT_EQ(data.Type, EfiBootServicesData);
  EXPECT_EQ(data.NumberOfPages, 3u + 2u);  // the pages, and 5,100 pool bytes in two pages
  EXPECT_EQ(data.Attribute, EFI_MEMORY_WB);
  const EFI_MEMORY_DESCRIPTOR& runtime = map.descriptors[1];
  EXPECT_EQ(runtime.Type, EfiRuntimeServicesData);
  EXPECT_EQ(runtime.NumberOfPages, 1u);
  EXPECT_EQ(runtime.Attribute, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);
  // The first range covers 5 pages, or 20,480 bytes, and the second starts right behind it.
  EXPECT_EQ(runtime.PhysicalStart, data.PhysicalStart + data.NumberOfPages * 4096);  // no overlap

  // Nothing changes, nor does the key; every allocation and free moves it.
  EXPECT_EQ(ReadMemoryMap(bs).key, map.key);
  ASSERT_EQ(bs->FreePool(b), EFI_SUCCESS);
  const UINTN afterFree = ReadMemoryMap(bs).key;
  EXPECT_NE(afterFree, map.key);
  void* c = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &c), EFI_SUCCESS);
  EXPECT_NE(ReadMemoryMap(bs).key, afterFree);
  EXPECT_EQ(bs->FreePages(pages, 3), EFI_SUCCESS);
  // The three pages are gone. The pool holds 5,000 + 8 bytes, which still round up to two pages.
  EXPECT_EQ(ReadMemoryMap(bs).descriptors[0].NumberOfPages, 2u);
}

TEST_F(ExitBootServicesTest, ASmallBufferGetsTheSizeNeededAndBadPointersAreRefused) {
  void* a = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 8, &a), EFI_SUCCESS);
  // The earlier pointer is overwritten on purpose: the test needs two types in the map, not the
  // memory itself.
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesCode, 8, &a), EFI_SUCCESS);
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_MEMORY_DESCRIPTOR));
  // The size is now large enough from the call before, so the null buffer itself is what gets
  // refused.
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_INVALID_PARAMETER);
  EFI_MEMORY_DESCRIPTOR map[2];
  EXPECT_EQ(bs->GetMemoryMap(nullptr, map, &key, &descriptorSize, &version), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->GetMemoryMap(&size, map, nullptr, &descriptorSize, &version), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->GetMemoryMap(&size, map, &key, &descriptorSize, &version), EFI_SUCCESS);
  EXPECT_EQ(map[0].Type, EfiLoaderData);
  EXPECT_EQ(map[1].Type, EfiBootServicesCode);
}

int gNotified = 0;
// Both results start with the opposite of what the test expects, so a notification that never ran
// cannot pass the checks.
EFI_STATUS gAllocationInNotify = EFI_SUCCESS;
EFI_STATUS gCloseInNotify = EFI_DEVICE_ERROR;
// The table arrives as the event's context. Trying one allocation and one close shows which
// services remain usable during the notification: allocating is refused, closing an event works.
void EFIAPI OnExitBootServices(EFI_EVENT event, void* context) {
  ++gNotified;
  auto* bs = static_cast<EFI_BOOT_SERVICES*>(context);
  void* p = nullptr;
  gAllocationInNotify = bs->AllocatePool(EfiBootServicesData, 8, &p);  // the map must stay as it was
  gCloseInNotify = bs->CloseEvent(event);
}

TEST_F(ExitBootServicesTest, TheCurrentKeyNotifiesTheGroupAndEndsTheBootServices) {
  gNotified = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, OnExitBootServices, bs, &event), EFI_SUCCESS);
  void* a = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &a), EFI_SUCCESS);

  const MemoryMap stale = ReadMemoryMap(bs);
  ASSERT_EQ(bs->FreePool(a), EFI_SUCCESS);
  // Freeing the allocation moved the key. The refusal comes before any notification, so the boot
  // goes on as before and the loader can read the map again and retry.
  EXPECT_EQ(bs->ExitBootServices(nullptr, stale.key), EFI_INVALID_PARAMETER);  // the map changed since
  EXPECT_EQ(gNotified, 0);
  EXPECT_EQ(st->BootServices, bs);

  const MemoryMap map = ReadMemoryMap(bs);
  EXPECT_EQ(bs->ExitBootServices(nullptr, map.key), EFI_SUCCESS);
  EXPECT_EQ(gNotified, 1);
  EXPECT_EQ(gAllocationInNotify, EFI_UNSUPPORTED);
  EXPECT_EQ(gCloseInNotify, EFI_SUCCESS);
  EXPECT_EQ(boot.bootServices, sim::BootServicesState::Ended);

  // The system table keeps only what outlives boot services, under a CRC that covers the change.
  EXPECT_EQ(st->BootServices, nullptr);
  EXPECT_EQ(st->ConOut, nullptr);
  const UINT32 crc = st->Hdr.CRC32;
  // Computes the CRC afresh. If the value does not change, the one stored by ExitBootServices was
  // already current.
  sim::UpdateTableCrc(st->Hdr);
  EXPECT_EQ(st->Hdr.CRC32, crc);

  // A driver that kept the table finds every service refused, and the misuse logged.
  void* p = nullptr;
  EFI_EVENT later = nullptr;
  void* interface = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &later), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->LocateProtocol(&kTestProtocolA, nullptr, &interface), EFI_UNSUPPORTED);
  // The key was the accepted one, but the call is refused because boot services have ended, and
  // the group is not notified a second time.
  EXPECT_EQ(bs->ExitBootServices(nullptr, map.key), EFI_UNSUPPORTED);
  EXPECT_EQ(gNotified, 1);
  const auto misuse = LogTexts(sim::log_category::kMisuse);
  ASSERT_FALSE(misuse.empty());
  // The exit attempt was the latest refused call, so its entry is the last. No image is current,
  // which makes the caller the firmware core.
  EXPECT_EQ(misuse.back(), "ExitBootServices by firmware core after ExitBootServices: EFI_UNSUPPORTED");
}

}  // namespace

namespace {

// Uses a fully built boot instead of the fixture, so there is a real image handle for the firmware
// core to pass.
TEST(ExitBootServicesImages, OnlyAnImageMayExitBootServices) {
  sim::AssembledBoot boot = sim::BootBuilder().Build();
  EFI_BOOT_SERVICES* bs = boot.SystemTable()->BootServices;
  const MemoryMap map = ReadMemoryMap(bs);
  ASSERT_EQ(map.status, EFI_SUCCESS);
  // The address of a local variable is a non-null pointer that belongs to no image.
  int notAnImage = 0;
  EXPECT_EQ(bs->ExitBootServices(&notAnImage, map.key), EFI_INVALID_PARAMETER);
  // The refused call did not use up the key, so the same one works with a proper handle.
  EXPECT_EQ(bs->ExitBootServices(boot.FirmwareCore(), map.key), EFI_SUCCESS);
}

}  // namespace
