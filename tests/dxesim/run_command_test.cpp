// The dxesim program as a user runs it: exit status, output and error messages.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/runtime/state_directory.h"
#include "tests/dxesim/run_dxesim.h"
#include "tests/temp_dir.h"

namespace {

using dxesim_test::Outcome;

// Runs the built program in a child process for each command line and checks only what a user
// could see: exit status, the two output streams and the files left in a state directory. Run
// splits one string at whitespace and hands the words to RunDxesim, so it cannot pass an empty
// argument; the usage test calls RunDxesim with vectors for that reason. The temporary directory
// belongs to the fixture, and dir_ refers into temp_, so temp_ has to stay declared first.
class Dxesim : public ::testing::Test {
 protected:
  // The arguments are separated by spaces (none of them holds one).
  static Outcome Run(const std::string& args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string word; in >> word;) words.push_back(word);
    return dxesim_test::RunDxesim(words);
  }

  dxe_test::TempDir temp_{"cli"};
  const std::filesystem::path& dir_ = temp_.Path();
};

TEST_F(Dxesim, RunBootsTheDefaultPlatformAndPrintsItsLog) {
  const Outcome o = Run("run");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("== boot 0 =="), std::string::npos) << o.out;
  // The leading newline pins the record to the start of a line, straight after the boot heading.
  EXPECT_NE(o.out.find("\n[    0.000000] [boot] boot 0 of default platform\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("[event] signal group EFI_END_OF_DXE_EVENT_GROUP_GUID"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("[event] signal group EFI_EVENT_GROUP_READY_TO_BOOT"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("dxesim: run completed after 2 boots\n"), std::string::npos) << o.out;  // the capsule's reset
  EXPECT_EQ(o.err, "");
}

TEST_F(Dxesim, RunKeepsItsStateInTheStateDirectory) {
  // Two levels that the test never makes, so the run has to create the parent as well.
  const auto state = dir_ / "state" / "nested";
  const Outcome first = Run("run --state " + state.string());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::filesystem::exists(state / "variables.json"));
  // The other spelling of the option, on a directory that now holds the first run's variables; it
  // also needs the first run to have let go of the directory.
  EXPECT_EQ(Run("run --state=" + state.string()).status, 0);
}

TEST_F(Dxesim, EveryCommandHasHelp) {
  for (const char* args : {"--help", "run --help", "devpath --help"}) {
    SCOPED_TRACE(args);
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Usage: dxesim"), std::string::npos) << o.out;
  }
  EXPECT_NE(Run("--help").out.find("run"), std::string::npos);
  EXPECT_NE(Run("--help").out.find("devpath"), std::string::npos);
  EXPECT_NE(Run("run --help").out.find("--state DIR"), std::string::npos);
  EXPECT_NE(Run("run --help").out.find("--timeout SECONDS"), std::string::npos);
  EXPECT_NE(Run("run --help").out.find("SCENARIO"), std::string::npos);
  EXPECT_NE(Run("run --help").out.find("--json"), std::string::npos);
}

TEST_F(Dxesim, RunHelpListsTheExitStatuses) {
  const std::string help = Run("run --help").out;
  // Newline and indent are part of each pattern, so a digit elsewhere in the help cannot match.
  for (const char* status : {"\n  0  the last boot completed, or the platform powered off\n", "\n  1  an error",
                             "\n  2  bad usage", "\n  3  the platform halted\n", "\n  4  the boot limit",
                             "\n  5  a driver crashed", "\n  6  a boot hung"})
    EXPECT_NE(help.find(status), std::string::npos) << status;
}

TEST_F(Dxesim, ABadStateDirectoryIsAnErrorNamingIt) {
  const auto file = dir_ / "not-a-dir";
  std::ofstream(file) << "x";
  // The first path is a regular file; the second would need that file as its parent, so neither
  // can become a directory.
  for (const auto& bad : {file, file / "sub"}) {
    SCOPED_TRACE(bad.string());
    const Outcome o = Run("run --state " + bad.string());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(bad.string()), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");  // nothing was booted
  }
}

TEST_F(Dxesim, ASecondRunOnAStateDirectoryInUseFailsNamingIt) {
  // Held by the test process until the end of the scope, so the directory is still in use while
  // the child tries to open it.
  const sim::StateDirectory first = sim::StateDirectory::Open(dir_);
  const Outcome o = Run("run --state " + dir_.string());
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(dir_.string()), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
}

TEST_F(Dxesim, AUsageErrorExitsWithTwo) {
  // "nan" and "inf" are spellings that C's number parsing accepts, so they cover more than "soon"
  // does.
  for (const std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"run", "--state"}, {"run", "--bogus"}, {"run", "--state", ""}, {"run", "--state="},
           {"run", "--timeout"}, {"run", "--timeout", "0"}, {"run", "--timeout", "-1"}, {"run", "--timeout", "soon"},
           {"run", "--timeout", "nan"}, {"run", "--timeout", "inf"}, {"run", "--timeout", ""}, {"run", ""},
           {"run", "a.toml", "b.toml"}, {"devpath"}, {"devpath", "--bogus", "7FFF0400"}}) {
    std::string joined;
    // Brackets keep empty arguments visible in a failure: run, --state and "" give
    // "[run][--state][]".
    for (const auto& a : args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const Outcome o = dxesim_test::RunDxesim(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err, "");
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
