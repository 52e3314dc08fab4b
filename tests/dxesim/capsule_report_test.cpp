// `dxesim capsule report` as a user runs it: the reports a state directory keeps, as the
// capsule driver writes them, records that are not whole, and a directory a run holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/runtime/state_directory.h"
#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_store.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "tests/dxesim/run_dxesim.h"
#include "tests/sim/runtime/scratch_dir.h"
#include "uefi/guids.h"

namespace {

using Bytes = std::vector<UINT8>;
using Json = nlohmann::json;
using dxesim_test::Outcome;

// Builds capsule report variables byte by byte, saves them into a scratch state directory and
// checks what `dxesim capsule report` prints as text and as JSON. The CapsuleReport tests fill an
// in-memory store with Put, write it out with Save, then run the command through Report or
// ReportJson, so nothing put after Save is seen. Other tests cover damaged records, escaping, a
// held, empty, missing or unparsable state, and a read-only open that refuses to save. The last
// test takes its variables from the capsule driver instead, so the hand-made layout is not the
// sole evidence for the decoder.
constexpr EFI_GUID kTypeB = {0xB0B0B0B0, 0x0002, 0x4002, {0x80, 0x02, 0, 0, 0, 0, 0, 0xB2}};
constexpr UINT64 kNotFound = 0x800000000000000EULL;

// Low byte first: 2024 is 0x07E8, so with count 2 it appends E8 07. A count above 8 would shift
// past the width of UINT64.
void AppendLe(Bytes& out, UINT64 value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<UINT8>(value >> (8 * i)));
}
void AppendGuid(Bytes& out, const EFI_GUID& guid) {
  const auto* p = reinterpret_cast<const UINT8*>(&guid);
  out.insert(out.end(), p, p + sizeof guid);
}
// With terminated false the two zero bytes are left off, for a variable whose length alone ends
// its text.
void AppendText(Bytes& out, std::u16string_view text, bool terminated = true) {
  for (char16_t c : text) AppendLe(out, c, 2);
  if (terminated) AppendLe(out, 0, 2);
}
// Gives the value of CapsuleLast: 11 characters of "Capsule0001" become 22 bytes with no NUL
// behind them.
Bytes Text16(std::u16string_view text) {
  Bytes out;
  AppendText(out, text, false);
  return out;
}

// A report record as the capsule driver lays it out: the result header, the FMP payload record,
// the capsule file name and the target, each terminated.
Bytes ReportRecord(UINT64 status, UINT8 payloadIndex, std::u16string_view file, std::u16string_view target) {
  Bytes out;
  AppendLe(out, 0, 4);  // VariableTotalSize, set below
  AppendLe(out, 0, 4);
  AppendGuid(out, EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID);
  AppendLe(out, 2024, 2);  // CapsuleProcessed: 2024-05-17 12:34:56
  for (UINT8 b : {5, 17, 12, 34, 56, 0}) out.push_back(b);
  AppendLe(out, 0, 4);
  AppendLe(out, 0x07FF, 2);
  AppendLe(out, 0, 2);
  // The status closes the 48-byte header: 4 + 4 for the sizes, 16 for the GUID, 16 for the time
  // and 8 here. The damaged records further down are cut at offsets counted from this layout.
  AppendLe(out, status, 8);
  AppendLe(out, 1, 2);  // Version
  out.push_back(payloadIndex);
  out.push_back(4);  // UpdateImageIndex
  // The type GUID ends the fixed part of the FMP record, 2 + 1 + 1 + 16 = 20 bytes, so the file
  // name starts at offset 68.
  AppendGuid(out, kTypeB);
  AppendText(out, file);
  AppendText(out, target);
  // The total is known once both strings are in, hence the placeholder at offset 0. For file "A"
  // and an empty target it is 68 + 4 + 2 = 74.
  const UINT32 total = static_cast<UINT32>(out.size());
  std::memcpy(out.data(), &total, 4);
  return out;
}

class CapsuleReport : public testing::Test {
 protected:
  void Put(std::u16string_view name, const Bytes& data) { store.Put(EFI_CAPSULE_REPORT_GUID, name, 7, data); }
  // The opened StateDirectory is a temporary that dies at the end of the statement. Kept longer,
  // it would hold the directory, and a later Open in the same test would throw.
  void Save() { sim::StateDirectory::Open(dir.state).SaveVariables(store); }
  Outcome Report(bool json) {
    std::vector<std::string> args = {"capsule", "report", "--state", dir.state.string()};
    if (json) args.push_back("--json");
    return dxesim_test::RunDxesim(args);
  }
  Json ReportJson() {
    Outcome o = Report(true);
    // A wrong status is recorded with the command's error text but does not stop the helper.
    // Output that is not JSON then makes parse throw, which also fails the test.
    EXPECT_EQ(o.status, 0) << o.err;
    return Json::parse(o.out);
  }

  sim::ScratchDir dir;
  sim::VariableStore store;
};

TEST_F(CapsuleReport, ShowsEachReportByIndexWithTheLastMarked) {
  // Report 1 goes in before report 0, so the expected order below has to come from the index and
  // not from the order of the calls.
  Put(u"Capsule0001", ReportRecord(kNotFound, 1, u"", u""));
  Put(u"Capsule0000", ReportRecord(0, 0, u"A.CAP", u"VenHw(F0F0F000-1234-4567-89AB-000000000001)"));
  Put(u"CapsuleLast", Text16(u"Capsule0001"));
  store.Put(EFI_GLOBAL_VARIABLE, u"Capsule0002", 7, ReportRecord(0, 2, u"", u""));  // another vendor's
  Save();

  // Both sides are parsed, so spacing and key order do not matter, while a missing or additional
  // field or report does. CapsuleMax is null because the saved state does not hold it.
  EXPECT_EQ(ReportJson(), Json::parse(R"json({"capsule_max": null, "capsule_last": "Capsule0001", "reports": [
    {"name": "Capsule0000", "last": false, "time": "2024-05-17T12:34:56", "status": "EFI_SUCCESS",
     "payload_index": 0, "image_index": 4, "type_id": "B0B0B0B0-0002-4002-8002-0000000000B2", "file_name": "A.CAP",
     "target": "VenHw(F0F0F000-1234-4567-89AB-000000000001)", "problem": null},
    {"name": "Capsule0001", "last": true, "time": "2024-05-17T12:34:56", "status": "EFI_NOT_FOUND",
     "payload_index": 1, "image_index": 4, "type_id": "B0B0B0B0-0002-4002-8002-0000000000B2", "file_name": "",
     "target": "", "problem": null}]})json"));

  Outcome text = Report(false);
  EXPECT_EQ(text.status, 0);
  // The text is compared whole, so column widths and line order are fixed too. An empty file name
  // or target reads "(none)" here, where the JSON has an empty string.
  EXPECT_EQ(text.out,
            "CapsuleMax   (not kept: a volatile variable)\n"
            "CapsuleLast  Capsule0001\n"
            "Capsule0000\n"
            "  time            2024-05-17 12:34:56\n"
            "  status          EFI_SUCCESS\n"
            "  payload index   0\n"
            "  image index     4\n"
            "  type            B0B0B0B0-0002-4002-8002-0000000000B2\n"
            "  file name       A.CAP\n"
            "  target          VenHw(F0F0F000-1234-4567-89AB-000000000001)\n"
            "Capsule0001  (last)\n"
            "  time            2024-05-17 12:34:56\n"
            "  status          EFI_NOT_FOUND\n"
            "  payload index   1\n"
            "  image index     4\n"
            "  type            B0B0B0B0-0002-4002-8002-0000000000B2\n"
            "  file name       (none)\n"
            "  target          (none)\n");
}

TEST_F(CapsuleReport, SaysWhatIsWrongWithARecordThatIsNotWhole) {
  Bytes wrongTotal = ReportRecord(0, 0, u"A", u"");
  // Raises the low byte of VariableTotalSize from 74 to 76 and leaves the data at 74 bytes.
  wrongTotal[0] += 2;
  Bytes otherKind = ReportRecord(0, 0, u"", u"");
  // Offset 8, behind the two 4-byte fields, is the first byte of the capsule GUID, so the record
  // no longer names an FMP capsule.
  otherKind[8] ^= 0xFF;
  Bytes noTarget = ReportRecord(0, 0, u"A", u"");
  // Drops the terminator that is the whole of the empty target, so the record ends right after the
  // file name.
  noTarget.resize(noTarget.size() - 2);
  Bytes noFileName = ReportRecord(0, 0, u"ABC", u"");
  // Keeps the 68 fixed bytes and "AB", losing the C and both terminators.
  noFileName.resize(68 + 4);
  Bytes noFmpRecord = ReportRecord(0, 0, u"", u"");
  // 60 bytes hold the 48-byte header but 12 of the 20 bytes of the FMP record.
  noFmpRecord.resize(60);
  const struct {
    std::u16string name;
    Bytes data;
    std::string problem;
  } cases[] = {
      {u"Capsule0000", Bytes(47, 0), "47 bytes, shorter than the 48-byte report header"},
      {u"Capsule0001", noFmpRecord, "60 bytes, too short for the FMP payload record behind the header"},
      {u"Capsule0002", otherKind, "not the report of an FMP capsule payload"},
      {u"Capsule0003", noFileName, "CapsuleFileName does not end inside the record"},
      {u"Capsule0004", noTarget, "CapsuleTarget does not end inside the record"},
      {u"Capsule0005", wrongTotal, "VariableTotalSize is 76, the variable 74 bytes"},
  };
  for (const auto& c : cases) Put(c.name, c.data);
  Save();
  const Json j = ReportJson();
  ASSERT_EQ(j["reports"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(j["reports"][i]["problem"], cases[i].problem) << i;
  // What could be decoded before the problem stays in the report and the rest is null: no status
  // without a full header, a status but no type for another kind of capsule, a file name without a
  // target.
  EXPECT_EQ(j["reports"][0]["status"], nullptr);
  EXPECT_EQ(j["reports"][2]["status"], "EFI_SUCCESS");
  EXPECT_EQ(j["reports"][2]["type_id"], nullptr);
  EXPECT_EQ(j["reports"][4]["file_name"], "A");
  EXPECT_EQ(j["reports"][4]["target"], nullptr);
}

TEST_F(CapsuleReport, ShowsTextFromTheVariablesEscaped) {
  Put(u"Capsule0000", ReportRecord(0, 0, u"A\nB.CAP", u"\x1B[2J"));
  Save();
  Outcome text = Report(false);
  EXPECT_NE(text.out.find("  file name       A\\x0AB.CAP\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  target          \\x1B[2J\n"), std::string::npos) << text.out;
  // JSON carries the characters unchanged: parsing undoes its own escapes and gives back the line
  // feed that the text form shows as \x0A.
  EXPECT_EQ(ReportJson()["reports"][0]["file_name"], "A\nB.CAP");
}

TEST_F(CapsuleReport, ReadsADirectoryARunHoldsAndChangesNothingInIt) {
  Put(u"Capsule0000", ReportRecord(0, 0, u"", u""));
  Save();
  // Taken before the names are listed, so whatever opening adds to the directory is in both lists.
  // It lives to the end of the test, and the last check shows that the report neither needed nor
  // released the hold.
  const sim::StateDirectory held = sim::StateDirectory::Open(dir.state);
  const std::vector<std::string> before = dir.Names();
  EXPECT_EQ(ReportJson()["reports"].size(), 1u);
  EXPECT_EQ(dir.Names(), before);
  EXPECT_THROW(sim::StateDirectory::Open(dir.state), sim::StateDirError);  // still held
}

TEST_F(CapsuleReport, TellsAnEmptyStateFromAMissingOne) {
  std::filesystem::create_directories(dir.state);
  Outcome empty = Report(false);
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(empty.out.find("no capsule reports in "), std::string::npos) << empty.out;
  EXPECT_TRUE(dir.Names().empty());  // not even a lock file

  Outcome missing = dxesim_test::RunDxesim({"capsule", "report", "--state", (dir.root / "none").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
  // A mistyped path must not leave a new directory behind.
  EXPECT_FALSE(std::filesystem::exists(dir.root / "none"));

  // An incomplete JSON object: a state that cannot be parsed fails with the file's name, and does
  // not pass for an empty one.
  sim::WriteText(dir.state / "variables.json", "{");
  Outcome bad = Report(false);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("variables.json"), std::string::npos) << bad.err;

  // An empty --state counts as a usage error, status 2, just like leaving the option out.
  EXPECT_EQ(dxesim_test::RunDxesim({"capsule", "report"}).status, 2);
  EXPECT_EQ(dxesim_test::RunDxesim({"capsule", "report", "--state", ""}).status, 2);
}

TEST(StateDirectoryReadOnly, RefusesToSave) {
  sim::ScratchDir dir;
  std::filesystem::create_directories(dir.state);
  // The directory exists and is empty, so the names checked last show that neither the read-only
  // open nor the refused save wrote a file.
  const sim::StateDirectory state = sim::StateDirectory::OpenReadOnly(dir.state);
  EXPECT_THROW(state.SaveVariables(sim::VariableStore{}), sim::StateDirError);
  EXPECT_TRUE(dir.Names().empty());
}

// The reports of a capsule the driver applied, decoded from the state they were saved in.
class DriverReports : public capsule_test::CapsuleTest {};

TEST_F(DriverReports, DecodesWhatTheDriverWrote) {
  capsule_test::PayloadSpec first;
  first.imageIndex = 2;
  capsule_test::PayloadSpec unclaimed;
  // No FMP instance in this test takes this type, which is what gives the second report
  // EFI_NOT_FOUND and an empty target.
  unclaimed.typeId = capsule_test::kTypeB;
  capsule_test::CapsuleMachine machine;
  machine.capsuleHobs = {capsule_test::FmpCapsule({first, unclaimed})};
  PowerOn(machine);
  InstallEsp();
  capsule_test::FmpDouble fmp;
  InstallFmp(fmp);
  InstallPathText();
  ASSERT_EQ(RunCapsuleRun(), EfiResetCold);
  NextBoot();
  InstallEsp();
  // This second boot must come before the save below: without it the state would have no
  // CapsuleLast, and no report would be marked as last.
  ASSERT_EQ(RunCapsuleRun(), std::nullopt);  // writes CapsuleLast

  sim::ScratchDir state;
  sim::StateDirectory::Open(state.state).SaveVariables(nv);
  Outcome o = dxesim_test::RunDxesim({"capsule", "report", "--state", state.state.string(), "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const Json j = Json::parse(o.out);
  EXPECT_EQ(j["capsule_last"], "Capsule0001");
  ASSERT_EQ(j["reports"].size(), 2u);
  EXPECT_EQ(j["reports"][0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(j["reports"][0]["image_index"], 2);
  EXPECT_EQ(j["reports"][0]["type_id"], "A0A0A0A0-0001-4001-8001-0000000000A1");
  // The expected text comes from the double's own device path, so the check follows the double and
  // not a copied string.
  EXPECT_EQ(j["reports"][0]["target"],
            sim::Utf16ToDisplay(capsule_test::DevicePathTextDouble::TextOf(fmp.DevicePath())));
  EXPECT_EQ(j["reports"][1]["status"], "EFI_NOT_FOUND");
  EXPECT_EQ(j["reports"][1]["payload_index"], 1);
  EXPECT_EQ(j["reports"][1]["target"], "");
  EXPECT_EQ(j["reports"][1]["last"], true);
  for (const Json& report : j["reports"]) {
    EXPECT_EQ(report["problem"], nullptr);
    // The capsule was handed over in memory through capsuleHobs, so there is no file to name.
    EXPECT_EQ(report["file_name"], "");
  }
}

}  // namespace
