// The run as JSON: every way a boot and a run end, as the probe driver ends them, read back from
// the document; and the document stays valid for text that is not valid UTF-8 or UTF-16.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "tests/dxesim/captured_run.h"
#include "tests/sim/image/probe_fixture.h"
#include "tools/dxesim/run_report_json.h"

namespace {

using nlohmann::json;
using sim::test::ProbeMachine;

json Parse(const std::string& text) {
  json document = json::parse(text, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << text;
  return document;
}

struct EndCase {
  const char* action;
  int status;
  const char* outcome;
  size_t boots;
  const char* lastKind;                           // the last boot's end
  std::function<void(const json& end)> checkEnd;  // what else it says
  std::function<void(const json& document)> check;
};

const EndCase kEndCases[] = {
    {"publish", 0, "completed", 1, "completed", nullptr,
     [](const json& d) {
       // The probe keeps a 24-byte block.
       EXPECT_EQ(d["boots"][0]["leaks"], json::parse(R"([{"image":"ProbeDriver","allocations":1,"bytes":24}])"));
     }},
    {"shutdown", 0, "powered-off", 1, "powered-off",
     [](const json& end) {
       EXPECT_EQ(end["resetType"], "shutdown");
       EXPECT_EQ(end["resetTypeValue"], 2);
       EXPECT_EQ(end["resetStatus"], "EFI_SUCCESS");
     },
     nullptr},
    {"halt", 3, "halted", 1, "halted", [](const json& end) { EXPECT_FALSE(end.contains("resetType")); }, nullptr},
    {"reset", 4, "boot-limit", 8, "reset",
     [](const json& end) {
       EXPECT_EQ(end["resetType"], "cold");
       EXPECT_EQ(end["resetTypeValue"], 0);
     },
     [](const json& d) {
       for (const json& boot : d["boots"]) EXPECT_EQ(boot["end"]["kind"], "reset");
       EXPECT_EQ(d["boots"].back()["records"].back()["text"], "boot limit of 8 boots reached");
     }},
    {"crash", 5, "crashed", 1, "crashed",
     [](const json& end) {
       EXPECT_EQ(end["signal"], 4);
       EXPECT_EQ(end["signalName"], "SIGILL");
       EXPECT_EQ(end["exitStatus"], nullptr);
       EXPECT_EQ(end["image"], "ProbeDriver");
       EXPECT_EQ(end["instruction"]["image"], "ProbeDriver");
       EXPECT_TRUE(end["instruction"]["offset"].is_number_unsigned());
       EXPECT_TRUE(end["instruction"]["text"].get<std::string>().starts_with("ProbeDriver+0x"));
       EXPECT_EQ(end["accessed"], nullptr);
     },
     [](const json& d) { EXPECT_EQ(d["boots"][0]["leaks"], nullptr); }},
    {"segv", 5, "crashed", 1, "crashed",
     [](const json& end) {
       EXPECT_EQ(end["signalName"], "SIGSEGV");
       EXPECT_EQ(end["accessed"], json::parse(R"({"address":16,"function":null,"image":null,"offset":null,"text":"0x10"})"));
     },
     nullptr},
    {"hang", 6, "hung", 1, "hung",
     [](const json& end) {
       EXPECT_EQ(end["seconds"], 1.0);
       EXPECT_EQ(end["image"], "ProbeDriver");
       EXPECT_EQ(end["lastRecord"]["image"], "ProbeDriver");
       EXPECT_EQ(end["lastRecord"]["fields"]["name"], "ProbeWritten");
     },
     [](const json& d) { EXPECT_EQ(d["boots"][0]["leaks"], nullptr); }},
};

// Every key an object of the document has, at any depth.
void CollectKeys(const json& value, std::set<std::string>& keys) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      keys.insert(key);
      CollectKeys(member, keys);
    }
  } else if (value.is_array()) {
    for (const json& element : value) CollectKeys(element, keys);
  }
}

TEST(RunReportJson, SaysHowEachBootAndTheRunEnded) {
  std::set<std::string> keys;
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.action);
    dxesim::RunCommandOptions options;
    options.timeoutSeconds = 1;
    options.json = true;
    const dxesim_test::Printed p = dxesim_test::RunCaptured(ProbeMachine(c.action), options);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.err, "");
    const json d = Parse(p.out);
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["format"], "dxesim-run");
    EXPECT_EQ(d["version"], 1);
    EXPECT_EQ(d["machine"], "probe machine");
    EXPECT_EQ(d["outcome"], c.outcome);
    EXPECT_EQ(d["exitStatus"], c.status);
    EXPECT_EQ(d["stateError"], nullptr);
    EXPECT_EQ(d["warnings"], json::array());
    ASSERT_EQ(d["boots"].size(), c.boots);
    for (size_t i = 0; i < c.boots; ++i) EXPECT_EQ(d["boots"][i]["index"], i);
    const json& end = d["boots"].back()["end"];
    EXPECT_EQ(end["kind"], c.lastKind);
    // The boot's own record of its end says what the description says.
    EXPECT_EQ(d["boots"].back()["records"].back()["category"], "boot");
    if (c.status != 4) EXPECT_EQ(d["boots"].back()["records"].back()["text"], end["description"]);
    if (c.checkEnd) c.checkEnd(end);
    if (c.check) c.check(d);
    CollectKeys(d, keys);
  }
  // The document and the schema's description cannot drift apart.
  std::ifstream in(DXE_SOURCE_DIR "/docs/report.md");
  std::stringstream schema;
  schema << in.rdbuf();
  for (const std::string& key : keys) EXPECT_NE(schema.str().find("`" + key + "`"), std::string::npos) << key;
}

// What the driver wrote before the fault is in the variables, as the state holds them.
TEST(RunReportJson, ListsTheVariablesWrittenBeforeACrash) {
  dxesim::RunCommandOptions options;
  options.json = true;
  const json d = Parse(dxesim_test::RunCaptured(ProbeMachine("crash"), options).out);
  EXPECT_EQ(d["variables"], json::parse(R"([
    {"guid":"6B1E0C4A-93F2-4D1C-8E55-2A7D10C39402","name":"ProbeAction","attributes":7,"data":"6372617368"},
    {"guid":"6B1E0C4A-93F2-4D1C-8E55-2A7D10C39402","name":"ProbeWritten","attributes":7,"data":"01"}])"));
}

// A report or log that cannot be written whole is an error, not a run that completed.
TEST(RunReportJson, AnOutputThatCannotBeWrittenIsAnError) {
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* err = std::tmpfile();
    dxesim::RunCommandOptions options;
    options.json = json;
    EXPECT_EQ(dxesim::RunAndReport(ProbeMachine("publish"), options, full, err), 1);
    EXPECT_EQ(dxesim_test::ReadBack(err), std::string("dxesim run: the ") + (json ? "report" : "log") +
                                              " could not be written in full to standard output\n");
    std::fclose(full);
    std::fclose(err);
  }
}

// A result made by hand: records of two boots, text a driver made that is not UTF-8, a name
// that is not UTF-16.
TEST(RunReportJson, StaysOneValidDocumentForAnyText) {
  sim::RunResult result;
  result.outcome = sim::RunOutcome::Completed;
  result.boots = 2;
  result.log.Add("status-code", "bad \xFF\xFE bytes\n", {{"text", std::string("\xC3")}, {"flag", true}});
  result.log.SetBoot(1);
  result.log.Add("boot", "second");
  result.bootReports.resize(2);
  result.bootReports[0].end = sim::BootEnd::Reset;
  result.bootReports[0].ended = sim::BootEnded{sim::BootEnded::Reason::Reset, static_cast<EFI_RESET_TYPE>(9), 0x55};
  result.bootReports[1].index = 1;
  const UINT8 one[] = {1};
  result.state.variables.Put(PROBE_VARIABLE_GUID, std::u16string(u"A\xD800"), 7, one);
  result.stateError = "variables.json: disk full";
  const std::string warnings[] = {"w \xFF"};

  std::FILE* out = std::tmpfile();
  dxesim::WriteRunReportJson(out, {"m", result, 1, warnings});
  const json d = Parse(dxesim_test::ReadBack(out));
  std::fclose(out);

  ASSERT_EQ(d["boots"].size(), 2u);
  ASSERT_EQ(d["boots"][0]["records"].size(), 1u);
  const json& record = d["boots"][0]["records"][0];
  EXPECT_EQ(record["text"], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n");  // each bad byte is U+FFFD
  EXPECT_EQ(record["fields"], json::parse(R"({"text":"\uFFFD","flag":true})"));
  EXPECT_EQ(record["image"], nullptr);
  EXPECT_EQ(d["boots"][1]["records"][0]["text"], "second");
  EXPECT_EQ(d["boots"][0]["end"]["resetType"], "unknown");
  EXPECT_EQ(d["boots"][0]["end"]["resetTypeValue"], 9);
  EXPECT_EQ(d["boots"][0]["end"]["resetStatus"], "0x55");  // a status without a name
  EXPECT_EQ(d["variables"][0]["nameHex"], "410000D8");     // kept whole, as UTF-16LE code units
  EXPECT_FALSE(d["variables"][0].contains("name"));
  EXPECT_EQ(d["stateError"], "variables.json: disk full");
  EXPECT_EQ(d["exitStatus"], 1);
  EXPECT_EQ(d["warnings"], json::parse(R"(["w \uFFFD"])"));
}

}  // namespace
