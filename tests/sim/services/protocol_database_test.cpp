/*
 * Drives the handle and protocol database through the boot services table: installing, replacing,
 * removing and opening interfaces, and finding handles by GUID, registration or device path.
 * Interfaces are mostly the addresses of three fixture ints, so a result is recognised by its
 * pointer. A registration has its own queue of handles, which tests empty with one LocateHandle
 * call per handle, either directly or from an event notification. Device paths are byte vectors
 * installed by pointer, so each vector has to stay alive and unchanged while later lookups walk
 * it.
 */
#include <cstring>

#include "services_fixture.h"
#include "uefi/protocols/device_path.h"

namespace {

class ProtocolTest : public ServicesTest {
 protected:
  // Passing no handle makes the call create one, and h, a local copy, carries it back to the
  // caller. Passing an existing handle adds the protocol to it and returns the same handle.
  EFI_HANDLE Install(const EFI_GUID& guid, void* iface, EFI_HANDLE h = nullptr) {
    // The service takes a pointer to a non-const GUID, hence the copy. It is gone when Install
    // returns, so later lookups depend on the database having kept the GUID's value and not its
    // address.
    EFI_GUID g = guid;
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
    return h;
  }
  // Takes handles from a registration one call at a time until it reports none.
  std::vector<EFI_HANDLE> Drain(void* registration) {
    std::vector<EFI_HANDLE> out;
    // The limit turns a registration that never runs dry into a failed comparison and not an
    // endless loop.
    for (int guard = 0; guard < 100; ++guard) {
      EFI_HANDLE buffer[4] = {};
      UINTN size = sizeof buffer;
      EFI_STATUS s = bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, buffer);
      // The normal end of the queue. Any other status but success is recorded as a failure.
      if (s == EFI_NOT_FOUND) break;
      EXPECT_EQ(s, EFI_SUCCESS);
      EXPECT_EQ(size, sizeof(EFI_HANDLE));  // one handle per call, however large the buffer
      out.push_back(buffer[0]);
    }
    return out;
  }
  // Stand as interface pointers; the tests compare their addresses and do not use their values.
  int ia = 1, ib = 2, ic = 3;
};

// A protocol watch as drivers write it: create, register, signal once; the notification takes
// handles one per LocateHandle call.
struct Watch {
  // Stays the first member because tests write Watch w{bs}, which fills members in order.
  EFI_BOOT_SERVICES* bs = nullptr;
  // Filled in by RegisterProtocolNotify, which needs the event first. The notification reads it,
  // so the event must not be signalled before the registration exists.
  void* registration = nullptr;
  std::vector<EFI_HANDLE> seen;
};

// Empties the queue on each signal, since one signal may stand for several handles: the first one
// in the test below has two waiting.
void EFIAPI WatchNotify(EFI_EVENT, void* context) {
  auto* w = static_cast<Watch*>(context);
  for (int guard = 0; guard < 100; ++guard) {
    EFI_HANDLE h = nullptr;
    // Room for exactly one handle, which is all that a call with a registration returns.
    UINTN size = sizeof h;
    if (w->bs->LocateHandle(ByRegisterNotify, nullptr, w->registration, &size, &h) != EFI_SUCCESS) return;
    w->seen.push_back(h);
  }
}

TEST_F(ProtocolTest, WatchSeesEarlierInstallationsLaterOnesAndReinstallsAgain) {
  EFI_HANDLE h1 = Install(kTestProtocolA, &ia);
  EFI_HANDLE h2 = Install(kTestProtocolA, &ib);
  // Another protocol on a handle of its own, which must not show up in the watch.
  Install(kTestProtocolB, &ic);
  Watch w{bs};
  EFI_EVENT e = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WatchNotify, &w, &e), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kTestProtocolA, e, &w.registration), EFI_SUCCESS);
  EXPECT_TRUE(w.seen.empty());  // registering signals nothing
  // The handles that were there before the registration are already queued but nobody has been
  // told, so the driver signals the event itself to pick them up.
  bs->SignalEvent(e);
  EXPECT_EQ(w.seen, (std::vector<EFI_HANDLE>{h1, h2}));

  EFI_HANDLE h3 = Install(kTestProtocolA, &ic);
  // No signal is sent here: Install signals the event, and the notification has run by the time it
  // returns.
  EXPECT_EQ(w.seen, (std::vector<EFI_HANDLE>{h1, h2, h3}));
  // h1 was taken from the queue before, but a reinstall queues it again. It also swaps the
  // interface from &ia to &ib.
  ASSERT_EQ(bs->ReinstallProtocolInterface(h1, &kTestProtocolA, &ia, &ib), EFI_SUCCESS);
  EXPECT_EQ(w.seen, (std::vector<EFI_HANDLE>{h1, h2, h3, h1}));
  void* now = nullptr;
  ASSERT_EQ(bs->HandleProtocol(h1, &kTestProtocolA, &now), EFI_SUCCESS);
  EXPECT_EQ(now, &ib);
}

TEST_F(ProtocolTest, RegistrationsKeepSeparateQueues) {
  EFI_HANDLE h1 = Install(kTestProtocolA, &ia);
  EFI_EVENT e1 = nullptr, e2 = nullptr;
  // Registering needs an event, but this test reads the queues directly, so the events have no
  // notify function.
  bs->CreateEvent(0, 0, nullptr, nullptr, &e1);
  bs->CreateEvent(0, 0, nullptr, nullptr, &e2);
  void *r1 = nullptr, *r2 = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kTestProtocolA, e1, &r1), EFI_SUCCESS);
  EXPECT_EQ(Drain(r1), (std::vector<EFI_HANDLE>{h1}));
  EFI_HANDLE h2 = Install(kTestProtocolA, &ib);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kTestProtocolA, e2, &r2), EFI_SUCCESS);
  // h1 is offered again although r1 has already given it out, because a new registration starts
  // with all current carriers.
  EXPECT_EQ(Drain(r2), (std::vector<EFI_HANDLE>{h1, h2}));
  // Draining r2 took nothing from r1, which still holds the one handle installed since its last
  // drain.
  EXPECT_EQ(Drain(r1), (std::vector<EFI_HANDLE>{h2}));
  // A handle uninstalled before it was taken is not returned.
  EFI_HANDLE h3 = Install(kTestProtocolA, &ic);
  ASSERT_EQ(bs->UninstallProtocolInterface(h3, &kTestProtocolA, &ic), EFI_SUCCESS);
  EXPECT_TRUE(Drain(r1).empty());
  // LocateProtocol with a registration takes from the same queue.
  Install(kTestProtocolA, &ic);
  void* iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kTestProtocolA, r1, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ic);
  EXPECT_EQ(bs->LocateProtocol(&kTestProtocolA, r1, &iface), EFI_NOT_FOUND);
  // iface held &ic from the call before, so the null was written by the failing call.
  EXPECT_EQ(iface, nullptr);
  // With no registration the whole database is searched, whatever has been taken from the queues.
  EXPECT_EQ(bs->LocateProtocol(&kTestProtocolA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ia);  // the first instance
}

TEST_F(ProtocolTest, LocateHandleReportsTheSizeItNeeds) {
  EFI_HANDLE h1 = Install(kTestProtocolA, &ia);
  EFI_HANDLE h2 = Install(kTestProtocolA, &ib);
  EFI_EVENT e = nullptr;
  bs->CreateEvent(0, 0, nullptr, nullptr, &e);
  void* reg = nullptr;
  bs->RegisterProtocolNotify(&kTestProtocolA, e, &reg);

  EFI_HANDLE buffer[2] = {};
  // Room for one handle where two match. The call fails and stores the size needed, so the same
  // variable serves for the next try.
  UINTN size = sizeof(EFI_HANDLE);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kTestProtocolA, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  // size is now large enough, so the missing buffer is itself the error. With a size of 0, a null
  // buffer gives EFI_BUFFER_TOO_SMALL instead, as the AllHandles query in
  // InstallRulesAndHandleLifetime shows.
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kTestProtocolA, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kTestProtocolA, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h2);

  size = 0;  // too small for ByRegisterNotify: nothing is taken from the queue
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  // Both handles are still queued, so the failed call above took neither.
  EXPECT_EQ(Drain(reg), (std::vector<EFI_HANDLE>{h1, h2}));

  size = sizeof buffer;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kTestProtocolB, nullptr, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, nullptr, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  // The address of size was never returned by RegisterProtocolNotify, so it is refused as a
  // registration.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, &size, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kTestProtocolA, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, LocateHandleBufferHandsTheCallerAPoolBuffer) {
  EFI_HANDLE driver = protocols.CreateHandle();
  // Makes the driver the owner of the buffer that LocateHandleBuffer allocates, so a driver that
  // forgets to free it is charged with the leak.
  boot.currentImage = driver;
  EFI_HANDLE h1 = Install(kTestProtocolA, &ia);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kTestProtocolA, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], h1);
  ASSERT_NE(pool.Find(handles), nullptr);
  EXPECT_EQ(pool.Find(handles)->owner, driver);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);

  // The next allocation is the one for the result buffer. handles still points to the freed block,
  // so the null check below proves that the failing call clears it.
  pool.FailNth(1);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kTestProtocolA, nullptr, &count, &handles), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(handles, nullptr);
  // No match is reported as such, with a count of zero, and not as an empty buffer to be freed.
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kTestProtocolB, nullptr, &count, &handles), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
}

TEST_F(ProtocolTest, InstallRulesAndHandleLifetime) {
  EFI_HANDLE h = Install(kTestProtocolA, &ia);
  // A handle carries a protocol at most once, even if the second interface is a different one.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kTestProtocolA, EFI_NATIVE_INTERFACE, &ib), EFI_INVALID_PARAMETER);
  // An address the database never gave out as a handle.
  EFI_HANDLE bogus = &ia;
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kTestProtocolA, EFI_NATIVE_INTERFACE, &ib), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kTestProtocolA, EFI_NATIVE_INTERFACE, &ib), EFI_INVALID_PARAMETER);
  // The second protocol keeps the handle alive when the first is removed below.
  Install(kTestProtocolB, &ib, h);
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kTestProtocolA, &ib), EFI_NOT_FOUND);  // another interface
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kTestProtocolA, &ib, &ic), EFI_NOT_FOUND);

  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  // The GUIDs come in the order of installation. The array is a pool buffer the caller frees; the
  // GUIDs it points to are not freed one by one.
  ASSERT_EQ(bs->ProtocolsPerHandle(h, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_TRUE(GuidEquals(*guids[0], kTestProtocolA));
  EXPECT_TRUE(GuidEquals(*guids[1], kTestProtocolB));
  bs->FreePool(guids);

  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kTestProtocolA, &ia), EFI_SUCCESS);
  void* iface = nullptr;
  // EFI_UNSUPPORTED means the handle is live but lacks the protocol. Once the handle itself is
  // gone the same call gives EFI_INVALID_PARAMETER.
  EXPECT_EQ(bs->HandleProtocol(h, &kTestProtocolA, &iface), EFI_UNSUPPORTED);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kTestProtocolB, &ib), EFI_SUCCESS);
  // The last protocol gone, the handle is gone, and no later handle reuses it.
  EXPECT_EQ(bs->HandleProtocol(h, &kTestProtocolB, &iface), EFI_INVALID_PARAMETER);
  EXPECT_NE(Install(kTestProtocolA, &ia), h);
  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Only the newly made handle is counted; the dead one is no longer listed.
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
}

TEST_F(ProtocolTest, OpenProtocolModes) {
  EFI_HANDLE h = Install(kTestProtocolA, &ia);
  EFI_HANDLE agent = Install(kTestProtocolB, &ib);
  void* iface = nullptr;
  EXPECT_EQ(bs->OpenProtocol(h, &kTestProtocolA, &iface, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(iface, &ia);
  // This mode only asks whether the protocol is there and returns no interface, so the null
  // pointer is allowed. EFI_OPEN_PROTOCOL_GET_PROTOCOL has to store one and refuses null.
  EXPECT_EQ(bs->OpenProtocol(h, &kTestProtocolA, nullptr, agent, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(bs->OpenProtocol(h, &kTestProtocolB, nullptr, agent, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_EQ(bs->OpenProtocol(h, &kTestProtocolA, nullptr, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  // 0x40 is none of the open modes that UEFI defines.
  EXPECT_EQ(bs->OpenProtocol(h, &kTestProtocolA, &iface, agent, nullptr, 0x40), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseProtocol(h, &kTestProtocolA, agent, nullptr), EFI_SUCCESS);
  // The agent carries kTestProtocolB but h does not, so there is nothing to close.
  EXPECT_EQ(bs->CloseProtocol(h, &kTestProtocolB, agent, nullptr), EFI_NOT_FOUND);
}

TEST_F(ProtocolTest, InstallMultipleIsAllOrNothing) {
  EFI_EVENT e = nullptr;
  bs->CreateEvent(0, 0, nullptr, nullptr, &e);
  void* reg = nullptr;
  // Registered before the failing install, so that a handle queued for the first pair and then
  // rolled back would show up in the drain.
  bs->RegisterProtocolNotify(&kTestProtocolA, e, &reg);

  EFI_HANDLE h = nullptr;
  // The third pair repeats the first GUID: the first two must be removed again.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kTestProtocolA, &ia, &kTestProtocolB, &ib, &kTestProtocolA,
                                                  &ic, nullptr),
            EFI_INVALID_PARAMETER);
  // The handle made along the way is gone too, and the caller's variable does not keep it.
  EXPECT_EQ(h, nullptr);
  void* iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kTestProtocolA, nullptr, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateProtocol(&kTestProtocolB, nullptr, &iface), EFI_NOT_FOUND);
  EXPECT_TRUE(Drain(reg).empty());

  // On an existing handle, what was there before stays.
  EFI_HANDLE existing = Install(kTestProtocolB, &ib);
  // A could go on, but B is already there with &ib. Undoing the call must take off A only and
  // leave the older B alone.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&existing, &kTestProtocolA, &ia, &kTestProtocolB, &ic, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocols.Find(existing, kTestProtocolA), nullptr);
  EXPECT_EQ(protocols.Find(existing, kTestProtocolB), &ib);

  // h is still null, so one new handle is created and gets both protocols.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kTestProtocolA, &ia, &kTestProtocolB, &ib, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(protocols.Find(h, kTestProtocolA), &ia);
  EXPECT_EQ(protocols.Find(h, kTestProtocolB), &ib);
  EXPECT_EQ(Drain(reg), (std::vector<EFI_HANDLE>{h}));

  // B is installed with &ib, not &ic. One wrong pair fails the whole call, so A must still be on
  // the handle afterwards.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kTestProtocolA, &ia, &kTestProtocolB, &ic, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocols.Find(h, kTestProtocolA), &ia);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kTestProtocolA, &ia, &kTestProtocolB, &ib, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(protocols.IsHandle(h));
}

// Device paths as byte strings; each node is type, subtype, length (LE) and its data.
using Bytes = std::vector<UINT8>;
// The length counts the 4 header bytes, so 38 data bytes give 42. Its high byte is fixed at 0,
// which limits data to 251 bytes.
Bytes Node(UINT8 type, UINT8 sub, Bytes data) {
  Bytes n = {type, sub, static_cast<UINT8>(data.size() + 4), 0};
  n.insert(n.end(), data.begin(), data.end());
  return n;
}
// Joins the parts as they are and adds no end node, so callers put one last themselves.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Bytes kRoot = Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
const Bytes kBridge = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0x00, 0x1C});
// Differs from kBridge only in its last byte, so telling the two apart takes a comparison of the
// node's data, not just its header.
const Bytes kDisk = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0x00, 0x00});
// 42 bytes long with its header, the Length that the rewritten end node in a later test still
// carries.
const Bytes kPart = Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(38, 0x11));
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
// Subtype 0x01 ends one instance of a path and more may follow; 0xFF in kEnd ends the whole path.
const Bytes kInstanceEnd = {0x7F, 0x01, 0x04, 0x00};

// Points into the vector's own storage, so the result is valid only until the vector is resized or
// destroyed.
EFI_DEVICE_PATH_PROTOCOL* AsPath(Bytes& b) { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(b.data()); }

TEST_F(ProtocolTest, LocateDevicePathFindsTheLongestNodePrefix) {
  // Handle paths; the disk's carries no test protocol, so the bridge is the best carrier.
  Bytes rootPath = Cat({kRoot, kEnd});
  Bytes bridgePath = Cat({kRoot, kBridge, kEnd});
  Bytes diskPath = Cat({kRoot, kBridge, kDisk, kEnd});
  // Same leading bytes as the bridge node but a longer node: not a node prefix.
  Bytes longBridge = Cat({kRoot, Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0x00, 0x1C, 0x00}), kEnd});
  EFI_HANDLE root = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, AsPath(rootPath));
  Install(kTestProtocolA, &ia, root);
  EFI_HANDLE bridge = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, AsPath(bridgePath));
  Install(kTestProtocolA, &ib, bridge);
  // Has the deepest path but not the protocol searched for, so the search must fall back to the
  // bridge.
  Install(EFI_DEVICE_PATH_PROTOCOL_GUID, AsPath(diskPath));
  EFI_HANDLE odd = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, AsPath(longBridge));
  // This handle alone carries protocol B, so a search for B can match nothing but the path with
  // the longer node.
  Install(kTestProtocolB, &ib, odd);

  struct Case {
    const char* name;
    Bytes search;
    EFI_GUID* protocol;
    EFI_STATUS status;
    EFI_HANDLE handle;
    size_t rest;  // offset *DevicePath advances to
  };
  // kRoot is 12 bytes and kBridge 6, so a match on the bridge leaves the path at offset 18, on the
  // first node not matched. A match on the root leaves it at 12. In the instance case the walk
  // stops at the instance end, so the bridge node behind it does not count.
  const Case cases[] = {
      {"past the deepest carrier", Cat({kRoot, kBridge, kDisk, kPart, kEnd}), &kTestProtocolA, EFI_SUCCESS, bridge,
       kRoot.size() + kBridge.size()},
      {"exactly a carrier's path", Cat({kRoot, kBridge, kEnd}), &kTestProtocolA, EFI_SUCCESS, bridge,
       kRoot.size() + kBridge.size()},
      {"only the root matches", Cat({kRoot, kDisk, kEnd}), &kTestProtocolA, EFI_SUCCESS, root, kRoot.size()},
      {"the first instance only", Cat({kRoot, kInstanceEnd, kBridge, kEnd}), &kTestProtocolA, EFI_SUCCESS, root,
       kRoot.size()},
      {"a byte prefix that is no node prefix", Cat({kRoot, kBridge, kEnd}), &kTestProtocolB, EFI_NOT_FOUND, nullptr,
       0},
      {"nothing in common", Cat({kDisk, kEnd}), &kTestProtocolA, EFI_NOT_FOUND, nullptr, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The table is const and AsPath needs bytes it may hand out as writable, so each round works
    // on a copy.
    Bytes search = k.search;
    EFI_DEVICE_PATH_PROTOCOL* path = AsPath(search);
    EFI_HANDLE found = nullptr;
    EXPECT_EQ(bs->LocateDevicePath(k.protocol, &path, &found), k.status);
    EXPECT_EQ(found, k.handle);
    // Where nothing matches, rest is 0: the caller's path pointer must not have moved.
    EXPECT_EQ(reinterpret_cast<UINT8*>(path) - search.data(), static_cast<ptrdiff_t>(k.rest));
  }
  Bytes search = Cat({kRoot, kEnd});
  EFI_DEVICE_PATH_PROTOCOL* path = AsPath(search);
  // The root would match this path, so the missing place for the handle is the reason for the
  // failure.
  EXPECT_EQ(bs->LocateDevicePath(&kTestProtocolA, &path, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateDevicePath(&kTestProtocolA, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, DevicePathWalksStopAtTheEndNodeWhateverItsLengthAndAtShortNodes) {
  // The end node's Length is odd or zero; the bytes end right after its header, so a walk that
  // trusted the Length would run off the buffer (the sanitizer build catches it).
  Bytes bridgeOddEnd = Cat({kRoot, kBridge, {0x7F, 0xFF, 0x09, 0x00}});
  // The installed path ends in an odd end node as well, so both sides of the comparison are
  // tested.
  EFI_HANDLE bridge = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, AsPath(bridgeOddEnd));
  Install(kTestProtocolA, &ia, bridge);

  struct Case {
    const char* name;
    Bytes search;
    EFI_STATUS status;
    size_t rest;
  };
  // A node's Length must cover at least its 4-byte header; anything less ends the walk, and what
  // matched up to there decides. After root and bridge that is a full match at offset 18. After
  // the root alone the only carrier's path is not complete, so nothing is found and the path stays
  // at 0.
  const Case cases[] = {
      {"search ends with a zero-length end node", Cat({kRoot, kBridge, kDisk, {0x7F, 0xFF, 0x00, 0x00}}), EFI_SUCCESS,
       kRoot.size() + kBridge.size()},
      // A partition node turned into an end node in place keeps its own Length.
      {"partition rewritten as end", Cat({kRoot, kBridge, {0x7F, 0xFF, 42, 0x00}}), EFI_SUCCESS,
       kRoot.size() + kBridge.size()},
      {"a node of Length 2 stops the walk", Cat({kRoot, {0x01, 0x01, 0x02, 0x00}}), EFI_NOT_FOUND, 0},
      {"a node of Length 0 stops the walk", Cat({kRoot, kBridge, {0x04, 0x01, 0x00, 0x00}}), EFI_SUCCESS,
       kRoot.size() + kBridge.size()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes search = k.search;
    EFI_DEVICE_PATH_PROTOCOL* path = AsPath(search);
    EFI_HANDLE found = nullptr;
    EXPECT_EQ(bs->LocateDevicePath(&kTestProtocolA, &path, &found), k.status);
    EXPECT_EQ(found, k.status == EFI_SUCCESS ? bridge : nullptr);
    EXPECT_EQ(reinterpret_cast<UINT8*>(path) - search.data(), static_cast<ptrdiff_t>(k.rest));
  }
}

TEST_F(ProtocolTest, DuplicateDevicePathIsAlreadyStarted) {
  Bytes first = Cat({kRoot, kBridge, kEnd});
  // Equal bytes at another address: a duplicate is recognised by the path's contents, not by its
  // pointer.
  Bytes copy = first;
  Install(EFI_DEVICE_PATH_PROTOCOL_GUID, AsPath(first));
  EFI_HANDLE h = nullptr;
  // The test protocol comes first in the list, so it has to be gone again when the path is
  // refused.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kTestProtocolA, &ia, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  AsPath(copy), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(h, nullptr);
  void* iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kTestProtocolA, nullptr, &iface), EFI_NOT_FOUND);
}

TEST_F(ProtocolTest, LogLinesNameAnImageHandlesImageAndTheImageThatActed) {
  Bytes path = Cat({kRoot, kEnd});
  EFI_HANDLE driver = protocols.CreateHandle();
  // An empty name tells the log that a handle belongs to no image, and the line then shows the
  // handle's number alone.
  protocols.SetImageNamer([&](EFI_HANDLE h) { return h == driver ? std::string("BoardConfigDriver") : std::string(); });
  boot.currentImage = driver;
  EFI_HANDLE h = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, AsPath(path));
  Install(kTestProtocolA, &ia, h);
  bs->ReinstallProtocolInterface(h, &kTestProtocolA, &ia, &ib);
  // Uses &ib because the reinstall replaced &ia. The device path stays on h, so the handle lives
  // on for the installs below.
  bs->UninstallProtocolInterface(h, &kTestProtocolA, &ib);
  Install(kTestProtocolB, &ic, driver);
  // With no current image the log names the firmware core as the one that acted.
  boot.currentImage = nullptr;
  Install(kTestProtocolA, &ia, driver);
  boot.currentImage = h;  // a handle that is no image's
  Install(kTestProtocolB, &ib, h);
  // The driver's handle was created first and is number 1; Install made number 2. A GUID with a
  // known name is logged by it, and the test GUIDs by their digits.
  EXPECT_EQ(LogTexts(sim::log_category::kProtocol),
            (std::vector<std::string>{
                "install EFI_DEVICE_PATH_PROTOCOL_GUID on handle 2 by BoardConfigDriver",
                "install 1C0FFEE1-0001-4A4A-8001-020304050607 on handle 2 by BoardConfigDriver",
                "reinstall 1C0FFEE1-0001-4A4A-8001-020304050607 on handle 2 by BoardConfigDriver",
                "uninstall 1C0FFEE1-0001-4A4A-8001-020304050607 on handle 2 by BoardConfigDriver",
                "install 1C0FFEE2-0002-4B4B-8011-121314151617 on handle 1 (BoardConfigDriver) by BoardConfigDriver",
                "install 1C0FFEE1-0001-4A4A-8001-020304050607 on handle 1 (BoardConfigDriver) by firmware core",
                "install 1C0FFEE2-0002-4B4B-8011-121314151617 on handle 2 by handle 2",
            }));
}

}  // namespace
