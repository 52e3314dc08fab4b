/*
 * Checks events, notification order and task priority levels by signalling probe events through
 * the boot services table and comparing the order in which they ran with an expected trace. A
 * probe is the context of its event: the notify function finds it there, counts the run, appends
 * to the shared trace and then runs the action the test gave it, so signals and closes can come
 * from inside a notification. Raising the level before signalling holds notifications back, and
 * restoring it runs those above the new level. The last tests also cover the log and notifications
 * that never return.
 */
#include <functional>

#include "services_fixture.h"
#include "sim/core/boot_ended.h"
#include "sim/image/image_services.h"
#include "sim/image/image_table.h"
#include "uefi/guids.h"

namespace {

// A notification that records its run (and the level it ran at) in a shared trace, then does
// whatever the test asks of it from inside the notification.
struct Probe {
  std::string name;
  std::vector<std::string>* trace = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  // Runs inside the notification, at the notification's level. When it is empty, the trace gets
  // the name alone, without a "done" entry.
  std::function<void()> action;
  int runs = 0;
  // Level and image seen by the latest run; an earlier run's values are overwritten.
  EFI_TPL tpl = 0;
  EFI_HANDLE image = nullptr;
};

void EFIAPI ProbeNotify(EFI_EVENT, void* context) {
  auto* p = static_cast<Probe*>(context);
  ++p->runs;
  // Read directly: a RaiseTPL/RestoreTPL pair would itself dispatch queued notifications.
  p->tpl = sim::ActiveBoot().events->CurrentTpl();
  p->image = sim::ActiveBoot().currentImage;
  // The name goes in before the action and the "done" entry after it, so a notification that
  // preempts this one appears between the two, and one that had to queue appears after both.
  p->trace->push_back(p->name);
  if (p->action) {
    p->action();
    p->trace->push_back(p->name + " done");
  }
}

class EventsTest : public ServicesTest {
 public:  // cases of a table reach the fixture
  // Each probe has its own heap allocation, so the returned reference and the context pointer held
  // by an event stay valid when the vector grows.
  Probe& MakeProbe(const std::string& name) {
    probes_.push_back(std::make_unique<Probe>());
    Probe& p = *probes_.back();
    p.name = name;
    p.trace = &trace;
    p.bs = bs;
    return p;
  }
  // The probe's address becomes the notification context, so the probe must outlive the event.
  // Without a group the event stands alone.
  EFI_EVENT Create(Probe& p, EFI_TPL tpl = TPL_CALLBACK, const EFI_GUID* group = nullptr) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, ProbeNotify, &p, group, &e), EFI_SUCCESS);
    return e;
  }

  std::vector<std::string> trace;
  std::vector<std::unique_ptr<Probe>> probes_;
  sim::ImageTable images;  // for the tests that start an image
};

TEST_F(EventsTest, SignalAtApplicationLevelRunsTheNotificationBeforeSignalEventReturns) {
  Probe& p = MakeProbe("a");
  EFI_EVENT e = Create(p);
  ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  EXPECT_EQ(p.runs, 1);
  EXPECT_EQ(p.tpl, TPL_CALLBACK);
  // The notification ran at TPL_CALLBACK, but the caller gets its own level back.
  EXPECT_EQ(events.CurrentTpl(), TPL_APPLICATION);
}

// The first probe runs at TPL_CALLBACK and signals b at the same level, then n at TPL_NOTIFY.
// Although b was signalled first, it waits until the first notification has returned, while n runs
// inside the second SignalEvent call.
TEST_F(EventsTest, SignalFromInsideANotificationWaitsUntilTheNotificationReturns) {
  Probe& a = MakeProbe("a");
  Probe& b = MakeProbe("b");
  Probe& n = MakeProbe("n");
  EFI_EVENT eb = Create(b);
  EFI_EVENT en = Create(n, TPL_NOTIFY);
  // A signal at a level above the running one preempts it; one at the same level queues.
  a.action = [&] {
    bs->SignalEvent(eb);
    bs->SignalEvent(en);
    trace.push_back("a after signals");
  };
  bs->SignalEvent(Create(a));
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "n", "a after signals", "a done", "b"}));
  EXPECT_EQ(b.tpl, TPL_CALLBACK);
  EXPECT_EQ(n.tpl, TPL_NOTIFY);
}

TEST_F(EventsTest, QueuedNotificationsRunHigherLevelFirstThenInSignalOrder) {
  Probe& c1 = MakeProbe("c1");
  Probe& n1 = MakeProbe("n1");
  Probe& c2 = MakeProbe("c2");
  Probe& n2 = MakeProbe("n2");
  EFI_EVENT ec1 = Create(c1), en1 = Create(n1, TPL_NOTIFY), ec2 = Create(c2), en2 = Create(n2, TPL_NOTIFY);
  // At the highest level none of the four may run, so both queues fill up before anything is
  // dispatched. The signals alternate between the levels to tell ordering by level from ordering
  // by signal.
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  for (EFI_EVENT e : {ec1, en1, ec2, en2}) bs->SignalEvent(e);
  EXPECT_TRUE(trace.empty());
  bs->RestoreTPL(old);
  EXPECT_EQ(trace, (std::vector<std::string>{"n1", "n2", "c1", "c2"}));
}

TEST_F(EventsTest, RestoringToCallbackRunsOnlyTheNotifyLevelQueue) {
  Probe& c = MakeProbe("c");
  Probe& n = MakeProbe("n");
  EFI_EVENT ec = Create(c), en = Create(n, TPL_NOTIFY);
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->SignalEvent(ec);
  bs->SignalEvent(en);
  // A notification runs only when its level is above the current one. At TPL_CALLBACK that lets n
  // run and keeps c, whose level equals the current one, waiting for the next restore.
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(trace, (std::vector<std::string>{"n"}));
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(trace, (std::vector<std::string>{"n", "c"}));
}

TEST_F(EventsTest, AnEventSignalledTwiceWhilePendingRunsOnce) {
  Probe& p = MakeProbe("p");
  EFI_EVENT e = Create(p);
  // TPL_NOTIFY is above the event's TPL_CALLBACK, which keeps the first signal pending while the
  // second arrives.
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(e);
  bs->SignalEvent(e);
  EXPECT_EQ(events.PendingCount(), 1u);
  bs->RestoreTPL(old);
  EXPECT_EQ(p.runs, 1);
  // Once it has run it can be signalled again.
  bs->SignalEvent(e);
  EXPECT_EQ(p.runs, 2);
}

TEST_F(EventsTest, ClosingDuringDispatchIsSafeAndClosedEventsDoNotRun) {
  static const EFI_GUID group = {0x5A5A0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  // One row per way of closing an event while its group is being dispatched. Signalling a queues
  // a, b and c in the order they were created, so a's action always runs with the other two still
  // pending.
  struct Case {
    const char* name;
    // Builds events a, b, c (members of `group`); returns what to signal and sets a's action.
    std::function<EFI_EVENT(EventsTest&, EFI_EVENT a, EFI_EVENT b, EFI_EVENT c, Probe& pa)> arrange;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a closes a pending member of its group",
       [](EventsTest& t, EFI_EVENT a, EFI_EVENT b, EFI_EVENT, Probe& pa) {
         // The event is captured by value because the parameter is gone by the time the action
         // runs; the fixture outlives the action and can be captured by reference.
         pa.action = [&t, b] { EXPECT_EQ(t.bs->CloseEvent(b), EFI_SUCCESS); };
         return a;
       },
       {"a", "a done", "c"}},
      {"a closes itself",
       [](EventsTest& t, EFI_EVENT a, EFI_EVENT, EFI_EVENT, Probe& pa) {
         // The event closes while its own notification is on the stack. The notification must
         // still finish, hence "a done" in the trace, and the rest of the group must still run.
         pa.action = [&t, a] { EXPECT_EQ(t.bs->CloseEvent(a), EFI_SUCCESS); };
         return a;
       },
       {"a", "a done", "b", "c"}},
      {"a closes itself and re-signals the group",
       [](EventsTest& t, EFI_EVENT a, EFI_EVENT, EFI_EVENT c, Probe& pa) {
         // After closing itself, a is no longer a member, so signalling through c reaches b and c
         // only.
         pa.action = [&t, a, c] {
           t.bs->CloseEvent(a);
           t.bs->SignalEvent(c);  // b and c are pending already: nothing more queues
         };
         return a;
       },
       {"a", "a done", "b", "c"}},
      {"a closes a later pending member",
       [](EventsTest& t, EFI_EVENT a, EFI_EVENT, EFI_EVENT c, Probe& pa) {
         pa.action = [&t, c] { t.bs->CloseEvent(c); };
         return a;
       },
       {"a", "a done", "b"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The trace is shared by all rows, so entries from the previous row have to go first.
    trace.clear();
    Probe& pa = MakeProbe("a");
    Probe& pb = MakeProbe("b");
    Probe& pc = MakeProbe("c");
    // Creation order decides the order within the group, since all three have the same level.
    EFI_EVENT a = Create(pa, TPL_CALLBACK, &group);
    EFI_EVENT b = Create(pb, TPL_CALLBACK, &group);
    EFI_EVENT c = Create(pc, TPL_CALLBACK, &group);
    EFI_EVENT signal = k.arrange(*this, a, b, c, pa);
    EXPECT_EQ(bs->SignalEvent(signal), EFI_SUCCESS);
    EXPECT_EQ(trace, k.expected);
    EXPECT_EQ(events.PendingCount(), 0u);
    // Some rows have closed one of the events already. The survivors must be closed too, or they
    // would still belong to the static group and run in the next row.
    for (EFI_EVENT e : {a, b, c})
      if (events.IsEvent(e)) bs->CloseEvent(e);
  }
}

TEST_F(EventsTest, ClosingAPendingEventCancelsItsNotification) {
  Probe& p = MakeProbe("p");
  EFI_EVENT e = Create(p);
  // Holds the event pending, so that CloseEvent has a queued notification to remove.
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(e);
  EXPECT_EQ(bs->CloseEvent(e), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_EQ(p.runs, 0);
  // A closed handle is recognized as such and refused, for signalling as well as for closing
  // again.
  EXPECT_EQ(bs->SignalEvent(e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(e), EFI_INVALID_PARAMETER);
}

// Two events share one group, one is in another group and one is in none. Signalling e1 runs r2
// before r1, because the level decides the order and not which member was signalled.
TEST_F(EventsTest, SignallingOneGroupMemberSignalsTheWholeGroupOnly) {
  Probe& r1 = MakeProbe("r1");
  Probe& r2 = MakeProbe("r2");
  Probe& other = MakeProbe("other");
  Probe& plain = MakeProbe("plain");
  EFI_EVENT e1 = Create(r1, TPL_CALLBACK, &EFI_EVENT_GROUP_READY_TO_BOOT);
  Create(r2, TPL_NOTIFY, &EFI_EVENT_GROUP_READY_TO_BOOT);
  Create(other, TPL_CALLBACK, &EFI_END_OF_DXE_EVENT_GROUP_GUID);
  Create(plain);
  bs->SignalEvent(e1);
  EXPECT_EQ(trace, (std::vector<std::string>{"r2", "r1"}));
  // Signals a group by its GUID, without needing one of its member events.
  events.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(trace, (std::vector<std::string>{"r2", "r1", "other"}));
  EXPECT_EQ(plain.runs, 0);
  auto texts = LogTexts(sim::log_category::kEvent);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "signal group EFI_EVENT_GROUP_READY_TO_BOOT (2 members)");
}

// The event type alone places the event in the group: CreateEvent has no group argument, yet
// signalling the group's GUID reaches it.
TEST_F(EventsTest, ExitBootServicesTypeJoinsItsGroup) {
  Probe& p = MakeProbe("ebs");
  EFI_EVENT e = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, ProbeNotify, &p, &e), EFI_SUCCESS);
  events.SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  EXPECT_EQ(p.runs, 1);
}

// Notifications are accepted at TPL_CALLBACK and TPL_NOTIFY but not at the application level, the
// highest level, or a value in between such as 9, since TPL_CALLBACK is 8 and TPL_NOTIFY is 16. An
// event without a notify type needs neither a function nor a level.
TEST_F(EventsTest, CreateEventRejectsBadArguments) {
  static const EFI_GUID group = {0x5A5A0002, 0, 0, {0}};
  struct Case {
    const char* name;
    UINT32 type;
    EFI_TPL tpl;
    bool withNotify;
    const EFI_GUID* group;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"signal at callback", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
      {"signal at notify", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
      {"wait at callback", EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
      {"plain event needs no notify", 0, 0, false, nullptr, EFI_SUCCESS},
      {"timer", EVT_TIMER, 0, false, nullptr, EFI_SUCCESS},
      {"signal at application", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr, EFI_INVALID_PARAMETER},
      {"signal at high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr, EFI_INVALID_PARAMETER},
      {"signal at an odd level", EVT_NOTIFY_SIGNAL, 9, true, nullptr, EFI_INVALID_PARAMETER},
      {"signal without notify", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr, EFI_INVALID_PARAMETER},
      {"wait and signal", EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
      {"unknown type bit", EVT_NOTIFY_SIGNAL | 0x1000, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
      {"exit boot services with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &group,
       EFI_INVALID_PARAMETER},
  };
  Probe& p = MakeProbe("p");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEventEx(k.type, k.tpl, k.withNotify ? ProbeNotify : nullptr, &p, k.group, &e), k.expected);
    // A refused call must leave the caller's handle null, and a successful one must set it.
    EXPECT_EQ(e != nullptr, k.expected == EFI_SUCCESS);
  }
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &p, nullptr), EFI_INVALID_PARAMETER);
}

// The driver creates the event and the loader signals it. While the notification runs, the current
// image is the driver, so memory it allocates is charged to the driver; afterwards the loader is
// current again.
TEST_F(EventsTest, NotificationRunsAsTheImageThatCreatedTheEvent) {
  EFI_HANDLE driver = protocols.CreateHandle();
  EFI_HANDLE loader = protocols.CreateHandle();
  Probe& p = MakeProbe("p");
  void* kept = nullptr;
  // The allocation stays alive after the notification, so its recorded owner can be looked up in
  // the pool.
  p.action = [&] { ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 40, &kept), EFI_SUCCESS); };
  boot.currentImage = driver;
  EFI_EVENT e = Create(p);
  boot.currentImage = loader;
  bs->SignalEvent(e);
  EXPECT_EQ(p.image, driver);
  EXPECT_EQ(boot.currentImage, loader);
  ASSERT_NE(pool.Find(kept), nullptr);
  EXPECT_EQ(pool.Find(kept)->owner, driver);
}

TEST_F(EventsTest, InstallationInsideANotificationQueuesTheProtocolNotification) {
  Probe& watcher = MakeProbe("watch");
  Probe& installer = MakeProbe("install");
  EFI_EVENT watch = Create(watcher);
  void* registration = nullptr;
  // From here on, each installation of the protocol signals the watch event.
  ASSERT_EQ(bs->RegisterProtocolNotify(&kTestProtocolA, watch, &registration), EFI_SUCCESS);
  static int iface;
  installer.action = [&] {
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&h, &kTestProtocolA, EFI_NATIVE_INTERFACE, &iface), EFI_SUCCESS);
    // The installer runs at TPL_CALLBACK, the same level as the watcher, so the installation can
    // only queue the watcher's notification.
    EXPECT_EQ(watcher.runs, 0);
  };
  bs->SignalEvent(Create(installer));
  EXPECT_EQ(trace, (std::vector<std::string>{"install", "install done", "watch"}));
}

TEST_F(EventsTest, WaitAndCheckSeeOnlySignalledWaitEvents) {
  EFI_EVENT plain = nullptr;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &plain), EFI_SUCCESS);
  // Starts at a value no call here would store, so the later check for 0 proves that WaitForEvent
  // wrote it.
  UINTN index = 99;
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);
  // Nothing can signal it while the caller waits, so waiting would never end.
  EXPECT_EQ(bs->WaitForEvent(1, &plain, &index), EFI_UNSUPPORTED);
  bs->SignalEvent(plain);
  EXPECT_EQ(bs->WaitForEvent(1, &plain, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);  // the wait consumed the signal

  Probe& p = MakeProbe("p");
  EFI_EVENT signalType = Create(p);
  EFI_EVENT both[] = {plain, signalType};
  EXPECT_EQ(bs->CheckEvent(signalType), EFI_INVALID_PARAMETER);
  // The first event is valid but not signalled, so the wait goes on to the second, which has a
  // signal notification and cannot be waited on. The index then names the offender, 1.
  EXPECT_EQ(bs->WaitForEvent(2, both, &index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(index, 1u);
}

// Both calls are tried in the wrong direction: raising to a lower level and restoring to a higher
// one. Neither changes the level, and each leaves one misuse entry naming the image that made the
// call.
TEST_F(EventsTest, RaiseNeverLowersAndRestoreNeverRaisesAndEitherIsLoggedAsAMisuse) {
  EFI_HANDLE driver = protocols.CreateHandle();
  // The log gets its image names from this callback, so the expected texts can name the driver
  // without a real image being loaded.
  events.SetOwnerNamer([&](EFI_HANDLE h) { return h == driver ? std::string("ProbeDriver") : "firmware core"; });
  boot.currentImage = driver;
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_NOTIFY);  // to the same level: allowed
  EXPECT_TRUE(LogTexts(sim::log_category::kMisuse).empty());
  // The refused call still returns the level that was in force, so a caller that later restores
  // the returned value does no harm.
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  EXPECT_EQ(events.CurrentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(events.CurrentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(events.CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(LogTexts(sim::log_category::kMisuse),
            (std::vector<std::string>{
                "RaiseTPL(TPL_CALLBACK) by ProbeDriver at TPL_NOTIFY: below the current level, which stays",
                "RestoreTPL(TPL_HIGH_LEVEL) by ProbeDriver at TPL_NOTIFY: above the current level, which stays",
            }));
  const auto misuse = log.Entries(sim::log_category::kMisuse);
  ASSERT_EQ(misuse.size(), 2u);
  ASSERT_EQ(misuse[0].fields.size(), 3u);
  EXPECT_EQ(misuse[0].fields[1].key, "requested");
  // The requested level is also logged as a number, so a reader of the log need not parse the
  // text.
  EXPECT_EQ(std::get<UINT64>(misuse[0].fields[1].value), TPL_CALLBACK);
}

// Signals are logged at once, in signal order, and notifications only when they run. The signal
// order is 1 then 2, but event 2 is notified first because its level is higher.
TEST_F(EventsTest, AQueuedNotificationIsLoggedWhenItRunsWithItsLevel) {
  Probe& c = MakeProbe("c");
  Probe& n = MakeProbe("n");
  EFI_EVENT ec = Create(c);
  EFI_EVENT en = Create(n, TPL_NOTIFY);
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->SignalEvent(ec);
  bs->SignalEvent(en);
  EXPECT_EQ(LogTexts(sim::log_category::kEvent),
            (std::vector<std::string>{"signal event 1 of firmware core", "signal event 2 of firmware core"}));
  bs->RestoreTPL(old);
  EXPECT_EQ(LogTexts(sim::log_category::kEvent),
            (std::vector<std::string>{"signal event 1 of firmware core", "signal event 2 of firmware core",
                                      "notify event 2 of firmware core at TPL_NOTIFY",
                                      "notify event 1 of firmware core at TPL_CALLBACK"}));
}

// An image whose entry point signals a group of two events: the first notification calls Exit
// for the image, so neither it nor the entry point returns.
struct ExitingImage {
  EFI_BOOT_SERVICES* bs = nullptr;
  // Passed to Exit, which needs the handle of the image to leave.
  EFI_HANDLE handle = nullptr;
  EFI_EVENT first = nullptr;
};
ExitingImage* gExitingImage = nullptr;  // the entry point has no context argument

// Exit does not return here: control goes straight back to the StartImage call, past the
// notification, the dispatcher and the entry point. The level and the current image must be put
// back on that path too.
void EFIAPI ExitFromNotify(EFI_EVENT, void*) {
  gExitingImage->bs->Exit(gExitingImage->handle, EFI_ABORTED, 0, nullptr);
}

EFI_STATUS EFIAPI ExitingEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gExitingImage->bs->SignalEvent(gExitingImage->first);
  return EFI_SUCCESS;  // not reached
}

TEST_F(EventsTest, TheLevelIsRestoredOnEveryWayOutOfANotification) {
  // Static, so the lambdas below can use it without a capture.
  static const EFI_GUID group = {0x5A5A0003, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 9}};
  boot.images = &images;
  // The fixture's table leaves StartImage and Exit null, and the last case calls both.
  sim::FillImageServices(bootServices);
  struct Case {
    const char* name;
    std::function<void(EventsTest&, Probe& second)> leave;  // signals a notification that leaves
  };
  const Case cases[] = {
      {"returns",
       [](EventsTest& t, Probe&) {
         Probe& p = t.MakeProbe("returns");
         t.bs->SignalEvent(t.Create(p));
       }},
      {"ends the boot",
       [](EventsTest& t, Probe&) {
         Probe& p = t.MakeProbe("resets");
         // The end of a boot travels as an exception through SignalEvent, so the dispatcher is
         // unwound instead of returning normally.
         p.action = [] { throw sim::BootEnded{sim::BootEnded::Reason::Reset, EfiResetCold, EFI_SUCCESS}; };
         EXPECT_THROW(t.bs->SignalEvent(t.Create(p)), sim::BootEnded);
       }},
      {"calls Exit",
       [](EventsTest& t, Probe& second) {
         auto image = std::make_unique<sim::Image>();
         image->name = "ExitingDriver";
         image->handle = t.protocols.CreateHandle();
         // Only the header field for the subsystem is filled in. The entry point is set directly
         // to a function of this test, so no image file has to be loaded.
         image->pe.emplace();
         image->pe->subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
         image->entry = ExitingEntry;
         // Static because the global pointer to it remains set after this lambda returns.
         static ExitingImage exiting;
         exiting = {t.bs, image->handle, nullptr};
         gExitingImage = &exiting;
         ASSERT_EQ(
             t.bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ExitFromNotify, nullptr, &group, &exiting.first),
             EFI_SUCCESS);
         // Created after the exiting event at the same level, so it is queued behind it and still
         // pending when Exit is called.
         t.Create(second, TPL_CALLBACK, &group);
         // Read before the image is moved into the table, after which the local pointer is empty.
         const EFI_HANDLE handle = image->handle;
         t.images.Add(std::move(image));
         // The status comes from the Exit call in the notification; the entry point's own
         // EFI_SUCCESS is never returned.
         EXPECT_EQ(t.bs->StartImage(handle, nullptr, nullptr), EFI_ABORTED);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    trace.clear();
    Probe& second = MakeProbe("second");
    k.leave(*this, second);
    // With the level left at TPL_CALLBACK, later notifications of that level would queue and never
    // run, so each way out must end at the application level.
    EXPECT_EQ(events.CurrentTpl(), TPL_APPLICATION);
    EXPECT_EQ(boot.currentImage, nullptr);
    // Later notifications run, and so does one the notification that left had kept waiting.
    Probe& later = MakeProbe("later");
    bs->SignalEvent(Create(later));
    EXPECT_EQ(later.runs, 1);
    EXPECT_EQ(later.tpl, TPL_CALLBACK);
    // The exiting notification is not a probe and leaves no trace entry. The pending member must
    // run exactly once, ahead of the event signalled later.
    if (std::string(k.name) == "calls Exit") EXPECT_EQ(trace, (std::vector<std::string>{"second", "later"}));
  }
}

}  // namespace
