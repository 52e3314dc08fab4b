// What one boot hands to its images: the system table and the platform's services and tables.
#include <cstring>

#include "sim/services/crc32.h"
#include "uefi/guids.h"
#include "uefi/hob.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/status_code.h"
#include "tests/sim/image/probe_fixture.h"

namespace sim::test {
namespace {

bool CrcValid(const EFI_TABLE_HEADER& header) {
  std::vector<UINT8> copy(header.HeaderSize);
  std::memcpy(copy.data(), &header, header.HeaderSize);
  std::memset(copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
  return Crc32(copy) == header.CRC32;
}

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
  EXPECT_TRUE(CrcValid(st->Hdr));
  EXPECT_TRUE(CrcValid(st->BootServices->Hdr));
  EXPECT_TRUE(CrcValid(st->RuntimeServices->Hdr));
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
  machine.hobs.push_back({GuidHobSpec{kTestVolume, {1, 2, 3, 4}}});
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    BootLog log;
    VirtualClock clock;
    VariableStore nv;
    BootSession session(machine, index, log, clock, nv);
    int capsules = 0, guids = 0;
    auto* p = static_cast<const UINT8*>(ConfigTable(session.SystemTable(), EFI_HOB_LIST_GUID));
    ASSERT_NE(p, nullptr);
    for (int n = 0; n < 64; ++n) {
      EFI_HOB_GENERIC_HEADER h;
      std::memcpy(&h, p, sizeof h);
      if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
      capsules += h.HobType == EFI_HOB_TYPE_UEFI_CAPSULE;
      guids += h.HobType == EFI_HOB_TYPE_GUID_EXTENSION;
      ASSERT_GE(h.HobLength, sizeof h);
      p += h.HobLength;
    }
    EXPECT_EQ(capsules, index == 0 ? 1 : 0);
    EXPECT_EQ(guids, 1);
  }
}

}  // namespace
}  // namespace sim::test
