// Locating PcdService and reaching the store through its table.
#include <gtest/gtest.h>

#include "support/pcd/pcd_service_get.h"
#include "tests/support/support_fixture.h"

namespace {

using support_test::SupportBootSpec;
using Pcd = support_test::SupportTest;

TEST_F(Pcd, LocatedOnFirstUseAndKept) {
  SupportBootSpec spec;
  spec.pcds.entries = {{442, sim::PcdType::Uint8, 9, {}}, {422, sim::PcdType::Uint32, 0x12345678, {}},
                       {451, sim::PcdType::Bool, 1, {}}};
  // The spec is filled in before Restart receives it, and the service is first requested only
  // after the restart.
  Restart(spec);
  PCD_SERVICE_PROTOCOL* pcd = PcdServiceGet();
  // A fatal check, because the pointer is dereferenced right below.
  ASSERT_EQ(pcd, Boot().Pcds().Interface());
  EXPECT_EQ(pcd->Get8(442), 9);
  EXPECT_EQ(pcd->Get32(422), 0x12345678u);
  EXPECT_EQ(pcd->GetBool(451), TRUE);
  // 457 is not among the entries configured above, yet the set must succeed and its value must be
  // readable from the store.
  EXPECT_EQ(pcd->Set8(457, 17), EFI_SUCCESS);
  EXPECT_EQ(Boot().Pcds().Value(457), 17u);

  // Kept: found again without a lookup even once the protocol is gone.
  ASSERT_EQ(Boot().Protocols().HandlesWith(PCD_SERVICE_PROTOCOL_GUID).size(), 1u);
  // Indexing [0] relies on the size check just above, which also shows that removing this one
  // handle leaves no provider.
  EFI_HANDLE handle = Boot().Protocols().HandlesWith(PCD_SERVICE_PROTOCOL_GUID)[0];
  ASSERT_EQ(Boot().Protocols().UninstallProtocolInterface(handle, &PCD_SERVICE_PROTOCOL_GUID, pcd), EFI_SUCCESS);
  EXPECT_EQ(PcdServiceGet(), pcd);
}

TEST_F(Pcd, NotCachedWhileAbsent) {
  SupportBootSpec spec;
  spec.pcdService = false;
  Restart(spec);
  EXPECT_EQ(PcdServiceGet(), nullptr);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Boot().Protocols().InstallProtocolInterface(&handle, &PCD_SERVICE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                        Boot().Pcds().Interface()),
            EFI_SUCCESS);
  // The earlier null result must not have been remembered, so this call has to look again and find
  // the new interface.
  EXPECT_EQ(PcdServiceGet(), Boot().Pcds().Interface());
}

}  // namespace
