// `dxesim run SCENARIO` as a user runs it: a driver that crashes or hangs, found by its name in
// the build's drivers folder; scenarios that cannot be used; the loader's warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/runtime/state_directory.h"
#include "sim/runtime/variable_store.h"
#include "tests/dxesim/run_dxesim.h"
#include "tests/sim/image/probe_driver/probe_protocol.h"
#include "tests/temp_dir.h"

namespace {

using dxesim_test::Outcome;
using dxesim_test::RunDxesim;
using nlohmann::json;

// Writes scenario files into a temporary directory, runs the dxesim binary on them through
// RunDxesim, and checks its exit status, both output streams and what it leaves on disk. The fault
// test runs each kFaults row twice, as text and as JSON, and then reopens the state directory to
// see that the driver's write outlived the fault. The rejection test goes through kBadScenarios,
// preparing a file for each row and expecting the same plain error in both output modes. The last
// test feeds a hand-made efivarfs file and follows one warning to stderr and into the report.
class RunScenario : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) const { return temp_.Write(name, text).string(); }
  // A machine whose volume holds the probe driver, told `action`.
  std::string ProbeScenario(const std::string& action) const {
    // The raw string is closed and reopened to splice in `action`, which also names the file:
    // "crash" gives crash.toml with the line data = { text = "crash" }. It is pasted without
    // escaping, so it must be usable both inside a TOML string and as a file name.
    return Write(action + ".toml", R"([machine]
name = "probe )" + action + R"("

[[firmware-volume]]
guid = "0D1A5E00-1111-4222-8333-444455556601"

[[firmware-volume.file]]
guid = "0D1A5E00-1111-4222-8333-444455556602"
driver = "ProbeDriver"

[[variable]]
name = "ProbeAction"
guid = "6B1E0C4A-93F2-4D1C-8E55-2A7D10C39402"
data = { text = ")" + action + R"(" }
)");
  }
  // Loads the directory into a fresh store once the run is over, so only what reached the disk
  // counts. A load that fails gives false without any lookup.
  bool Written(const std::filesystem::path& state, std::u16string_view name) const {
    sim::VariableStore saved;
    return sim::StateDirectory::Open(state).LoadVariables(saved) && saved.Find(PROBE_VARIABLE_GUID, name) != nullptr;
  }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ is
  // taken from this object.
  dxe_test::TempDir temp_{"scenario"};
  const std::filesystem::path& dir_ = temp_.Path();
};

// One row serves both the text and the JSON run; `status` is compared with the process's exit
// status and with the report's exitStatus.
struct FaultCase {
  const char* action;
  int status;
  const char* kind;    // the boot's end in the JSON report
  const char* report;  // how the log reports it
};

// The reports stop at "+0x" because the offset after it depends on the build, so they are searched
// for and not compared whole. The "1 s" in the hang row is the "--timeout 1" passed by the test;
// the two change together.
constexpr FaultCase kFaults[] = {
    {"crash", 5, "crashed", "[boot] boot 0 crashed: SIGILL (illegal instruction) in ProbeDriver at ProbeDriver+0x"},
    {"hang", 6, "hung", "[boot] boot 0 hung: no progress for 1 s in ProbeDriver at ProbeDriver+0x"},
};

// The log up to the fault and the report of it; the state directory keeps what the driver wrote.
TEST_F(RunScenario, ADriverThatCrashesOrHangsLeavesItsLogAndItsWrites) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.action);
    const std::string scenario = ProbeScenario(c.action);

    // Each mode gets its own state directory. With a shared one, the variable saved by the text
    // run would satisfy the check made after the JSON run.
    const auto textState = dir_ / (std::string(c.action) + "-text");
    const Outcome text = RunDxesim({"run", scenario, "--timeout", "1", "--state", textState.string()});
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.err, "");
    const size_t started = text.out.find("] [image] ProbeDriver started\n");
    const size_t written = text.out.find("] [variable] ProbeDriver: set ProbeWritten ");
    const size_t reported = text.out.find(c.report);
    // These must be assertions placed before the order checks: npos is the largest size_t, so a
    // missing report would otherwise still compare as later than the write.
    ASSERT_NE(started, std::string::npos) << text.out;
    ASSERT_NE(written, std::string::npos) << text.out;
    ASSERT_NE(reported, std::string::npos) << text.out;
    EXPECT_LT(started, written);
    EXPECT_LT(written, reported);
    // The closing line repeats the report.
    const std::string closing = "\ndxesim: " + std::string(c.report).substr(std::string("[boot] ").size());
    // With "[boot] " cut off, the crash row looks for a newline followed by "dxesim: boot 0
    // crashed: SIGILL ...". The leading newline ties the match to the start of a line.
    EXPECT_NE(text.out.find(closing), std::string::npos) << text.out;
    EXPECT_TRUE(Written(textState, u"ProbeWritten"));

    const auto jsonState = dir_ / (std::string(c.action) + "-json");
    const Outcome report = RunDxesim({"run", scenario, "--json", "--timeout", "1", "--state", jsonState.string()});
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.err, "");
    // The false turns parse exceptions off: malformed output gives a discarded value, which is no
    // object, so the assertion below prints the raw text.
    const json d = json::parse(report.out, nullptr, false);
    ASSERT_TRUE(d.is_object()) << report.out;
    EXPECT_EQ(d["outcome"], c.kind);
    EXPECT_EQ(d["exitStatus"], c.status);
    ASSERT_EQ(d["boots"].size(), 1u);
    const json& boot = d["boots"][0];
    EXPECT_EQ(boot["end"]["kind"], c.kind);
    EXPECT_EQ(boot["end"]["image"], "ProbeDriver");
    const json& records = boot["records"];
    // Needed before the indexing below, since size() - 2 would wrap around on a shorter array. The
    // tail must be the variable write and then the boot's end, whose text equals the end's
    // description.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2]["fields"]["name"], "ProbeWritten");
    EXPECT_EQ(records.back()["text"], boot["end"]["description"]);
    bool listed = false;
    // The |= gathers over the whole list, so the probe's variable may stand anywhere among the
    // others.
    for (const json& v : d["variables"]) listed |= v["name"] == "ProbeWritten" && v["data"] == "01";
    EXPECT_TRUE(listed) << d["variables"];
    EXPECT_TRUE(Written(jsonState, u"ProbeWritten"));
  }
}

// `label` is more than a trace: it is the stem of the file name, and the test compares it with
// "directory", "fifo" and "unreadable" to decide how to prepare the file. Renaming one of those
// rows alone would change its setup.
struct BadScenario {
  const char* label;
  const char* text;     // the file's text; null for the special files below
  const char* message;  // the start of stderr after the file's path
};

// Errors at a place in the file carry line and column. In the "wrong type" row, `boot-limit = `
// takes 13 characters, so the value starts at 2:14. Editing a text can therefore shift the numbers
// its message expects.
const BadScenario kBadScenarios[] = {
    {"missing", nullptr, ": cannot be opened: No such file or directory"},
    {"directory", nullptr, ": not a regular file (a directory)"},
    {"fifo", nullptr, ": not a regular file (a FIFO)"},
    {"unreadable", "[machine]\n", ": cannot be opened: Permission denied"},
    {"syntax", "[machine\nname = 1\n", ":1:9: Error while parsing table header"},
    {"unknown key", "[machine]\nnmae = \"x\"\n", ":2:1: unknown key \"nmae\" in machine; did you mean \"name\"?"},
    {"wrong type", "[machine]\nboot-limit = \"three\"\n",
     ":2:14: machine.boot-limit: expected an integer from 1 to 0x7FFFFFFF, found a string"},
    {"missing data file",
     "[[variable]]\nname = \"X\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { file = \"absent.bin\" }\n",
     ":4:17: variable[0].data.file: "},  // then the data file's path
    {"driver the build lacks",
     "[[firmware-volume]]\nguid = \"0D1A5E00-1111-4222-8333-444455556601\"\n[[firmware-volume.file]]\n"
     "guid = \"0D1A5E00-1111-4222-8333-444455556602\"\ndriver = \"NoSuchDriver\"\n",
     ":5:10: firmware-volume[0].file[0].driver: this build has no driver \"NoSuchDriver\""},
    {"driver name with a path",
     "[[firmware-volume]]\nguid = \"0D1A5E00-1111-4222-8333-444455556601\"\n[[firmware-volume.file]]\n"
     "guid = \"0D1A5E00-1111-4222-8333-444455556602\"\ndriver = \"../drivers/ProbeDriver\"\n",
     ":5:10: firmware-volume[0].file[0].driver: expected a driver name (letters, digits, \"_\" and \"-\"), found "
     "\"../drivers/ProbeDriver\"\n"},
};

// Exit 2, the loader's message on one line of stderr, nothing on stdout: nothing ran, and a
// state directory named is not even made.
TEST_F(RunScenario, AScenarioThatCannotBeUsedIsAnErrorAndNothingRuns) {
  for (const BadScenario& c : kBadScenarios) {
    SCOPED_TRACE(c.label);
    const std::string file = (dir_ / (std::string(c.label) + ".toml")).string();
    // Rows with a null text write nothing here, so the "missing" row's file never exists and the
    // two special files can be made under a free name.
    if (c.text != nullptr) Write(std::string(c.label) + ".toml", c.text);
    if (std::string_view(c.label) == "directory") std::filesystem::create_directory(file);
    if (std::string_view(c.label) == "fifo") ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    if (std::string_view(c.label) == "unreadable") {
      if (geteuid() == 0) continue;  // root reads it anyway
      // Comes after the write above, which needs the permissions this takes away.
      std::filesystem::permissions(file, std::filesystem::perms::none);
    }
    // Shared by all rows, which works because no run may create it; one that did would also fail
    // the checks of the rows after it.
    const auto state = dir_ / "state";
    // The timeout is written with "=" so that it fits in one argument, in the same place as
    // --json. It stands for the text mode, so the loop covers both output forms.
    for (const char* mode : {"--timeout=1", "--json"}) {
      SCOPED_TRACE(mode);
      const Outcome o = RunDxesim({"run", file, mode, "--state", state.string()});
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.out, "");
      EXPECT_TRUE(o.err.starts_with(file + c.message)) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      EXPECT_FALSE(std::filesystem::exists(state));
    }
  }
}

// A volatile variable of an efivarfs copy is skipped with a warning: on stderr, and in the report.
TEST_F(RunScenario, WarningsGoToStandardErrorAndIntoTheReport) {
  // The scenario names this directory by a relative path, yet the warning is expected to carry the
  // path under dir_.
  std::filesystem::create_directory(dir_ / "efivars");
  const std::string variable = "Lang-8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
  // An efivarfs file starts with a four-byte little-endian attribute word. Here it is 6, boot
  // service and runtime access without the non-volatile bit 1, which makes the variable volatile.
  // The literal is split because "\x00en" would take the "e" as another hex digit, and the length
  // 6 is given because the text holds null bytes.
  std::ofstream(dir_ / "efivars" / variable, std::ios::binary) << std::string(
      "\x06\x00\x00\x00"
      "en",
      6);
  const std::string scenario = Write("efivars.toml", "[efivars]\ndirectory = \"efivars\"\n");
  const std::string warning = (dir_ / "efivars" / variable).string() +
                              ": skipped the volatile variable Lang (the firmware makes it afresh at every boot)";

  const Outcome text = RunDxesim({"run", scenario});
  EXPECT_EQ(text.status, 0);
  // Compared whole, so a second warning or any other text on stderr fails the test.
  EXPECT_EQ(text.err, "dxesim run: warning: " + warning + "\n");
  EXPECT_TRUE(text.out.ends_with("dxesim: run completed after 1 boot\n")) << text.out;

  const Outcome report = RunDxesim({"run", scenario, "--json"});
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.err, text.err);
  const json d = json::parse(report.out, nullptr, false);
  ASSERT_TRUE(d.is_object()) << report.out;
  // The report holds the bare message, without the "dxesim run: warning: " that stderr puts before
  // it.
  EXPECT_EQ(d["warnings"], json::array({warning}));
}

}  // namespace
