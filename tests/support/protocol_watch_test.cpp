// Protocol watches over the simulated event system and protocol database.
#include <gtest/gtest.h>

#include <vector>

#include "support/services/protocol_watch.h"
#include "support/services/service_globals.h"
#include "tests/support/support_fixture.h"

namespace {

// The interface under watch. The tests only install it and look it up; its interface pointer is
// never read in these tests.
constexpr EFI_GUID kWatched = {0x78DBCABF, 0xC544, 0x4E6F, {0xAF, 0x3A, 0x71, 0x17, 0xD9, 0x42, 0x4E, 0xD1}};

// What the notification saw; the watch passes no context, so it lives here.
struct Seen {
  // Filled in by WatchProtocol and used by TakeOneHandle as its search key. It has to be set
  // before the first notification, which already runs inside WatchProtocol.
  void* registration = nullptr;
  int runs = 0;
  std::vector<EFI_HANDLE> handles;
} seen;

// Takes one handle per run, as the drivers' notifications do.
void EFIAPI TakeOneHandle(EFI_EVENT, void* context) {
  ++seen.runs;
  EXPECT_EQ(context, nullptr);
  EFI_HANDLE handle = nullptr;
  // Room for exactly one handle. A ByRegisterNotify search gives the next instance not yet
  // returned for this registration, so one run takes one handle. A run that finds none still
  // counts in `runs`.
  UINTN size = sizeof handle;
  if (gBS->LocateHandle(ByRegisterNotify, nullptr, seen.registration, &size, &handle) == EFI_SUCCESS) {
    seen.handles.push_back(handle);
  }
}

class ProtocolWatch : public support_test::SupportTest {
 protected:
  // `seen` is a global that outlives each test, so counts and handles from the previous test have
  // to be cleared here.
  ProtocolWatch() { seen = {}; }
  EFI_HANDLE Install() {
    // Starting from null makes the database create a new handle, so each call adds a separate
    // instance.
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(Boot().Protocols().InstallProtocolInterface(&handle, &kWatched, EFI_NATIVE_INTERFACE, &seen), EFI_SUCCESS);
    return handle;
  }
};

TEST_F(ProtocolWatch, RunsAtOnceForEarlierInstancesThenForEachNewOneAtCallbackLevel) {
  EFI_HANDLE earlier = Install();
  EFI_EVENT event = WatchProtocol(&kWatched, TakeOneHandle, &seen.registration);
  ASSERT_NE(event, nullptr);
  EXPECT_NE(seen.registration, nullptr);
  // The run came from WatchProtocol itself: nothing has been installed since the event was made.
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.handles, std::vector<EFI_HANDLE>{earlier});

  EFI_HANDLE later = Install();
  EXPECT_EQ(seen.runs, 2);

  // Held back while the level is at TPL_CALLBACK, run when it drops.
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  // A callback-level notification runs only while the current level is below TPL_CALLBACK, so this
  // install leaves it pending until RestoreTPL.
  EFI_HANDLE held = Install();
  EXPECT_EQ(seen.runs, 2);
  gBS->RestoreTPL(old);
  EXPECT_EQ(seen.runs, 3);
  EXPECT_EQ(seen.handles, (std::vector<EFI_HANDLE>{earlier, later, held}));
}

int registrations = 0;
EFI_STATUS EFIAPI FailCreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT* event) {
  *event = nullptr;
  return EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI CountRegistration(EFI_GUID*, EFI_EVENT, void**) {
  ++registrations;
  return EFI_SUCCESS;
}

TEST_F(ProtocolWatch, NoEventMeansNothingRegisteredOrRun) {
  // With an instance already present, a notification started by mistake would show up in
  // `seen.runs`.
  Install();
  // A copy, so the boot's own table keeps its working services.
  EFI_BOOT_SERVICES failing = Boot().BootServices();
  failing.CreateEvent = FailCreateEvent;
  failing.RegisterProtocolNotify = CountRegistration;
  EFI_SYSTEM_TABLE st = *Boot().SystemTable();
  st.BootServices = &failing;
  SupportLibInit(Boot().ImageHandle(), &st);
  registrations = 0;
  EXPECT_EQ(WatchProtocol(&kWatched, TakeOneHandle, &seen.registration), nullptr);
  EXPECT_EQ(registrations, 0);
  EXPECT_EQ(seen.runs, 0);
  // `failing` and `st` are locals, so the library must be pointed back at the real table before
  // they go away.
  SupportLibInit(Boot().ImageHandle(), Boot().SystemTable());
}

}  // namespace
