// What one boot hands to its images: the system table and the platform's services and tables.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sim/core/dispatcher.h"
#include "sim/services/crc32.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "tests/sim/image/probe_fixture.h"
#include "uefi/guids.h"
#include "uefi/hob.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/status_code.h"

namespace sim::test {
namespace {

// Recomputes the checksum over a copy with the CRC32 field zeroed, which is how UEFI defines it.
// HeaderSize covers the whole table, so the argument must be the header inside its table; a
// separate copy of the header would be read past its end.
bool CrcValid(const EFI_TABLE_HEADER& header) {
  std::vector<UINT8> copy(header.HeaderSize);
  std::memcpy(copy.data(), &header, header.HeaderSize);
  std::memset(copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
  return Crc32(copy) == header.CRC32;
}

// Returns the first entry with this GUID, or null if there is none, so callers check before they
// dereference.
void* ConfigTable(EFI_SYSTEM_TABLE* st, const EFI_GUID& guid) {
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (GuidEquals(st->ConfigurationTable[i].VendorGuid, guid)) return st->ConfigurationTable[i].VendorTable;
  return nullptr;
}

TEST(BootSession, HandsImagesACompleteSystemTable) {
  ProbeBoot boot;
  EFI_SYSTEM_TABLE* st = boot.st();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(std::u16string_view(st->FirmwareVendor), u"dxesim");
  // The configuration table count and pointer lie within the bytes this CRC covers, so it has to
  // be computed again after a table is installed.
  EXPECT_TRUE(CrcValid(st->Hdr));
  EXPECT_TRUE(CrcValid(st->BootServices->Hdr));
  EXPECT_TRUE(CrcValid(st->RuntimeServices->Hdr));
  // A CRC can match a table with null entries just as well, so these pointers need checks of their
  // own.
  EXPECT_NE(st->BootServices->LoadImage, nullptr);
  EXPECT_NE(st->BootServices->StartImage, nullptr);
  EXPECT_NE(st->BootServices->Exit, nullptr);
  EXPECT_NE(st->BootServices->UnloadImage, nullptr);

  void* interface = nullptr;
  EFI_GUID pcd = PCD_SERVICE_PROTOCOL_GUID, statusCode = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
  EXPECT_EQ(st->BootServices->LocateProtocol(&pcd, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(st->BootServices->LocateProtocol(&statusCode, nullptr, &interface), EFI_SUCCESS);
  const auto* hob = static_cast<const EFI_HOB_GENERIC_HEADER*>(ConfigTable(st, EFI_HOB_LIST_GUID));
  ASSERT_NE(hob, nullptr);
  EXPECT_EQ(hob->HobType, EFI_HOB_TYPE_HANDOFF);
}

// Memory does not survive a reset: a capsule HOB reaches the first boot of a run only.
TEST(BootSession, GivesCapsuleHobsToTheFirstBootOnly) {
  Machine machine = ProbeMachine("");
  machine.hobs.push_back({CapsuleHobSpec{std::vector<UINT8>(64, 0xCC)}});
  // The GUID HOB is the control: finding it in both boots shows that the second still gets a HOB
  // list and lacks only the capsule.
  machine.hobs.push_back({GuidHobSpec{kTestVolume, {1, 2, 3, 4}}});
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    BootLog log;
    VirtualClock clock;
    VariableStore nv;
    // Building the session is enough, as the HOB list is already in the configuration table before
    // any driver is dispatched.
    BootSession session(machine, index, log, clock, nv);
    int capsules = 0, guids = 0;
    auto* p = static_cast<const UINT8*>(ConfigTable(session.SystemTable(), EFI_HOB_LIST_GUID));
    ASSERT_NE(p, nullptr);
    // The bound stops the walk if the end marker is missing.
    for (int n = 0; n < 64; ++n) {
      EFI_HOB_GENERIC_HEADER h;
      std::memcpy(&h, p, sizeof h);
      if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
      capsules += h.HobType == EFI_HOB_TYPE_UEFI_CAPSULE;
      guids += h.HobType == EFI_HOB_TYPE_GUID_EXTENSION;
      // HobLength includes the 8-byte header. A smaller value, above all 0, would leave the walk
      // inside the same HOB, so it is checked before p moves.
      ASSERT_GE(h.HobLength, sizeof h);
      p += h.HobLength;
    }
    EXPECT_EQ(capsules, index == 0 ? 1 : 0);
    EXPECT_EQ(guids, 1);
  }
}

// Every record that shows a firmware volume's handle shows its device path too.
TEST(BootSession, NamesAFirmwareVolumeHandleByItsDevicePath) {
  ProbeBoot boot;
  ASSERT_EQ(boot.session->FirmwareVolumeHandles().size(), 1u);
  const EFI_HANDLE volume = boot.session->FirmwareVolumeHandles()[0];
  const std::string name = boot.boot().protocols->HandleName(volume);
  // Only the two ends are pinned; whatever stands between "handle " and the path is left open.
  EXPECT_TRUE(name.starts_with("handle ") && name.ends_with(" Fv(0D1A5E00-1111-4222-8333-444455556601)")) << name;
  std::vector<std::string> installs;
  for (const auto& e : boot.log.Entries(log_category::kProtocol))
    if (e.text.find("EFI_DEVICE_PATH_PROTOCOL_GUID") != std::string::npos) installs.push_back(e.text);
  // The full name is expected even in the record of the install that puts the path on the handle,
  // so that record can't be composed from the handle as it was before. Comparing the whole list
  // also allows just one such install.
  EXPECT_EQ(installs,
            std::vector<std::string>{"install EFI_DEVICE_PATH_PROTOCOL_GUID on " + name + " by firmware core"});
}

// The machine's allocation faults, armed afresh at the start of every boot: each case either
// fails the probe driver's one allocation (24 bytes) in both boots or in neither.
TEST(BootSession, ArmsTheMachinesAllocationFaultsInEveryBoot) {
  constexpr UINTN kMax = std::numeric_limits<UINTN>::max();
  struct Case {
    const char* name;
    AllocationFaultSpec faults;
    bool fails;
  };
  // The leading number picks a request by its position, and 0 leaves that off. The probe makes one
  // request, so 2 is never reached. Size bounds are inclusive: 24 to 24 hits the 24-byte request,
  // while 0 to 23 and 25 to kMax each miss it by one. An empty image name matches any image.
  const Case cases[] = {
      {"none", {}, false},
      {"the first request", {1, {}}, true},
      {"the second request", {2, {}}, false},
      {"any image, this size", {0, {{"", 24, 24}}}, true},
      {"the probe, any size", {0, {{"ProbeDriver", 0, kMax}}}, true},
      {"another image", {0, {{"OtherDriver", 0, kMax}}}, false},
      {"the probe, smaller sizes", {0, {{"ProbeDriver", 0, 23}}}, false},
      {"the probe, larger sizes", {0, {{"ProbeDriver", 25, kMax}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine = ProbeMachine("");
    machine.allocationFaults = c.faults;
    // The log spans both boots, so its failure records add up to 2, while each session is new and
    // its pool counts only its own failure.
    BootLog log;
    VirtualClock clock;
    VariableStore nv;
    for (int index : {0, 1}) {
      SCOPED_TRACE(index);
      BootSession session(machine, index, log, clock, nv);
      const DispatchResult result = RunDispatcher(session);
      // The driver starts and installs its protocol even when its allocation fails, which is what
      // lets the test read Kept afterwards.
      EXPECT_EQ(result.started, 1);
      void* interface = nullptr;
      EFI_GUID guid = PROBE_PROTOCOL_GUID;
      ASSERT_EQ(session.SystemTable()->BootServices->LocateProtocol(&guid, nullptr, &interface), EFI_SUCCESS);
      const auto* probe = static_cast<const PROBE_PROTOCOL*>(interface);
      EXPECT_EQ(probe->Kept == nullptr, c.fails);
      EXPECT_EQ(session.GetBoot().pool->InjectedFailures(), c.fails ? 1u : 0u);
    }
    // The request number starts again at #1 in the second boot, so the same text must turn up
    // twice. Numbering that ran on would make the second record differ and leave the count at 1.
    const std::string failure = "AllocatePool(EfiBootServicesData, 24 bytes) #1 for ProbeDriver failed: injected fault";
    size_t logged = 0;
    for (const auto& e : log.Entries(log_category::kPool)) logged += e.text == failure && e.image == "ProbeDriver";
    EXPECT_EQ(logged, c.fails ? 2u : 0u);
  }
}

}  // namespace
}  // namespace sim::test
