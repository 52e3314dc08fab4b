// Variable reads into pool buffers, over the simulated variable services.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "support/services/variables.h"
#include "tests/support/support_fixture.h"
#include "uefi/guids.h"

namespace {

constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Ten bytes: more than the 4-byte buffers below and less than the 64-byte one, so the tests reach
// both the replacing and the keeping path.
const std::vector<UINT8> kValue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// GetVariable as the platform does it, counted, with a chosen call made to fail.
struct GetVariableSpy {
  EFI_GET_VARIABLE real = nullptr;
  int calls = 0;
  int failCall = 0;  // 1-based; 0 fails none
  EFI_STATUS failStatus = EFI_DEVICE_ERROR;
} spy;

EFI_STATUS EFIAPI SpyGetVariable(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* size, void* data) {
  // The count goes up before the comparison, so the first call is 1 and a `failCall` of 0 never
  // matches. A failed call does not reach the real service and leaves size and data untouched.
  if (++spy.calls == spy.failCall) return spy.failStatus;
  return spy.real(name, guid, attributes, size, data);
}

class Variables : public support_test::SupportTest {
 protected:
  // The real function is saved before the copied table gets the spy, and the library is then
  // started on the copies. Set writes through the simulated services directly, so `spy.calls` is
  // still 0 when a test body begins.
  Variables() {
    spy = {};
    spy.real = Boot().RuntimeServices().GetVariable;
    spied_ = Boot().RuntimeServices();
    spied_.GetVariable = SpyGetVariable;
    table_ = *Boot().SystemTable();
    table_.RuntimeServices = &spied_;
    SupportLibInit(Boot().ImageHandle(), &table_);
    Set(u"Setup", kSetupGuid, kValue);
    Set(u"BootOrder", EFI_GLOBAL_VARIABLE, {0x01, 0x00, 0x03, 0x00});
  }
  void Set(const CHAR16* name, const EFI_GUID& guid, std::vector<UINT8> data) {
    // GoogleTest's ASSERT macros need a function returning void, which a constructor is not. A
    // failure leaves Set only; the constructor carries on.
    ASSERT_EQ(Boot().Variables().SetVariable(name, &guid, kAttributes, data.size(), data.data()), EFI_SUCCESS);
  }
  static std::vector<UINT8> Bytes(const void* p, size_t n) {
    auto* b = static_cast<const UINT8*>(p);
    return {b, b + n};
  }

  // Members rather than constructor locals, because the library goes on using both tables
  // throughout the test.
  EFI_RUNTIME_SERVICES spied_{};
  EFI_SYSTEM_TABLE table_{};
};

TEST_F(Variables, SizedReadIntoALargeEnoughBufferReadsOnceAndKeepsIt) {
  void* buffer = PoolAlloc(64);
  void* given = buffer;
  UINTN size = 64;
  // 64 bytes hold the 10-byte value, so the first read succeeds. `size` drops from 64 to 10 while
  // the buffer stays the same allocation.
  EXPECT_EQ(ReadVariableSized(u"Setup", &kSetupGuid, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer, given);
  EXPECT_EQ(size, kValue.size());
  EXPECT_EQ(Bytes(buffer, size), kValue);
  EXPECT_EQ(spy.calls, 1);
  gBS->FreePool(buffer);
}

TEST_F(Variables, SizedReadReplacesATooSmallBuffer) {
  void* buffer = PoolAlloc(4);
  void* given = buffer;
  // The pool may reuse a freed address for the new buffer, so an address alone cannot show that
  // the old one was freed. The sequence number tells the two allocations apart.
  UINT64 givenSequence = Boot().Pool().Find(given)->sequence;
  UINTN size = 4;
  EXPECT_EQ(ReadVariableSized(u"Setup", &kSetupGuid, &size, &buffer), EFI_SUCCESS);
  const sim::Allocation* atGiven = Boot().Pool().Find(given);
  EXPECT_TRUE(atGiven == nullptr || atGiven->sequence != givenSequence) << "the small buffer is freed";
  ASSERT_NE(Boot().Pool().Find(buffer), nullptr);
  EXPECT_EQ(Boot().Pool().Find(buffer)->size, kValue.size());
  EXPECT_EQ(size, kValue.size());
  EXPECT_EQ(Bytes(buffer, size), kValue);
  // The first read is offered 4 bytes and learns that 10 are needed; the second fills the new
  // 10-byte buffer.
  EXPECT_EQ(spy.calls, 2);
  gBS->FreePool(buffer);
}

TEST_F(Variables, SizedReadWithNoBufferIgnoresTheSizeGivenAndAllocates) {
  void* buffer = nullptr;
  UINTN size = 4096;  // no buffer: taken as 0
  // 4096 would be ample for the value, so taking it at face value would mean reading into a null
  // buffer.
  EXPECT_EQ(ReadVariableSized(u"Setup", &kSetupGuid, &size, &buffer), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Bytes(buffer, size), kValue);
  gBS->FreePool(buffer);
}

TEST_F(Variables, SizedReadPassesOtherStatusesThrough) {
  for (EFI_STATUS status : {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION}) {
    // `failCall` counts from 1, so the count restarts for each status to make the first read fail
    // again.
    spy.calls = 0;
    spy.failCall = 1;
    spy.failStatus = status;
    void* buffer = PoolAlloc(4);
    void* given = buffer;
    UINTN size = 4;
    EXPECT_EQ(ReadVariableSized(u"Setup", &kSetupGuid, &size, &buffer), status);
    EXPECT_EQ(buffer, given) << "the caller keeps its buffer";
    EXPECT_NE(Boot().Pool().Find(given), nullptr);
    gBS->FreePool(buffer);
  }
  void* buffer = nullptr;
  UINTN size = 0;
  // Turns the spy's failure off, so EFI_NOT_FOUND now comes from the real service.
  spy.failCall = 0;
  EXPECT_EQ(ReadVariableSized(u"Absent", &kSetupGuid, &size, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(Variables, SizedReadOutOfPoolFreesTheOldBufferAndGivesNull) {
  void* buffer = PoolAlloc(4);
  UINTN size = 4;
  // Armed after the test's own PoolAlloc, so the failure hits the library's next allocation, the
  // replacement buffer.
  Boot().Pool().FailNth(1);
  EXPECT_EQ(ReadVariableSized(u"Setup", &kSetupGuid, &size, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  // The 4-byte buffer is gone too: it is given up even though its replacement could not be made,
  // so the caller has nothing left to free.
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

TEST_F(Variables, SizedReadWhoseSecondReadFailsLeavesTheNewBufferWithTheCaller) {
  // Call 1 finds the size and leads to the allocation; call 2, the one that would fill the buffer,
  // fails. The caller must therefore free a non-null buffer even after an error, unlike with
  // ReadGlobalVariable.
  spy.failCall = 2;
  void* buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(ReadVariableSized(u"Setup", &kSetupGuid, &size, &buffer), EFI_DEVICE_ERROR);
  ASSERT_NE(buffer, nullptr);
  EXPECT_NE(Boot().Pool().Find(buffer), nullptr);
  gBS->FreePool(buffer);
}

TEST_F(Variables, GlobalReadHandsBackTheValueAndItsSize) {
  void* buffer = nullptr;
  // A value that cannot be right, so the 4 checked below must have been written by the call.
  UINTN size = 99;
  EXPECT_EQ(ReadGlobalVariable(u"BootOrder", &buffer, &size), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(Bytes(buffer, 4), (std::vector<UINT8>{0x01, 0x00, 0x03, 0x00}));
  EXPECT_EQ(Boot().Pool().Find(buffer)->owner, Boot().ImageHandle());
  gBS->FreePool(buffer);

  // Cleared so that the non-null check proves the second call set it.
  buffer = nullptr;
  EXPECT_EQ(ReadGlobalVariable(u"BootOrder", &buffer, nullptr), EFI_SUCCESS);  // size not wanted
  EXPECT_NE(buffer, nullptr);
  gBS->FreePool(buffer);
}

struct GlobalFailure {
  const char* name;
  const CHAR16* variable;
  int failCall;
  bool exhaustPool;
  EFI_STATUS expected;
};

TEST_F(Variables, FailedGlobalReadGivesNoBufferAndKeepsNothing) {
  // Setup exists only under kSetupGuid, so a read under the global vendor GUID must not find it.
  // `failStatus` keeps its default, EFI_DEVICE_ERROR, for the two failing reads.
  const GlobalFailure cases[] = {
      {"absent", u"BootNext", 0, false, EFI_NOT_FOUND},
      {"only under another vendor", u"Setup", 0, false, EFI_NOT_FOUND},
      {"first read fails", u"BootOrder", 1, false, EFI_DEVICE_ERROR},
      {"second read fails", u"BootOrder", 2, false, EFI_DEVICE_ERROR},
      {"pool exhausted", u"BootOrder", 0, true, EFI_OUT_OF_RESOURCES},
  };
  for (const GlobalFailure& c : cases) {
    spy.calls = 0;
    spy.failCall = c.failCall;
    if (c.exhaustPool) Boot().Pool().FailNth(1);
    // A non-null marker that is never dereferenced. Together with the size of 99 it shows that the
    // function itself clears both outputs on failure.
    void* buffer = reinterpret_cast<void*>(0x10);
    UINTN size = 99;
    EXPECT_EQ(ReadGlobalVariable(c.variable, &buffer, &size), c.expected) << c.name;
    EXPECT_EQ(buffer, nullptr) << c.name;
    EXPECT_EQ(size, 0u) << c.name;
    // Matters most when the second read fails: a buffer has been allocated by then and must be
    // freed before returning.
    EXPECT_TRUE(Boot().ImageAllocations().empty()) << c.name;
  }
}

}  // namespace
