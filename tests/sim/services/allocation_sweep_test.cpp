// Allocation-failure sweeps: each flow runs with its first, second, ... allocation failed in
// turn. The service that meets the failure must answer EFI_OUT_OF_RESOURCES, nothing may leak,
// and the database must be as it was (or, where the call could finish, as a clean call leaves
// it). Pool sweeps fail the images' pool requests; host sweeps fail the simulator's own
// allocations, which no exception may carry into the caller's frames.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host_allocation_faults.h"
#include "services_fixture.h"

namespace {

class SweepTest : public ServicesTest {
 public:  // the flows and cases reach the fixture
  EFI_HANDLE Install(const EFI_GUID& guid, void* iface, EFI_HANDLE h = nullptr) {
    EFI_GUID g = guid;
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
    return h;
  }
  void* Register(const EFI_GUID& guid) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &e), EFI_SUCCESS);
    void* registration = nullptr;
    EFI_GUID g = guid;
    EXPECT_EQ(bs->RegisterProtocolNotify(&g, e, &registration), EFI_SUCCESS);
    registrations.push_back(registration);
    return registration;
  }

  // What a handle is, without its number: its interfaces and their opens. An agent or
  // controller is shown by its first interface.
  std::string Describe(EFI_HANDLE h) {
    if (h == nullptr) return "-";
    EFI_GUID** guids = nullptr;
    UINTN count = 0;
    if (protocols.ProtocolsPerHandle(pool, h, &guids, &count) != EFI_SUCCESS) return "gone";
    std::string text = "[";
    for (UINTN i = 0; i < count; ++i) {
      char item[96];
      std::snprintf(item, sizeof item, "%08X=%p", guids[i]->Data1, protocols.Find(h, *guids[i]));
      text += item;
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
      UINTN n = 0;
      if (protocols.OpenProtocolInformation(pool, h, guids[i], &entries, &n) == EFI_SUCCESS) {
        for (UINTN j = 0; j < n; ++j)
          text += " open(" + First(entries[j].AgentHandle) + "," + First(entries[j].ControllerHandle) + "," +
                  std::to_string(entries[j].Attributes) + "x" + std::to_string(entries[j].OpenCount) + ")";
        pool.FreePool(entries);
      }
      text += ";";
    }
    pool.FreePool(guids);
    return text + "]";
  }
  std::string First(EFI_HANDLE h) {
    EFI_GUID** guids = nullptr;
    UINTN count = 0;
    if (h == nullptr || protocols.ProtocolsPerHandle(pool, h, &guids, &count) != EFI_SUCCESS) return "-";
    char item[32];
    std::snprintf(item, sizeof item, "%p", count == 0 ? nullptr : protocols.Find(h, *guids[0]));
    pool.FreePool(guids);
    return item;
  }
  // The state a failed call must leave untouched, independent of handle numbers.
  std::string Snapshot() {
    const UINT64 mark = pool.Checkpoint();
    std::vector<std::string> handles;
    for (EFI_HANDLE h : protocols.AllHandles()) handles.push_back(Describe(h));
    std::sort(handles.begin(), handles.end());
    std::string text;
    for (const auto& h : handles) text += h + "\n";
    for (void* r : registrations) {
      text += "pending:";
      for (EFI_HANDLE h : protocols.PendingHandles(r)) text += " " + Describe(h);
      text += "\n";
    }
    text += "queued notifications: " + std::to_string(events.PendingCount()) + "\n";
    for (const auto& t : configTables->Entries()) {
      char item[64];
      std::snprintf(item, sizeof item, "table %08X=%p\n", t.VendorGuid.Data1, t.VendorTable);
      text += item;
    }
    text += "pool blocks: " + std::to_string(pool.Outstanding().size() - pool.AllocatedSince(mark).size()) + "\n";
    text += "notifications run: " + std::to_string(notified) + "\n";
    return text;
  }

  std::vector<void*> registrations;  // shown in snapshots
  int notified = 0;
  int values[8] = {};
};

// Pool sweeps: a flow of several services, as a driver writes it. `allocations` is how many
// pool requests the whole flow makes; the sweep fails each, and then checks that the flow, with
// nothing failed, makes no more than that.
struct Flow {
  const char* name;
  UINT64 allocations;
  // Builds what the flow walks; returns the handles a consuming flow must take, in order.
  std::vector<EFI_HANDLE> (*arrange)(SweepTest&);
  // Runs the flow, freeing what it gets; appends every status it receives; returns what it took.
  std::vector<EFI_HANDLE> (*run)(SweepTest&, std::vector<EFI_STATUS>& statuses);
  bool consumes;  // takes from a registration: checked by what it took, not by the snapshot
};

// Every handle, every protocol on it, and who has each open.
std::vector<EFI_HANDLE> ArrangeHandleDatabase(SweepTest& t) {
  EFI_HANDLE a = t.Install(kTestProtocolA, &t.values[0]);
  t.Install(kTestProtocolB, &t.values[1], a);
  EFI_HANDLE b = t.Install(kTestProtocolA, &t.values[2]);
  EFI_HANDLE c = t.Install(kTestProtocolB, &t.values[3]);
  void* iface = nullptr;
  EXPECT_EQ(t.bs->OpenProtocol(a, &kTestProtocolA, &iface, b, c, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  EXPECT_EQ(t.bs->OpenProtocol(c, &kTestProtocolB, &iface, b, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  return {};
}

std::vector<EFI_HANDLE> WalkHandleDatabase(SweepTest& t, std::vector<EFI_STATUS>& statuses) {
  UINTN handleCount = 0;
  EFI_HANDLE* handles = nullptr;
  statuses.push_back(t.bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &handleCount, &handles));
  if (EFI_ERROR(statuses.back())) return {};
  for (UINTN i = 0; i < handleCount; ++i) {
    EFI_GUID** guids = nullptr;
    UINTN guidCount = 0;
    statuses.push_back(t.bs->ProtocolsPerHandle(handles[i], &guids, &guidCount));
    if (EFI_ERROR(statuses.back())) continue;  // this handle's protocols are unknown; on to the next
    for (UINTN j = 0; j < guidCount; ++j) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
      UINTN entryCount = 0;
      statuses.push_back(t.bs->OpenProtocolInformation(handles[i], guids[j], &entries, &entryCount));
      if (!EFI_ERROR(statuses.back())) t.bs->FreePool(entries);
    }
    t.bs->FreePool(guids);
  }
  t.bs->FreePool(handles);
  return {};
}

// A protocol watch taking its handles as buffers; a call that fails is retried, as the next
// signal of the watch would.
std::vector<EFI_HANDLE> ArrangeWatch(SweepTest& t) {
  EFI_HANDLE h1 = t.Install(kTestProtocolA, &t.values[0]);
  EFI_HANDLE h2 = t.Install(kTestProtocolA, &t.values[1]);
  t.Install(kTestProtocolB, &t.values[2]);
  t.Register(kTestProtocolA);
  EFI_HANDLE h3 = t.Install(kTestProtocolA, &t.values[3]);
  t.bs->ReinstallProtocolInterface(h1, &kTestProtocolA, &t.values[0], &t.values[4]);
  return {h1, h2, h3, h1};
}

std::vector<EFI_HANDLE> DrainWatch(SweepTest& t, std::vector<EFI_STATUS>& statuses) {
  std::vector<EFI_HANDLE> taken;
  for (int guard = 0; guard < 20; ++guard) {
    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    statuses.push_back(t.bs->LocateHandleBuffer(ByRegisterNotify, nullptr, t.registrations[0], &count, &buffer));
    if (statuses.back() == EFI_NOT_FOUND) break;
    if (EFI_ERROR(statuses.back())) continue;
    taken.insert(taken.end(), buffer, buffer + count);
    t.bs->FreePool(buffer);
  }
  return taken;
}

const Flow kFlows[] = {
    {"HandleDatabaseWalk", 8, ArrangeHandleDatabase, WalkHandleDatabase, false},
    {"ProtocolWatchByBuffer", 4, ArrangeWatch, DrainWatch, true},
};

struct FlowStep {
  const Flow* flow;
  UINT64 fail;  // the allocation to fail; allocations + 1: none fails
};

// Failure messages name the step, not its bytes.
void PrintTo(const FlowStep& s, std::ostream* os) { *os << s.flow->name << " failing allocation " << s.fail; }

class PoolSweep : public SweepTest, public ::testing::WithParamInterface<FlowStep> {};

TEST_P(PoolSweep, TheFailedServiceAnswersOutOfResourcesAndNothingIsLostOrLeaked) {
  const Flow& flow = *GetParam().flow;
  const UINT64 fail = GetParam().fail;
  const bool faulted = fail <= flow.allocations;
  const std::vector<EFI_HANDLE> expected = flow.arrange(*this);
  const std::string before = Snapshot();
  const UINT64 mark = pool.Checkpoint();
  const UINT64 injectedBefore = pool.InjectedFailures();
  pool.FailNth(fail);
  std::vector<EFI_STATUS> statuses;
  const std::vector<EFI_HANDLE> taken = flow.run(*this, statuses);
  pool.ClearFaults();

  EXPECT_EQ(pool.InjectedFailures() - injectedBefore, faulted ? 1u : 0u)
      << (faulted ? "the flow made fewer allocations than it declares"
                  : "the flow made more allocations than it declares");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), EFI_OUT_OF_RESOURCES), faulted ? 1 : 0);
  for (EFI_STATUS s : statuses)
    if (s != EFI_OUT_OF_RESOURCES) EXPECT_TRUE(s == EFI_SUCCESS || s == EFI_NOT_FOUND) << s;
  EXPECT_TRUE(pool.AllocatedSince(mark).empty()) << pool.LeakReport(pool.AllocatedSince(mark));
  if (flow.consumes) {
    EXPECT_EQ(taken, expected);  // nothing skipped or taken twice because a call failed
    EXPECT_TRUE(protocols.PendingHandles(registrations[0]).empty());
  } else {
    EXPECT_EQ(Snapshot(), before);
  }
}

std::vector<FlowStep> AllFlowSteps() {
  std::vector<FlowStep> steps;
  for (const Flow& f : kFlows)
    for (UINT64 n = 1; n <= f.allocations + 1; ++n) steps.push_back({&f, n});
  return steps;
}

INSTANTIATE_TEST_SUITE_P(Flows, PoolSweep, ::testing::ValuesIn(AllFlowSteps()),
                         [](const ::testing::TestParamInfo<FlowStep>& info) {
                           const FlowStep& s = info.param;
                           return std::string(s.flow->name) +
                                  (s.fail <= s.flow->allocations ? "_fail" + std::to_string(s.fail) : "_complete");
                         });

// Host sweeps: one service call with the simulator's nth host allocation failed, n = 1, 2, ...
// until the call no longer reaches the failure. The call answers EFI_OUT_OF_RESOURCES with
// nothing changed, or (when the failure only cost it a log record) succeeds whole.
struct HostCase {
  const char* name;
  std::function<void(SweepTest&)> arrange;    // once
  std::function<void(SweepTest&)> prepare;    // before each call
  std::function<EFI_STATUS(SweepTest&)> act;  // the call, run with the failure armed
  std::function<bool(SweepTest&)> untouched;  // after a failed call: its outputs were not written
  std::function<void(SweepTest&)> undo;       // after a successful call: what it made goes again
  std::function<void(SweepTest&)> unprepare;  // after each call
};

void Nothing(SweepTest&) {}

// What the cases keep between their steps.
struct HostCaseState {
  EFI_HANDLE handle = nullptr;
  EFI_HANDLE other = nullptr;
  EFI_EVENT event = nullptr;
  void* registration = nullptr;
  void* buffer = nullptr;
  UINTN count = 0;
};
HostCaseState gCase;  // reset by each case's prepare

void EFIAPI CountNotify(EFI_EVENT, void* context) { ++*static_cast<int*>(context); }

const HostCase kHostCases[] = {
    {"InstallOnANewHandle",
     [](SweepTest& t) {
       t.Install(kTestProtocolA, &t.values[0]);
       t.Register(kTestProtocolA);
     },
     [](SweepTest&) { gCase = {}; },
     [](SweepTest& t) {
       return t.bs->InstallProtocolInterface(&gCase.handle, &kTestProtocolA, EFI_NATIVE_INTERFACE, &t.values[1]);
     },
     [](SweepTest&) { return gCase.handle == nullptr; },
     [](SweepTest& t) {
       EXPECT_EQ(t.bs->UninstallProtocolInterface(gCase.handle, &kTestProtocolA, &t.values[1]), EFI_SUCCESS);
     },
     Nothing},
    {"InstallOnAnExistingHandle",
     [](SweepTest& t) {
       gCase.other = t.Install(kTestProtocolB, &t.values[0]);
       t.Register(kTestProtocolA);
     },
     [](SweepTest&) { gCase.handle = gCase.other; },
     [](SweepTest& t) {
       return t.bs->InstallProtocolInterface(&gCase.handle, &kTestProtocolA, EFI_NATIVE_INTERFACE, &t.values[1]);
     },
     [](SweepTest&) { return gCase.handle == gCase.other; },
     [](SweepTest& t) {
       EXPECT_EQ(t.bs->UninstallProtocolInterface(gCase.handle, &kTestProtocolA, &t.values[1]), EFI_SUCCESS);
     },
     Nothing},
    {"InstallMultiple",
     [](SweepTest& t) {
       t.Register(kTestProtocolA);
       t.Register(kTestProtocolB);
     },
     [](SweepTest&) { gCase = {}; },
     [](SweepTest& t) {
       return t.bs->InstallMultipleProtocolInterfaces(&gCase.handle, &kTestProtocolA, &t.values[1], &kTestProtocolB,
                                                      &t.values[2], nullptr);
     },
     [](SweepTest&) { return gCase.handle == nullptr; },
     [](SweepTest& t) {
       EXPECT_EQ(t.bs->UninstallMultipleProtocolInterfaces(gCase.handle, &kTestProtocolA, &t.values[1], &kTestProtocolB,
                                                           &t.values[2], nullptr),
                 EFI_SUCCESS);
     },
     Nothing},
    {"Reinstall",
     [](SweepTest& t) {
       gCase.handle = t.Install(kTestProtocolA, &t.values[0]);
       void* r = t.Register(kTestProtocolA);
       EXPECT_EQ(t.protocols.PendingHandles(r).size(), 1u);
       UINTN size = sizeof(EFI_HANDLE);
       EFI_HANDLE taken = nullptr;
       EXPECT_EQ(t.bs->LocateHandle(ByRegisterNotify, nullptr, r, &size, &taken), EFI_SUCCESS);
     },
     Nothing,
     [](SweepTest& t) {
       return t.bs->ReinstallProtocolInterface(gCase.handle, &kTestProtocolA, &t.values[0], &t.values[1]);
     },
     [](SweepTest& t) { return t.protocols.Find(gCase.handle, kTestProtocolA) == &t.values[0]; },
     [](SweepTest& t) {
       // Back to the first interface, and the two installations the watch saw taken again.
       EXPECT_EQ(t.bs->ReinstallProtocolInterface(gCase.handle, &kTestProtocolA, &t.values[1], &t.values[0]),
                 EFI_SUCCESS);
       for (int i = 0; i < 2; ++i) {
         UINTN size = sizeof(EFI_HANDLE);
         EFI_HANDLE taken = nullptr;
         EXPECT_EQ(t.bs->LocateHandle(ByRegisterNotify, nullptr, t.registrations[0], &size, &taken), EFI_SUCCESS);
       }
     },
     Nothing},
    {"RegisterProtocolNotify",
     [](SweepTest& t) {
       t.Install(kTestProtocolA, &t.values[0]);
       t.Install(kTestProtocolA, &t.values[1]);
     },
     [](SweepTest& t) {
       gCase.registration = nullptr;
       EXPECT_EQ(t.bs->CreateEvent(0, 0, nullptr, nullptr, &gCase.event), EFI_SUCCESS);
     },
     [](SweepTest& t) {
       const EFI_STATUS s = t.bs->RegisterProtocolNotify(&kTestProtocolA, gCase.event, &gCase.registration);
       if (s == EFI_SUCCESS) t.registrations.push_back(gCase.registration);
       return s;
     },
     [](SweepTest&) { return gCase.registration == nullptr; },
     [](SweepTest& t) { t.registrations.pop_back(); },
     [](SweepTest& t) { EXPECT_EQ(t.bs->CloseEvent(gCase.event), EFI_SUCCESS); }},
    {"OpenByDriver",
     [](SweepTest& t) {
       gCase.handle = t.Install(kTestProtocolA, &t.values[0]);
       gCase.other = t.Install(kTestProtocolB, &t.values[1]);
     },
     [](SweepTest&) { gCase.buffer = nullptr; },
     [](SweepTest& t) {
       return t.bs->OpenProtocol(gCase.handle, &kTestProtocolA, &gCase.buffer, gCase.other, gCase.other,
                                 EFI_OPEN_PROTOCOL_BY_DRIVER);
     },
     [](SweepTest&) { return gCase.buffer == nullptr; },
     [](SweepTest& t) {
       EXPECT_EQ(t.bs->CloseProtocol(gCase.handle, &kTestProtocolA, gCase.other, gCase.other), EFI_SUCCESS);
     },
     Nothing},
    {"LocateHandleBufferByRegisterNotify",
     [](SweepTest& t) { t.Register(kTestProtocolA); },
     [](SweepTest& t) {
       gCase.buffer = nullptr;
       gCase.handle = t.Install(kTestProtocolA, &t.values[0]);
     },
     [](SweepTest& t) {
       return t.bs->LocateHandleBuffer(ByRegisterNotify, nullptr, t.registrations[0], &gCase.count,
                                       reinterpret_cast<EFI_HANDLE**>(&gCase.buffer));
     },
     [](SweepTest&) { return gCase.buffer == nullptr; },
     [](SweepTest& t) { EXPECT_EQ(t.bs->FreePool(gCase.buffer), EFI_SUCCESS); },
     [](SweepTest& t) {
       EXPECT_EQ(t.bs->UninstallProtocolInterface(gCase.handle, &kTestProtocolA, &t.values[0]), EFI_SUCCESS);
     }},
    {"LocateHandleByProtocol",
     [](SweepTest& t) {
       t.Install(kTestProtocolA, &t.values[0]);
       t.Install(kTestProtocolA, &t.values[1]);
     },
     Nothing,
     [](SweepTest& t) {
       EFI_HANDLE found[4] = {};
       UINTN size = sizeof found;
       return t.bs->LocateHandle(ByProtocol, &kTestProtocolA, nullptr, &size, found);
     },
     [](SweepTest&) { return true; }, Nothing, Nothing},
    {"CreateEventEx",
     Nothing,
     [](SweepTest&) { gCase.event = nullptr; },
     [](SweepTest& t) {
       return t.bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &t.notified, &kTestProtocolA,
                                  &gCase.event);
     },
     [](SweepTest&) { return gCase.event == nullptr; },
     [](SweepTest& t) { EXPECT_EQ(t.bs->CloseEvent(gCase.event), EFI_SUCCESS); },
     Nothing},
    {"SignalEvent",
     [](SweepTest& t) {
       EXPECT_EQ(t.bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &t.notified, &gCase.event),
                 EFI_SUCCESS);
     },
     Nothing,
     [](SweepTest& t) { return t.bs->SignalEvent(gCase.event); },
     [](SweepTest&) { return true; },
     [](SweepTest& t) { t.notified = 0; },
     Nothing},
    {"InstallConfigurationTable",
     Nothing,
     Nothing,
     [](SweepTest& t) { return t.bs->InstallConfigurationTable(&kTestProtocolA, &t.values[0]); },
     [](SweepTest&) { return true; },
     [](SweepTest& t) { EXPECT_EQ(t.bs->InstallConfigurationTable(&kTestProtocolA, nullptr), EFI_SUCCESS); },
     Nothing},
    {"AllocatePool",
     Nothing,
     [](SweepTest&) { gCase.buffer = &gCase; },
     [](SweepTest& t) { return t.bs->AllocatePool(EfiBootServicesData, 24, &gCase.buffer); },
     [](SweepTest&) { return gCase.buffer == nullptr; },
     [](SweepTest& t) { EXPECT_EQ(t.bs->FreePool(gCase.buffer), EFI_SUCCESS); },
     Nothing},
};

struct HostCaseRef {
  const HostCase* k;
};
void PrintTo(const HostCaseRef& r, std::ostream* os) { *os << r.k->name; }

class HostSweep : public SweepTest, public ::testing::WithParamInterface<HostCaseRef> {};

TEST_P(HostSweep, EveryHostAllocationFailureIsRefusedWholeOrCostsOnlyALogRecord) {
  const HostCase& k = *GetParam().k;
  gCase = {};
  k.arrange(*this);
  const std::string arranged = Snapshot();
  // A clean call first: the state it leaves is what a call that succeeds must leave.
  k.prepare(*this);
  const std::string prepared = Snapshot();
  ASSERT_EQ(k.act(*this), EFI_SUCCESS);
  const std::string done = Snapshot();
  k.undo(*this);
  k.unprepare(*this);
  ASSERT_EQ(Snapshot(), arranged);

  constexpr size_t kMaxAllocations = 500;
  size_t failures = 0;
  bool finished = false;
  for (size_t n = 1; n <= kMaxAllocations && !finished; ++n) {
    SCOPED_TRACE("host allocation " + std::to_string(n));
    k.prepare(*this);
    ASSERT_EQ(Snapshot(), prepared);
    EFI_STATUS status = EFI_SUCCESS;
    bool failed = false;
    {
      sim::test::HostAllocationFault fault(n);
      EXPECT_NO_THROW(status = k.act(*this));
      failed = sim::test::HostAllocationFailed();
    }
    finished = !failed;  // the call made fewer than n allocations: every one has been failed
    if (status == EFI_OUT_OF_RESOURCES) {
      ++failures;
      EXPECT_TRUE(failed);
      EXPECT_EQ(Snapshot(), prepared);
      EXPECT_TRUE(k.untouched(*this));
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(Snapshot(), done);
      k.undo(*this);
    }
    k.unprepare(*this);
    EXPECT_EQ(Snapshot(), arranged);
  }
  EXPECT_TRUE(finished) << "more than " << kMaxAllocations << " host allocations";
  RecordProperty("refused", static_cast<int>(failures));
}

INSTANTIATE_TEST_SUITE_P(Services, HostSweep, ::testing::ValuesIn([] {
                           std::vector<HostCaseRef> all;
                           for (const HostCase& k : kHostCases) all.push_back({&k});
                           return all;
                         }()),
                         [](const ::testing::TestParamInfo<HostCaseRef>& info) {
                           return std::string(info.param.k->name);
                         });

}  // namespace
