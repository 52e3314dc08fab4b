/*
 * Calls the runtime services through their table, as firmware code would, and checks results,
 * virtual time and log entries. The fixture supplies the table together with the boot, clock and
 * log behind it. Tests advance that clock instead of waiting, and clear pointers in the boot to
 * see a service report that its backing is absent. A reset leaves the service as a BootEnded
 * exception.
 */
#include <gtest/gtest.h>

#include "sim/runtime/variable_fixture.h"
#include "sim/core/boot_ended.h"
#include "sim/services/crc32.h"

namespace sim {
namespace {

using RuntimeServices = RuntimeFixture;

TEST_F(RuntimeServices, HeaderIdentifiesTheTableWithAValidCrc) {
  EXPECT_EQ(rt_.Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(rt_.Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  EXPECT_EQ(rt_.Hdr.Revision, EFI_SPECIFICATION_REVISION);
  EFI_RUNTIME_SERVICES copy = rt_;
  // The checksum is calculated with its own field set to zero, so the same must be done here, on a
  // copy that leaves the live table alone.
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(rt_.Hdr.CRC32, Crc32({reinterpret_cast<const UINT8*>(&copy), sizeof copy}));
}

TEST_F(RuntimeServices, GetTimeFollowsTheVirtualClock) {
  EFI_TIME time{};
  EFI_TIME_CAPABILITIES caps{};
  ASSERT_EQ(rt_.GetTime(&time, &caps), EFI_SUCCESS);
  EXPECT_EQ(time.Year, 2026);
  EXPECT_EQ(time.Second, 0);
  EXPECT_EQ(caps.Resolution, 1u);
  EXPECT_EQ(caps.SetsToZero, FALSE);

  // What a Stall of 1.5 s and then 59 s does.
  clock_.AdvanceMicroseconds(1'500'000);
  ASSERT_EQ(rt_.GetTime(&time, nullptr), EFI_SUCCESS);
  // 1,500,000 microseconds split into 1 second and 500,000,000 nanoseconds.
  EXPECT_EQ(time.Second, 1);
  EXPECT_EQ(time.Nanosecond, 500'000'000u);
  clock_.AdvanceMicroseconds(59'000'000);
  ASSERT_EQ(rt_.GetTime(&time, nullptr), EFI_SUCCESS);
  // 1.5 s + 59 s = 60.5 s, which carries into the minute and leaves second 0.
  EXPECT_EQ(time.Minute, 1);
  EXPECT_EQ(time.Second, 0);

  EXPECT_EQ(rt_.GetTime(nullptr, &caps), EFI_INVALID_PARAMETER);
  // Cleared last, because every successful GetTime above needs the clock.
  boot_.clock = nullptr;
  EXPECT_EQ(rt_.GetTime(&time, nullptr), EFI_UNSUPPORTED);
}

TEST_F(RuntimeServices, ResetSystemEndsTheBootAndNeverReturns) {
  struct Case {
    EFI_RESET_TYPE type;
    EFI_STATUS status;
    std::string logged;
  };
  const Case cases[] = {
      {EfiResetCold, EFI_SUCCESS, "cold reset, status EFI_SUCCESS"},
      {EfiResetWarm, EFI_DEVICE_ERROR, "warm reset, status EFI_DEVICE_ERROR"},
  };
  for (const Case& c : cases) {
    // Stays false only if the call left by an exception. Without it, a ResetSystem that simply
    // returned would skip the checks in the handler and go unnoticed.
    bool returned = false;
    try {
      rt_.ResetSystem(c.type, c.status, 0, nullptr);
      returned = true;
    } catch (const BootEnded& ended) {
      EXPECT_EQ(ended.reason, BootEnded::Reason::Reset);
      EXPECT_EQ(ended.resetType, c.type);
      EXPECT_EQ(ended.resetStatus, c.status);
    }
    EXPECT_FALSE(returned);
    // The log grows over the loop, so the newest entry belongs to this case.
    EXPECT_EQ(log_.Entries(log_category::kReset).back().text, c.logged);
  }
  CHAR16 reason[] = u"capsule applied";
  // The size is in bytes and includes the terminator: 16 characters of 2 bytes make 32.
  EXPECT_THROW(rt_.ResetSystem(EfiResetPlatformSpecific, EFI_SUCCESS, sizeof reason, reason), BootEnded);
  EXPECT_EQ(log_.Entries(log_category::kReset).back().text,
            "platform-specific reset, status EFI_SUCCESS, \"capsule applied\"");
}

TEST_F(RuntimeServices, ServicesNotProvidedAreUnsupported) {
  EFI_TIME time{};
  BOOLEAN enabled, pending;
  UINT32 count;
  EXPECT_EQ(rt_.SetTime(&time), EFI_UNSUPPORTED);
  EXPECT_EQ(rt_.GetWakeupTime(&enabled, &pending, &time), EFI_UNSUPPORTED);
  EXPECT_EQ(rt_.SetWakeupTime(TRUE, &time), EFI_UNSUPPORTED);
  EXPECT_EQ(rt_.GetNextHighMonotonicCount(&count), EFI_UNSUPPORTED);
  EXPECT_EQ(rt_.UpdateCapsule(nullptr, 0, 0), EFI_UNSUPPORTED);
  // GetVariable is provided, but it needs the boot's variables, so it joins the unsupported
  // services once they are gone.
  boot_.variables = nullptr;
  UINTN size = 0;
  EFI_GUID guid = kVendor;
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u"A"), &guid, nullptr, &size, nullptr), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace sim
