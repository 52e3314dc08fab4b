// Runs the dxesim program as a user does, without a shell: the arguments exactly as given,
// standard input from /dev/null, both output streams captured.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

// Starts the program with posix_spawn, waits for it to end, then reads back what it printed.
// Output goes to files in a temporary directory rather than pipes, so a long log cannot block the
// child while the parent waits.
extern char** environ;

namespace dxesim_test {

struct Outcome {
  // Stays -1 when the program could not be started or waited for, or was ended by a signal.
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline Outcome RunDxesim(const std::vector<std::string>& args) {
  const dxe_test::TempDir dir("run");
  const std::filesystem::path out = dir / "stdout", err = dir / "stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {DXESIM_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Points into the strings of all, which must not change from here until the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  Outcome o;
  pid_t pid = 0;
  int raw = 0;
  if (posix_spawn(&pid, DXESIM_BINARY, &actions, nullptr, argv.data(), environ) == 0 && waitpid(pid, &raw, 0) == pid) {
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  o.out = Slurp(out);
  o.err = Slurp(err);
  return o;
}

}  // namespace dxesim_test
