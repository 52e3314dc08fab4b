// The dxesim program as a user runs it: exit status, output and error messages.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dxesim/run_dxesim.h"

namespace {

using dxesim_test::Outcome;

class Dxesim : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dxesim-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The arguments are separated by spaces (none of them holds one).
  static Outcome Run(const std::string& args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string word; in >> word;) words.push_back(word);
    return dxesim_test::RunDxesim(words);
  }

  std::filesystem::path dir_;
};

TEST_F(Dxesim, RunBootsTheDefaultPlatformAndPrintsItsLog) {
  const Outcome o = Run("run");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("== boot 0 =="), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("[boot] boot 0 of default platform"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("[event] signal group EFI_END_OF_DXE_EVENT_GROUP_GUID"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("[event] signal group EFI_EVENT_GROUP_READY_TO_BOOT"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("dxesim: run completed after 1 boot\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
}

TEST_F(Dxesim, RunKeepsItsStateInTheStateDirectory) {
  const auto state = dir_ / "state" / "nested";
  const Outcome first = Run("run --state " + state.string());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::filesystem::exists(state / "variables.json"));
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
}

TEST_F(Dxesim, ABadStateDirectoryIsAnErrorNamingIt) {
  const auto file = dir_ / "not-a-dir";
  std::ofstream(file) << "x";
  for (const auto& bad : {file, file / "sub"}) {
    SCOPED_TRACE(bad.string());
    const Outcome o = Run("run --state " + bad.string());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(bad.string()), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");  // nothing was booted
  }
}

TEST_F(Dxesim, AUsageErrorExitsWithOne) {
  for (const char* args : {"", "frobnicate", "run --state", "run --bogus"}) {
    SCOPED_TRACE(args);
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err, "");
  }
}

}  // namespace
