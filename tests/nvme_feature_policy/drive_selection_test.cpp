// The pieces of drive selection: the parent bridge found in a controller's device path, and
// where each root port of either PCH series sits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvme_feature_policy/drive_selection.h"
#include "nvme_feature_policy/root_port.h"
#include "tests/nvme_feature_policy/fake_nvme_controller.h"
#include "tests/nvme_feature_policy/policy_fixture.h"

namespace {

using nvme_test::DevicePathBytes;
using nvme_test::kSeries1DeviceId;
using nvme_test::kSeries2DeviceId;
using nvme_test::kUnknownSeriesDeviceId;
using nvme_test::PolicyTest;

// The controller's device and function are inputs of the search, the parent's are its expected
// outputs. Failing cases leave the parent at 0, which the test does not compare.
struct ParentCase {
  const char* name;
  DevicePathBytes path;
  UINT8 controllerDevice, controllerFunction;
  EFI_STATUS result;
  UINT8 parentDevice = 0, parentFunction = 0;
};

class ParentPciNode : public ::testing::TestWithParam<ParentCase> {};

// The path is copied into a buffer of exactly its size: a walk past its end is caught by the
// sanitizer build.
TEST_P(ParentPciNode, IsThePciNodeRightBeforeTheControllersOwn) {
  const ParentCase& c = GetParam();
  std::vector<UINT8> bytes = c.path.Bytes();
  // No PCI device (0 to 31) or function (0 to 7) can be 0xEE, so an output that still holds it was
  // not written. A failing search must leave both outputs that way.
  UINT8 device = 0xEE;
  UINT8 function = 0xEE;
  EXPECT_EQ(FindParentPciNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data()), &device, &function,
                              c.controllerDevice, c.controllerFunction),
            c.result);
  if (c.result == EFI_SUCCESS) {
    EXPECT_EQ(device, c.parentDevice);
    EXPECT_EQ(function, c.parentFunction);
  } else {
    EXPECT_EQ(device, 0xEE);
    EXPECT_EQ(function, 0xEE);
  }
}

DevicePathBytes Path() { return DevicePathBytes().PciRoot(); }

// A match takes two PCI nodes in a row, the second with the controller's device and function; the
// first is the parent. In BehindARootPort the pair (29,2), (0,0) matches a controller at 0,0 and
// gives 29,2. In BehindASwitchDistinctFunction just the last pair fits function 3 and gives 1,0.
// Node lengths of 0, 2 and 3 are less than the 4-byte node header and must end in EFI_NOT_FOUND: a
// walk that advances by a length of 0 would stay on the same node.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParentPciNode,
    ::testing::Values(
        ParentCase{"BehindARootPort", Path().Pci(29, 2).Pci(0, 0).End(), 0, 0, EFI_SUCCESS, 29, 2},
        ParentCase{"NamespaceNodeAfterTheController", Path().Pci(28, 4).Pci(0, 0).NvmeNamespace(1).End(), 0, 0,
                   EFI_SUCCESS, 28, 4},
        // Buses are not in the path: behind a switch the first pair whose second node has the
        // controller's device and function wins.
        ParentCase{"BehindASwitch", Path().Pci(28, 0).Pci(0, 0).Pci(1, 0).Pci(0, 0).End(), 0, 0, EFI_SUCCESS, 28, 0},
        ParentCase{"BehindASwitchDistinctFunction", Path().Pci(28, 0).Pci(0, 0).Pci(1, 0).Pci(0, 3).End(), 0, 3,
                   EFI_SUCCESS, 1, 0},
        ParentCase{"ControllerRightUnderTheRoot", Path().Pci(0, 0).End(), 0, 0, EFI_NOT_FOUND},
        ParentCase{"ControllerIsTheLastPciNodeBeforeTheEnd", Path().Pci(29, 0).End(), 29, 0, EFI_NOT_FOUND},
        ParentCase{"NoNodeMatchesTheController", Path().Pci(29, 0).Pci(0, 0).End(), 0, 1, EFI_NOT_FOUND},
        ParentCase{"DeviceAndFunctionNotSwapped", Path().Pci(29, 0).Pci(1, 2).End(), 1, 2, EFI_SUCCESS, 29, 0},
        ParentCase{"DeviceAndFunctionSwapped", Path().Pci(29, 0).Pci(2, 1).End(), 1, 2, EFI_NOT_FOUND},
        ParentCase{"OtherNodeBetween",
                   Path().Pci(29, 0).Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, {0, 0, 0, 0}).Pci(0, 0).End(), 0,
                   0, EFI_NOT_FOUND},
        // Only the end of the whole path stops the walk, not the end of an instance.
        ParentCase{"SecondInstance",
                   Path()
                       .Pci(28, 0)
                       .Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4)
                       .PciRoot()
                       .Pci(29, 1)
                       .Pci(0, 0)
                       .End(),
                   0, 0, EFI_SUCCESS, 29, 1},
        ParentCase{"OnlyTheEndNode", DevicePathBytes().End(), 0, 0, EFI_NOT_FOUND},
        ParentCase{"FirstNodeOfLengthZero", DevicePathBytes().Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, 0, {0, 29}).End(),
                   0, 0, EFI_NOT_FOUND},
        ParentCase{"NodeOfLengthThree", Path().Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, 3, {0, 29, 0x7F}).End(), 0, 0,
                   EFI_NOT_FOUND},
        ParentCase{"LaterNodeOfLengthTwo",
                   Path().Pci(29, 0).Node(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 2, {0xFF, 0x7F}).End(), 0, 0,
                   EFI_NOT_FOUND},
        // A PCI node too short to hold its device and function is no PCI node: read anyway,
        // its "device" and "function" would be the next node's type and subtype (1, 1).
        ParentCase{"ShortPciNodeAsController",
                   Path().Pci(29, 0).Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, 4).Pci(0, 0).End(), 1, 1, EFI_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

// The path holds a matching pair, (29,0) before (0,0), so a null argument is what sets each call
// apart from a successful search. The status also differs from the EFI_NOT_FOUND of a path without
// a match.
TEST(ParentPciNodeArguments, NullPathOrOutputIsAnInvalidParameter) {
  DevicePathBytes path = Path().Pci(29, 0).Pci(0, 0).End();
  UINT8 device = 0, function = 0;
  EXPECT_EQ(FindParentPciNode(nullptr, &device, &function, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindParentPciNode(path.Path(), nullptr, &function, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindParentPciNode(path.Path(), &device, nullptr, 0, 0), EFI_INVALID_PARAMETER);
}

// The function register of each root port group: four 4-bit fields, the function in the low 3
// bits of each. Fields here hold 8 | function so that a wrong mask shows.
UINT32 FunctionOf(UINTN index) { return static_cast<UINT32>((index * 3 + 1) % 8); }
// Row 0 covers ports 0 to 3 with functions 1, 4, 7 and 2; with bit 3 set they become 9, C, F and
// A, which gives 0xAFC9 with port 0 in the lowest field. The functions repeat every eight ports,
// so rows 0 and 2 hold the same value, and the test needs its address check to tell such rows
// apart.
UINT32 FunctionRegister(UINTN row) {
  UINT32 value = 0;
  for (UINTN i = 0; i < 4; ++i) value |= (0x8 | FunctionOf(row * 4 + i)) << (4 * i);
  return value;
}

struct RootPortCase {
  UINT16 deviceId;
  UINTN index;
  EFI_STATUS result;
  UINT8 device = 0;
};

// PolicyTest already brings the GoogleTest fixture base, so just the parameter interface is added;
// TestWithParam would bring a second Test base.
class RootPortLocationTest : public PolicyTest, public ::testing::WithParamInterface<RootPortCase> {};

TEST_P(RootPortLocationTest, GivesTheRowsDeviceAndTheFunctionThePchReports) {
  const RootPortCase& c = GetParam();
  StartSeries(c.deviceId);
  // All six rows are filled whatever the series, including rows past the last port of the shorter
  // one, so a refusal does not depend on an empty register.
  for (UINT8 row = 0; row < 6; ++row) Sideband().SetRegister(0x80 + row, 0, FunctionRegister(row));
  // Drops the accesses recorded up to here, so that the checks below judge those of
  // RootPortLocation alone.
  Hardware().ClearAccesses();
  UINT8 device = 0xEE, function = 0xEE;
  EXPECT_EQ(RootPortLocation(c.index, &device, &function), c.result);
  if (c.result != EFI_SUCCESS) {
    EXPECT_EQ(device, 0xEE);
    for (const sim::AccessRecord& r : Hardware().Accesses())
      EXPECT_LT(r.address, nvme_test::SidebandModel::kWindowBase) << "no sideband register is read";
    return;
  }
  EXPECT_EQ(device, c.device);
  // Port 13 is field 1 of row 3, which holds 8; without its top bit that is function 0, as 13 * 3
  // + 1 is 40, a multiple of 8.
  EXPECT_EQ(function, FunctionOf(c.index));
  const sim::AccessRecord& last = Hardware().Accesses().back();
  EXPECT_EQ(last.kind, sim::AccessKind::MmioRead);
  EXPECT_EQ(last.width, 4);
  // The row selects the sideband port, which sits in the address from bit 16 up: port 13 is in row
  // 3, so 0x83 gives 0xFD830000.
  EXPECT_EQ(last.address, 0xFD000000u | (0x80u + c.index / 4) << 16);
}

// The device changes with each group of eight ports, 28, 29 and then 27, so it does not simply
// rise with the index. The cases sit around the edges of those groups and of each series: Series1
// accepts 23 and refuses 24, Series2 accepts 11 and refuses 12. An unknown series refuses even
// index 0.
INSTANTIATE_TEST_SUITE_P(Ports, RootPortLocationTest,
                         ::testing::Values(RootPortCase{kSeries1DeviceId, 0, EFI_SUCCESS, 28},
                                           RootPortCase{kSeries1DeviceId, 3, EFI_SUCCESS, 28},
                                           RootPortCase{kSeries1DeviceId, 4, EFI_SUCCESS, 28},
                                           RootPortCase{kSeries1DeviceId, 8, EFI_SUCCESS, 29},
                                           RootPortCase{kSeries1DeviceId, 13, EFI_SUCCESS, 29},
                                           RootPortCase{kSeries1DeviceId, 16, EFI_SUCCESS, 27},
                                           RootPortCase{kSeries1DeviceId, 23, EFI_SUCCESS, 27},
                                           RootPortCase{kSeries1DeviceId, 24, EFI_INVALID_PARAMETER},
                                           RootPortCase{kSeries2DeviceId, 8, EFI_SUCCESS, 29},
                                           RootPortCase{kSeries2DeviceId, 11, EFI_SUCCESS, 29},
                                           RootPortCase{kSeries2DeviceId, 12, EFI_INVALID_PARAMETER},
                                           RootPortCase{kSeries2DeviceId, 16, EFI_INVALID_PARAMETER},
                                           RootPortCase{kUnknownSeriesDeviceId, 0, EFI_INVALID_PARAMETER},
                                           RootPortCase{kSeries1DeviceId, 254, EFI_INVALID_PARAMETER}),
                         [](const auto& info) {
                           const RootPortCase& c = info.param;
                           const char* series = c.deviceId == kSeries1DeviceId   ? "Series1"
                                                : c.deviceId == kSeries2DeviceId ? "Series2"
                                                                                 : "Unknown";
                           return std::string(series) + "Index" + std::to_string(c.index);
                         });

TEST_F(PolicyTest, RootPortLocationRefusesNullOutputs) {
  UINT8 value = 0;
  EXPECT_EQ(RootPortLocation(0, nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RootPortLocation(0, &value, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
