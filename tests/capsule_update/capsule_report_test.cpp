// Capsule#### reports: their layout, the index each report takes from CapsuleLast, CapsuleLast
// and CapsuleMax as they are written, and the target text of the instance that took a payload.
#include <gtest/gtest.h>

#include <cstring>

#include "capsule_update/capsule_report.h"
#include "capsule_update/capsule_update_state.h"
#include "capsule_update/fmp_instances.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

// Calls RecordCapsuleResult directly, with no capsule being applied. The header and payload
// pointers lead into capsule_, which is built once with a single payload and never changes, so
// they hold for the whole test.
class CapsuleReports : public CapsuleTest {
 protected:
  CapsuleReports() : capsule_(FmpCapsule({PayloadSpec{.typeId = kTypeA, .imageIndex = 3}})) {}

  const EFI_CAPSULE_HEADER* Header() const { return reinterpret_cast<const EFI_CAPSULE_HEADER*>(capsule_.data()); }
  const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER* Payload() const {
    // The item starts 16 bytes into the body: 8 bytes of FMP header and one 8-byte offset. This
    // holds only for a capsule with one item, and a second payload or a driver would move it.
    return reinterpret_cast<const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER*>(capsule_.data() + kBody + 16);
  }
  // Records a payload's result as the processing does once the instances are listed.
  void Record(EFI_STATUS status, const CHAR16* fileName = nullptr, UINT16 index = 0) {
    // The report's target comes from the instances listed in gCapsule, so the list has to be
    // filled before the result is recorded.
    LocateFmpHandles(&gCapsule.CurrentFmpHandles, &gCapsule.CurrentFmpCount);
    RecordCapsuleResult(Header(), Payload(), index, status, fileName);
    // Freed and cleared each time, so that the leak checks see only what recording left behind and
    // the next Record starts from a fresh list.
    if (gCapsule.CurrentFmpHandles != nullptr) Boot().BootServices().FreePool(gCapsule.CurrentFmpHandles);
    gCapsule.CurrentFmpHandles = nullptr;
    gCapsule.CurrentFmpCount = 0;
  }
  void SetCapsuleLast(const Bytes& value) {
    ASSERT_EQ(SetVariable(u"CapsuleLast", kReportGuid, kNvBsRt, value), EFI_SUCCESS);
  }
  // Stores the characters without a terminator, two bytes each: a full name such as Capsule0005
  // has 11 characters and gives 22 bytes.
  void SetCapsuleLast(std::u16string_view text) {
    Bytes value(text.size() * 2);
    std::memcpy(value.data(), text.data(), value.size());
    SetCapsuleLast(value);
  }

 private:
  Bytes capsule_;
};

// The size adds up as 48 bytes of common header, 20 bytes of FMP fields and two empty strings.
// Each string is just its 2-byte terminator, so 48 + 20 + 2 + 2 = 72.
TEST_F(CapsuleReports, AReportFromMemoryHoldsItsFieldsAndEmptyStrings) {
  Record(EFI_NOT_FOUND, nullptr, 2);
  UINT32 attributes = 0;
  std::optional<Bytes> value = Variable(ReportName(0), kReportGuid, &attributes);
  ASSERT_TRUE(value);
  EXPECT_EQ(attributes, kNvBsRt);
  const Report report = DecodeReport(*value);
  EXPECT_EQ(report.totalSize, 72u);
  EXPECT_EQ(report.size, 72u);
  EXPECT_EQ(GetU32(*value, 4), 0u) << "Reserved";
  EXPECT_TRUE(GuidEquals(report.capsuleGuid, kFmpCapsuleGuid));
  EXPECT_EQ(report.status, EFI_NOT_FOUND);
  EXPECT_EQ(report.version, 1);
  EXPECT_EQ(report.payloadIndex, 2);
  EXPECT_EQ(report.imageIndex, 3);
  EXPECT_TRUE(GuidEquals(report.typeId, kTypeA));
  EXPECT_EQ(report.fileName, u"");
  EXPECT_EQ(report.target, u"");
  EFI_TIME now{};
  ASSERT_EQ(Boot().RuntimeServices().GetTime(&now, nullptr), EFI_SUCCESS);
  EFI_TIME processed;
  // The processing time starts at offset 24, behind the total size, the reserved word and the
  // capsule GUID. Only year and day are compared, since the clock is read again after the report
  // was made and the finer fields could differ.
  std::memcpy(&processed, value->data() + 24, sizeof processed);
  EXPECT_EQ(processed.Year, now.Year);
  EXPECT_EQ(processed.Day, now.Day);
}

TEST_F(CapsuleReports, AFileNameAndATargetFollowTheRecord) {
  FmpDouble fmp;
  InstallFmp(fmp);
  InstallPathText();
  Record(EFI_SUCCESS, u"A.CAP");
  std::optional<Bytes> value = Variable(ReportName(0), kReportGuid);
  ASSERT_TRUE(value);
  const Report report = DecodeReport(*value);
  const std::u16string target = DevicePathTextDouble::TextOf(fmp.DevicePath());
  EXPECT_EQ(report.fileName, u"A.CAP");
  EXPECT_EQ(report.target, target);
  // The fixed part is 68 bytes. A.CAP takes 12 with its terminator (6 characters of 2 bytes), and
  // the target adds its own characters and terminator.
  EXPECT_EQ(report.totalSize, 68u + 12u + (target.size() + 1) * 2);
  EXPECT_EQ(report.size, report.totalSize);
}

// 68 fixed bytes, 12 for A.CAP with its terminator and 2 for the empty target make 82. A missing
// target still takes its terminator, so a reader can always step over both strings.
TEST_F(CapsuleReports, AFileNameWithAnEmptyTargetMakesAnEightyTwoByteRecord) {
  Record(EFI_SUCCESS, u"A.CAP");
  std::optional<Report> report = ReportAt(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->totalSize, 82u);
}

// Covers two ways to end up without a text: no service to convert the device path, and a service
// that answers null. In both the report is still written, with an empty target, and the two land
// at indices 0 and 1.
TEST_F(CapsuleReports, TheTargetIsEmptyWithoutAPathAPathTextOrAText) {
  FmpDouble fmp;
  InstallFmp(fmp);
  Record(EFI_SUCCESS);  // no device-path text service
  EXPECT_EQ(ReportAt(0)->target, u"");
  InstallPathText();
  pathText.answerNull = true;
  Record(EFI_SUCCESS);
  EXPECT_EQ(ReportAt(1)->target, u"");
  // One call in all: the service was not there for the first record and was asked once for the
  // second.
  EXPECT_EQ(pathText.calls, 1u);
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(CapsuleReports, CapsuleLastNamesEachReportAsItIsWritten) {
  Record(EFI_SUCCESS);
  UINT32 attributes = 0;
  EXPECT_EQ(Counter(u"CapsuleLast", &attributes), u"Capsule0000");
  EXPECT_EQ(attributes, kNvBsRt);
  Record(EFI_SUCCESS, nullptr, 1);
  Record(EFI_SUCCESS, nullptr, 2);
  EXPECT_EQ(Counter(u"CapsuleLast"), u"Capsule0002");
  EXPECT_EQ(ReportAt(2)->payloadIndex, 2);
  // The next index is kept in gCapsule as well, one past the report just written.
  EXPECT_EQ(gCapsule.NextReportIndex, 3);
}

// The index a report takes from the CapsuleLast it finds.
struct IndexCase {
  const char* name;
  Bytes capsuleLast;  // empty: none
  // The index at which the new report must appear, which is also the one CapsuleLast must name
  // afterwards.
  int index;
};

Bytes Text(std::u16string_view text) {
  Bytes value(text.size() * 2);
  std::memcpy(value.data(), text.data(), value.size());
  return value;
}

// The number is hexadecimal and the highest index is 0x64, which is 100. So 000F leads to 16,
// while 0064 and FFFF start over at 0. A value of the wrong length, 20 or 24 bytes where a name
// has 22, counts as no value and gives 0. ZZZZ has the right length but no digits; it is taken as
// if it named report 0, so the next is 1.
const IndexCase kIndexCases[] = {
    {"None", {}, 0},
    {"AfterTheLast", Text(u"Capsule0005"), 6},
    {"HexDigits", Text(u"Capsule000F"), 16},
    {"WrapsAfterCapsuleMax", Text(u"Capsule0064"), 0},
    {"BeyondCapsuleMax", Text(u"CapsuleFFFF"), 0},
    {"NotANumber", Text(u"CapsuleZZZZ"), 1},
    {"ShorterThanAName", Text(u"Capsule005"), 0},
    {"LongerThanAName", Text(u"Capsule00050"), 0},
};

class ReportIndices : public CapsuleReports, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(ReportIndices, FollowTheReportCapsuleLastNames) {
  // Without a stored value the variable is left out altogether, which is the state of a machine
  // that has never written a report.
  if (!GetParam().capsuleLast.empty()) SetCapsuleLast(GetParam().capsuleLast);
  Record(EFI_SUCCESS);
  EXPECT_TRUE(ReportAt(GetParam().index)) << "no report at " << GetParam().index;
  EXPECT_EQ(Counter(u"CapsuleLast"), ReportName(GetParam().index));
}

INSTANTIATE_TEST_SUITE_P(CapsuleLast, ReportIndices, ::testing::ValuesIn(kIndexCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CapsuleReports, AReportThatCannotBeWrittenLeavesCapsuleLastAsItWas) {
  CapsuleMachine machine;
  // Only the write of Capsule0006 fails, the very report that follows Capsule0005. CapsuleLast
  // itself stays writable, so its old value shows that it is updated only after the report is
  // stored.
  machine.variableFaults = {{ReportName(6), kReportGuid, EFI_SUCCESS, EFI_OUT_OF_RESOURCES}};
  PowerOn(machine);
  SetCapsuleLast(u"Capsule0005");
  Record(EFI_SUCCESS);
  EXPECT_FALSE(ReportAt(6));
  EXPECT_EQ(Counter(u"CapsuleLast"), u"Capsule0005");
}

TEST_F(CapsuleReports, TheCountersOfARunWithoutReportsAreCapsuleMaxAlone) {
  WriteReportCounters();
  UINT32 attributes = 0;
  EXPECT_EQ(Counter(u"CapsuleMax", &attributes), u"Capsule0064");
  // 6 is boot-service access (2) plus runtime access (4), without the non-volatile bit (1).
  // CapsuleMax thus has to be written again on every boot.
  EXPECT_EQ(attributes, 6u) << "CapsuleMax is not non-volatile";
  EXPECT_FALSE(Counter(u"CapsuleLast")) << "no CapsuleLast may name a report that does not exist";
}

// Writing the counters leaves an existing CapsuleLast alone, both in the boot that wrote the
// report and in the next one, which finds it stored but has made no report of its own.
TEST_F(CapsuleReports, TheCountersLeaveTheLastReportNamed) {
  Record(EFI_SUCCESS);
  WriteReportCounters();
  EXPECT_EQ(Counter(u"CapsuleLast"), u"Capsule0000");
  NextBoot();
  WriteReportCounters();
  EXPECT_EQ(Counter(u"CapsuleLast"), u"Capsule0000");
  EXPECT_EQ(Counter(u"CapsuleMax"), u"Capsule0064");
}

TEST_F(CapsuleReports, ReportsOfOneBootAfterAnotherWrapAtCapsuleMax) {
  // One report per boot, as each applied capsule ends in a reset.
  for (int run = 0; run < 103; ++run) {
    NextBoot();
    Record(EFI_SUCCESS, nullptr, static_cast<UINT16>(run & 0xFF));
    ASSERT_EQ(Counter(u"CapsuleLast"), ReportName(run % 101)) << run;
  }
  EXPECT_EQ(ReportAt(0)->payloadIndex, 101) << "the 102nd report overwrote the first";
  EXPECT_EQ(ReportAt(1)->payloadIndex, 102);
  EXPECT_EQ(ReportAt(100)->payloadIndex, 100);
  // No report may lie above the index that CapsuleMax names.
  EXPECT_FALSE(ReportAt(101));
}

}  // namespace
}  // namespace capsule_test
