// OpenProtocol, CloseProtocol and OpenProtocolInformation against the rules of the standard:
// the parameter checks, the BY_DRIVER and EXCLUSIVE conflicts, the records they leave, and what
// an open does to an uninstall or a reinstall.
#include <algorithm>
#include <string>
#include <vector>

#include "services_fixture.h"

namespace {

constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
// The one combination of two modes that opens successfully here; kDriver | kGet, for instance, is
// refused with EFI_INVALID_PARAMETER.
constexpr UINT32 kDriverExclusive = kDriver | kExclusive;

// The handles a case names. kDevice is the handle the interface is on; kBogus is no handle.
enum Who { kNone, kDriverA, kDriverB, kController1, kController2, kDevice, kBogus };

// One OpenProtocol call on kDevice, in names rather than handles. The names are resolved when
// DoOpen runs, so a case table can be built before the device it will act on exists.
struct Open {
  Who agent;
  Who controller;
  UINT32 attributes;
};

// An EFI_OPEN_PROTOCOL_INFORMATION_ENTRY with its handles turned back into names. The defaulted
// comparison covers all four fields, and comparing vectors of entries also fixes their order,
// oldest record first.
struct Entry {
  Who agent;
  Who controller;
  UINT32 attributes;
  UINT32 openCount;
  bool operator==(const Entry&) const = default;
};

// Supplies the named handles and the shortcuts that the cases below are written in. A test calls
// NewDevice first, then opens through DoOpen or bs directly, and reads the records back with
// Entries.
class OpenProtocolTest : public ServicesTest {
 protected:
  // The agents and controllers carry kTestProtocolB and not kTestProtocolA, so they are real
  // handles that cannot be mistaken for the device under test. kNone keeps the null that handles_
  // is initialized with, and kBogus is a valid address that was never returned as a handle, so the
  // two exercise different parameter checks.
  OpenProtocolTest() {
    for (Who w : {kDriverA, kDriverB, kController1, kController2}) handles_[w] = Install(kTestProtocolB, &other_);
    handles_[kBogus] = &other_;
  }
  // With h null the service creates a handle and writes it to the local copy, which is returned;
  // with an existing handle the interface is added to that one. The GUID is copied because the
  // service takes a non-const pointer. EXPECT is used since ASSERT cannot return from a function
  // that has a value to return.
  EFI_HANDLE Install(const EFI_GUID& guid, void* iface, EFI_HANDLE h = nullptr) {
    EFI_GUID g = guid;
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
    return h;
  }
  // A fresh handle carrying the interface under test, as kDevice.
  EFI_HANDLE NewDevice() { return handles_[kDevice] = Install(kTestProtocolA, &interface_); }
  // The slot is read at the time of the call, so H(kDevice) means the handle of the latest
  // NewDevice, and is null before the first one.
  EFI_HANDLE H(Who w) const { return handles_[w]; }
  // The search starts at kNone, so a null handle is reported as kNone even while the kDevice slot
  // is still empty. A handle that is in no slot comes back as kBogus, which then fails the
  // comparison with the expected entries.
  Who Named(EFI_HANDLE h) const {
    for (int w = kNone; w <= kBogus; ++w)
      if (handles_[w] == h) return static_cast<Who>(w);
    return kBogus;
  }
  // Returns the status unchecked, because many cases expect a refusal. iface is passed on as it
  // is, so a kTest open may hand in null.
  EFI_STATUS DoOpen(const Open& o, void** iface) {
    return bs->OpenProtocol(H(kDevice), &kTestProtocolA, iface, H(o.agent), H(o.controller), o.attributes);
  }
  // Reads the records of one protocol on kDevice through the public service, so the protocol must
  // be on that handle or the first expectation fails.
  std::vector<Entry> Entries(const EFI_GUID& guid = kTestProtocolA) {
    EFI_GUID g = guid;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* buffer = nullptr;
    // Starting from a nonzero count means that an empty list has to come from the service writing
    // 0, not from the variable's initial value.
    UINTN count = 99;
    EXPECT_EQ(bs->OpenProtocolInformation(H(kDevice), &g, &buffer, &count), EFI_SUCCESS);
    std::vector<Entry> out;
    for (UINTN i = 0; i < count; ++i)
      out.push_back({Named(buffer[i].AgentHandle), Named(buffer[i].ControllerHandle), buffer[i].Attributes,
                     buffer[i].OpenCount});
    // This runs for an empty list too, so the service has to return a buffer that FreePool accepts
    // even when there are no records.
    EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
    return out;
  }

  // The addresses of these two serve as the interfaces; their values are not read. They are
  // separate objects so that a returned pointer shows which interface was found.
  int interface_ = 1;
  int other_ = 2;
  EFI_HANDLE handles_[kBogus + 1] = {};
};

// Each case makes its earlier opens on a fresh device, tries one more, and then checks the status,
// the returned pointer and the complete list of records. A refused open must leave the list as the
// earlier opens made it.
TEST_F(OpenProtocolTest, OpensFollowTheAttributeRules) {
  struct Case {
    const char* name;
    std::vector<Open> before;  // opens made first, each expected to succeed
    Open open;
    EFI_STATUS status;
    // Not looked at when the open is a plain kTest. EFI_ALREADY_STARTED still returns the
    // interface, unlike EFI_ACCESS_DENIED, which leaves null.
    bool returnsInterface;
    // The whole list, including the records of the opens in before.
    std::vector<Entry> after;
  };
  // Agent, controller and attributes together identify a record. Two kGet opens by kDriverA for
  // kController1 give one record with openCount 2; if the second is for kController2 instead,
  // there are two records with openCount 1 each.
  const Case cases[] = {
      // Parameter checks.
      {"attributes 0", {}, {kDriverA, kNone, 0}, EFI_INVALID_PARAMETER, false, {}},
      {"two modes at once", {}, {kDriverA, kController1, kDriver | kGet}, EFI_INVALID_PARAMETER, false, {}},
      {"an undefined bit", {}, {kDriverA, kController1, 0x40}, EFI_INVALID_PARAMETER, false, {}},
      {"by child: agent no handle", {}, {kBogus, kController1, kChild}, EFI_INVALID_PARAMETER, false, {}},
      {"by child: no controller", {}, {kDriverA, kNone, kChild}, EFI_INVALID_PARAMETER, false, {}},
      {"by child: the controller is the handle", {}, {kDriverA, kDevice, kChild}, EFI_INVALID_PARAMETER, false, {}},
      {"by driver: no agent", {}, {kNone, kController1, kDriver}, EFI_INVALID_PARAMETER, false, {}},
      {"by driver: controller no handle", {}, {kDriverA, kBogus, kDriver}, EFI_INVALID_PARAMETER, false, {}},
      {"by driver exclusive: no controller", {}, {kDriverA, kNone, kDriverExclusive}, EFI_INVALID_PARAMETER, false, {}},
      {"exclusive: no agent", {}, {kNone, kNone, kExclusive}, EFI_INVALID_PARAMETER, false, {}},
      // Opens without conflicts, and the records they leave.
      {"get without an agent is not recorded", {}, {kNone, kNone, kGet}, EFI_SUCCESS, true, {}},
      {"by handle", {}, {kDriverA, kNone, kByHandle}, EFI_SUCCESS, true, {{kDriverA, kNone, kByHandle, 1}}},
      {"test", {}, {kDriverA, kController1, kTest}, EFI_SUCCESS, false, {{kDriverA, kController1, kTest, 1}}},
      {"exclusive needs no controller", {}, {kDriverA, kNone, kExclusive}, EFI_SUCCESS, true,
       {{kDriverA, kNone, kExclusive, 1}}},
      {"the same get twice counts", {{kDriverA, kController1, kGet}}, {kDriverA, kController1, kGet}, EFI_SUCCESS,
       true, {{kDriverA, kController1, kGet, 2}}},
      {"a get for another controller is its own record", {{kDriverA, kController1, kGet}},
       {kDriverA, kController2, kGet}, EFI_SUCCESS, true,
       {{kDriverA, kController1, kGet, 1}, {kDriverA, kController2, kGet, 1}}},
      {"by driver", {}, {kDriverA, kController1, kDriver}, EFI_SUCCESS, true, {{kDriverA, kController1, kDriver, 1}}},
      {"by driver over a get", {{kDriverB, kController1, kGet}}, {kDriverA, kController1, kDriver}, EFI_SUCCESS, true,
       {{kDriverB, kController1, kGet, 1}, {kDriverA, kController1, kDriver, 1}}},
      {"get over by driver exclusive", {{kDriverA, kController1, kDriverExclusive}}, {kDriverB, kNone, kGet},
       EFI_SUCCESS, true, {{kDriverA, kController1, kDriverExclusive, 1}, {kDriverB, kNone, kGet, 1}}},
      {"by child over by driver exclusive", {{kDriverA, kController1, kDriverExclusive}},
       {kDriverB, kController2, kChild}, EFI_SUCCESS, true,
       {{kDriverA, kController1, kDriverExclusive, 1}, {kDriverB, kController2, kChild, 1}}},
      // Conflicts.
      {"by driver again by the same driver", {{kDriverA, kController1, kDriver}}, {kDriverA, kController1, kDriver},
       EFI_ALREADY_STARTED, true, {{kDriverA, kController1, kDriver, 1}}},
      {"by driver exclusive again by the same driver", {{kDriverA, kController1, kDriverExclusive}},
       {kDriverA, kController1, kDriverExclusive}, EFI_ALREADY_STARTED, true,
       {{kDriverA, kController1, kDriverExclusive, 1}}},
      {"by driver over another driver's", {{kDriverA, kController1, kDriver}}, {kDriverB, kController1, kDriver},
       EFI_ACCESS_DENIED, false, {{kDriverA, kController1, kDriver, 1}}},
      {"by driver by the same driver for another controller", {{kDriverA, kController1, kDriver}},
       {kDriverA, kController2, kDriver}, EFI_ACCESS_DENIED, false, {{kDriverA, kController1, kDriver, 1}}},
      {"by driver over exclusive", {{kDriverA, kNone, kExclusive}}, {kDriverB, kController1, kDriver},
       EFI_ACCESS_DENIED, false, {{kDriverA, kNone, kExclusive, 1}}},
      {"by driver over by driver exclusive", {{kDriverA, kController1, kDriverExclusive}},
       {kDriverA, kController1, kDriver}, EFI_ACCESS_DENIED, false, {{kDriverA, kController1, kDriverExclusive, 1}}},
      {"exclusive over exclusive, the same agent", {{kDriverA, kNone, kExclusive}}, {kDriverA, kNone, kExclusive},
       EFI_ACCESS_DENIED, false, {{kDriverA, kNone, kExclusive, 1}}},
      {"by driver exclusive over exclusive", {{kDriverA, kNone, kExclusive}},
       {kDriverB, kController1, kDriverExclusive}, EFI_ACCESS_DENIED, false, {{kDriverA, kNone, kExclusive, 1}}},
      // Taking a BY_DRIVER interface away would need a disconnect, which nothing here does.
      {"exclusive over by driver", {{kDriverA, kController1, kDriver}}, {kDriverB, kNone, kExclusive},
       EFI_ACCESS_DENIED, false, {{kDriverA, kController1, kDriver, 1}}},
      {"by driver exclusive over by driver", {{kDriverA, kController1, kDriver}},
       {kDriverB, kController2, kDriverExclusive}, EFI_ACCESS_DENIED, false, {{kDriverA, kController1, kDriver, 1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new handle per case starts without records, so an exclusive open left by one case cannot
    // cause a conflict in the next.
    NewDevice();
    for (const Open& o : k.before) {
      void* iface = nullptr;
      ASSERT_EQ(DoOpen(o, &iface), EFI_SUCCESS);
    }
    // A non-null start value that is not the expected interface: on a refusal the service itself
    // has to write null, and on success it has to replace the value.
    void* iface = &other_;
    EXPECT_EQ(DoOpen(k.open, &iface), k.status);
    if (k.open.attributes != kTest) EXPECT_EQ(iface, k.returnsInterface ? &interface_ : nullptr);
    EXPECT_EQ(Entries(), k.after);
  }
}

// The device carries only kTestProtocolA, so asking for kTestProtocolB reaches the EFI_UNSUPPORTED
// answer. A kTest open with no interface pointer gets that same answer, which shows that the
// missing pointer is not what decides it.
TEST_F(OpenProtocolTest, OpenChecksItsOwnArguments) {
  NewDevice();
  void* iface = &other_;
  EXPECT_EQ(bs->OpenProtocol(H(kDevice), nullptr, &iface, H(kDriverA), nullptr, kGet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->OpenProtocol(H(kDevice), &kTestProtocolA, nullptr, H(kDriverA), nullptr, kGet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->OpenProtocol(H(kBogus), &kTestProtocolA, &iface, H(kDriverA), nullptr, kGet), EFI_INVALID_PARAMETER);
  // Only TEST_PROTOCOL may do without an interface pointer.
  EXPECT_EQ(bs->OpenProtocol(H(kDevice), &kTestProtocolA, nullptr, H(kDriverA), nullptr, kTest), EFI_SUCCESS);
  EXPECT_EQ(bs->OpenProtocol(H(kDevice), &kTestProtocolB, &iface, H(kDriverA), nullptr, kGet), EFI_UNSUPPORTED);
  EXPECT_EQ(iface, nullptr);
  EXPECT_EQ(bs->OpenProtocol(H(kDevice), &kTestProtocolB, nullptr, H(kDriverA), nullptr, kTest), EFI_UNSUPPORTED);
}

TEST_F(OpenProtocolTest, CloseRemovesTheAgentsOpensForTheController) {
  NewDevice();
  void* iface = nullptr;
  // These opens leave four records: kDriverA for kController1 with kGet (count 2) and with kTest
  // (count 1), kDriverA for kController2 with kGet, and kDriverB for kController1 with kDriver.
  ASSERT_EQ(DoOpen({kDriverA, kController1, kGet}, &iface), EFI_SUCCESS);
  ASSERT_EQ(DoOpen({kDriverA, kController1, kGet}, &iface), EFI_SUCCESS);
  ASSERT_EQ(DoOpen({kDriverA, kController1, kTest}, nullptr), EFI_SUCCESS);
  ASSERT_EQ(DoOpen({kDriverA, kController2, kGet}, &iface), EFI_SUCCESS);
  ASSERT_EQ(DoOpen({kDriverB, kController1, kDriver}, &iface), EFI_SUCCESS);
  struct Case {
    const char* name;
    // A handle rather than a name, resolved while the table is built; NewDevice therefore has to
    // run before the table.
    EFI_HANDLE handle;
    EFI_GUID* protocol;
    Who agent;
    Who controller;
    EFI_STATUS status;
  };
  // The rows share one device and their order matters. The refused closes come first and must
  // remove nothing; then one close succeeds, and the last row repeats it to show that nothing is
  // left to close.
  const Case cases[] = {
      {"no protocol", H(kDevice), nullptr, kDriverA, kController1, EFI_INVALID_PARAMETER},
      {"handle no handle", H(kBogus), &kTestProtocolA, kDriverA, kController1, EFI_INVALID_PARAMETER},
      {"agent no handle", H(kDevice), &kTestProtocolA, kBogus, kController1, EFI_INVALID_PARAMETER},
      {"no agent", H(kDevice), &kTestProtocolA, kNone, kController1, EFI_INVALID_PARAMETER},
      {"controller no handle", H(kDevice), &kTestProtocolA, kDriverA, kBogus, EFI_INVALID_PARAMETER},
      {"protocol not on the handle", H(kDevice), &kTestProtocolB, kDriverA, kController1, EFI_NOT_FOUND},
      {"not opened by that agent", H(kDevice), &kTestProtocolA, kController1, kController1, EFI_NOT_FOUND},
      {"not opened for no controller", H(kDevice), &kTestProtocolA, kDriverA, kNone, EFI_NOT_FOUND},
      {"every open of the agent for the controller", H(kDevice), &kTestProtocolA, kDriverA, kController1, EFI_SUCCESS},
      {"and only once", H(kDevice), &kTestProtocolA, kDriverA, kController1, EFI_NOT_FOUND},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(bs->CloseProtocol(k.handle, k.protocol, H(k.agent), H(k.controller)), k.status);
  }
  // The single successful close took away both the kGet record with count 2 and the kTest record,
  // so a close ignores attributes and open count. The other controller's and the other agent's
  // records stay.
  EXPECT_EQ(Entries(), (std::vector<Entry>{{kDriverA, kController2, kGet, 1}, {kDriverB, kController1, kDriver, 1}}));
  // The driver's close frees the interface for another driver.
  ASSERT_EQ(bs->CloseProtocol(H(kDevice), &kTestProtocolA, H(kDriverB), H(kController1)), EFI_SUCCESS);
  // The remaining kGet record of kDriverA does not stand in the way; kDriverB's kDriver record
  // would have led to EFI_ACCESS_DENIED.
  EXPECT_EQ(DoOpen({kDriverA, kController1, kDriverExclusive}, &iface), EFI_SUCCESS);
}

// Every kind of open is tried against three ways of removing the interface, each on a fresh device
// because a successful removal ends the previous one. Child, driver and exclusive opens hold the
// interface; by-handle, get and test opens do not.
TEST_F(OpenProtocolTest, AnInterfaceHeldOpenIsNeitherUninstalledNorReinstalled) {
  struct Case {
    const char* name;
    Open open;
    EFI_STATUS single;    // UninstallProtocolInterface and ReinstallProtocolInterface
    EFI_STATUS multiple;  // UninstallMultipleProtocolInterfaces
  };
  const Case cases[] = {
      {"by handle", {kDriverA, kNone, kByHandle}, EFI_SUCCESS, EFI_SUCCESS},
      {"get", {kDriverA, kController1, kGet}, EFI_SUCCESS, EFI_SUCCESS},
      {"test", {kDriverA, kController1, kTest}, EFI_SUCCESS, EFI_SUCCESS},
      {"by child", {kDriverA, kController1, kChild}, EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER},
      {"by driver", {kDriverA, kController1, kDriver}, EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER},
      {"exclusive", {kDriverA, kNone, kExclusive}, EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER},
      {"by driver exclusive", {kDriverA, kController1, kDriverExclusive}, EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER},
  };
  int replacement = 3;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Entry held{k.open.agent, k.open.controller, k.open.attributes, 1};
    void* iface = nullptr;

    NewDevice();
    ASSERT_EQ(DoOpen(k.open, &iface), EFI_SUCCESS);
    EXPECT_EQ(bs->UninstallProtocolInterface(H(kDevice), &kTestProtocolA, &interface_), k.single);
    if (k.single == EFI_SUCCESS) {
      // kTestProtocolA was the only interface on the device, and a handle ends with its last
      // interface.
      EXPECT_FALSE(protocols.IsHandle(H(kDevice)));
    } else {
      EXPECT_EQ(protocols.Find(H(kDevice), kTestProtocolA), &interface_);
      EXPECT_EQ(Entries(), std::vector<Entry>{held});
    }

    NewDevice();
    ASSERT_EQ(DoOpen(k.open, &iface), EFI_SUCCESS);
    EXPECT_EQ(bs->ReinstallProtocolInterface(H(kDevice), &kTestProtocolA, &interface_, &replacement), k.single);
    EXPECT_EQ(protocols.Find(H(kDevice), kTestProtocolA), k.single == EFI_SUCCESS ? &replacement : &interface_);
    // The opens of a replaced interface end with it.
    EXPECT_EQ(Entries(), k.single == EFI_SUCCESS ? std::vector<Entry>{} : std::vector<Entry>{held});

    NewDevice();
    // The second interface is listed first in the call below, ahead of the one that may be held.
    // When the held one is refused, kTestProtocolB must still be on the handle afterwards, so the
    // call takes away either both or neither.
    Install(kTestProtocolB, &other_, H(kDevice));
    ASSERT_EQ(DoOpen(k.open, &iface), EFI_SUCCESS);
    EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(H(kDevice), &kTestProtocolB, &other_, &kTestProtocolA,
                                                      &interface_, nullptr),
              k.multiple);
    EXPECT_EQ(protocols.IsHandle(H(kDevice)), k.multiple != EFI_SUCCESS);
    if (k.multiple != EFI_SUCCESS) EXPECT_EQ(protocols.Find(H(kDevice), kTestProtocolB), &other_);
  }
  // A refusal says who holds the interface.
  const auto texts = LogTexts(sim::log_category::kProtocol);
  // The device's number is left out of the match because each round has a new handle. Handle 1 is
  // the agent, kDriverA, the first one the constructor installs. The refused reinstall of the same
  // case does not count towards the two.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) {
                            return t.starts_with("uninstall 1C0FFEE1-0001-4A4A-8001-020304050607 on handle ") &&
                                   t.ends_with(" by firmware core refused: open BY_CHILD_CONTROLLER by handle 1");
                          }),
            2);  // the single uninstall and the multiple one
}

// Records belong to one installation of an interface, not to the pair of handle and protocol.
TEST_F(OpenProtocolTest, OpensGoWithTheirInterface) {
  NewDevice();
  void* iface = nullptr;
  ASSERT_EQ(DoOpen({kDriverA, kController1, kGet}, &iface), EFI_SUCCESS);
  Install(kTestProtocolB, &other_, H(kDevice));  // keeps the handle alive
  ASSERT_EQ(bs->UninstallProtocolInterface(H(kDevice), &kTestProtocolA, &interface_), EFI_SUCCESS);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* buffer = nullptr;
  UINTN count = 0;
  EXPECT_EQ(bs->OpenProtocolInformation(H(kDevice), &kTestProtocolA, &buffer, &count), EFI_NOT_FOUND);
  // The same address goes back onto the same handle, so a record kept under either of them would
  // show up again here.
  Install(kTestProtocolA, &interface_, H(kDevice));
  EXPECT_TRUE(Entries().empty());
  // A handle that does not exist gives EFI_NOT_FOUND here, whereas OpenProtocol and CloseProtocol
  // answer EFI_INVALID_PARAMETER for it.
  EXPECT_EQ(bs->OpenProtocolInformation(H(kBogus), &kTestProtocolA, &buffer, &count), EFI_NOT_FOUND);
  EXPECT_EQ(bs->OpenProtocolInformation(H(kDevice), nullptr, &buffer, &count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->OpenProtocolInformation(H(kDevice), &kTestProtocolA, nullptr, &count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->OpenProtocolInformation(H(kDevice), &kTestProtocolA, &buffer, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(OpenProtocolTest, InformationIsPoolMemoryOfTheCaller) {
  NewDevice();
  void* iface = nullptr;
  ASSERT_EQ(DoOpen({kDriverA, kController1, kDriver}, &iface), EFI_SUCCESS);
  // The current image is set to a different handle from the agent that made the open, so the owner
  // check below can tell the caller of the service from the opener.
  boot.currentImage = H(kDriverB);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* buffer = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(H(kDevice), &kTestProtocolA, &buffer, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  // The allocation's record is looked up and checked before FreePool gives the block back. With
  // one entry, the block has to be exactly one entry in size.
  const sim::Allocation* a = pool.Find(buffer);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->owner, H(kDriverB));
  EXPECT_EQ(a->type, EfiBootServicesData);
  EXPECT_EQ(a->size, sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY));
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
}

}  // namespace
