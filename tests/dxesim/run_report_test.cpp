// `dxesim run` over the probe driver's machine, as the command prints and ends it: the log as it
// was made up to whatever ended the run, the closing line and the exit status; with a state
// directory, what the driver wrote before a crash or hang is there.
#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/runtime/state_directory.h"
#include "tests/dxesim/captured_run.h"
#include "tests/sim/image/probe_fixture.h"
#include "tests/temp_dir.h"

namespace {

using dxesim_test::Printed;
using sim::test::ProbeMachine;

class RunReport : public ::testing::Test {
 protected:
  Printed Run(const sim::Machine& machine) {
    dxesim::RunCommandOptions options;
    options.stateDir = dir_;
    options.timeoutSeconds = 1;
    return dxesim_test::RunCaptured(machine, options);
  }
  bool Written(std::u16string_view name) const {
    sim::VariableStore saved;
    return sim::StateDirectory::Open(dir_).LoadVariables(saved) && saved.Find(PROBE_VARIABLE_GUID, name) != nullptr;
  }

  dxe_test::TempDir temp_{"report"};
  const std::filesystem::path& dir_ = temp_.Path();
};

TEST_F(RunReport, EndsWithALineAndAStatusForEveryWayARunEnds) {
  struct Case {
    const char* action;
    int status;
    const char* closing;  // the start of the last line
    bool written;         // the driver wrote ProbeWritten before the end
  };
  for (const Case c : {
           Case{"publish", 0, "dxesim: run completed after 1 boot\n", false},
           Case{"shutdown", 0, "dxesim: the platform powered off in boot 0\n", false},
           Case{"halt", 3, "dxesim: the platform halted in boot 0\n", false},
           Case{"reset", 4, "dxesim: boot limit reached: every one of 8 boots reset\n", false},
           Case{"crash", 5, "dxesim: boot 0 crashed: SIGILL (illegal instruction) in ProbeDriver at ProbeDriver+0x",
                true},
           Case{"hang", 6, "dxesim: boot 0 hung: no progress for 1 s in ProbeDriver at ProbeDriver+0x", true},
       }) {
    SCOPED_TRACE(c.action);
    std::filesystem::remove_all(dir_);
    const Printed p = Run(ProbeMachine(c.action));
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.err, "");
    const size_t last = p.out.rfind('\n', p.out.size() - 2) + 1;
    EXPECT_TRUE(p.out.substr(last).starts_with(c.closing)) << p.out.substr(last);
    EXPECT_EQ(Written(u"ProbeWritten"), c.written);
  }
}

// The log up to the fault, each record as it was made, then the run's record of the fault.
TEST_F(RunReport, ACrashLeavesTheLogUpToTheFault) {
  const Printed p = Run(ProbeMachine("crash"));
  ASSERT_EQ(p.status, 5) << p.err;
  EXPECT_TRUE(p.out.starts_with("== boot 0 ==\n[    0.000000] [boot] boot 0 of probe machine\n")) << p.out;
  const size_t started = p.out.find("] [image] ProbeDriver started\n");
  const size_t written = p.out.find("] [variable] ProbeDriver: set ProbeWritten ");
  const size_t crashed = p.out.find("] [boot] boot 0 crashed: SIGILL (illegal instruction) in ProbeDriver at ");
  ASSERT_NE(started, std::string::npos) << p.out;
  ASSERT_NE(written, std::string::npos) << p.out;
  ASSERT_NE(crashed, std::string::npos) << p.out;
  EXPECT_LT(started, written);
  EXPECT_LT(written, crashed);
}

TEST_F(RunReport, AHangNamesTheLastRecord) {
  const Printed p = Run(ProbeMachine("hang"));
  ASSERT_EQ(p.status, 6) << p.err;
  const size_t last = p.out.rfind('\n', p.out.size() - 2) + 1;
  EXPECT_NE(p.out.find("; last record: [    0.000000] [variable] ProbeDriver: set ProbeWritten ", last),
            std::string::npos)
      << p.out.substr(last);
}

}  // namespace
