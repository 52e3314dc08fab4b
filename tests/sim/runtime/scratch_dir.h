// A fresh directory per test, removed with everything in it afterwards, and small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace sim {

struct ScratchDir {
  std::filesystem::path File() const { return state / "variables.json"; }
  // The names in the state directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  dxe_test::TempDir temp{"state"};
  std::filesystem::path root = temp.Path();  // holds the state directory and what a test puts beside it
  std::filesystem::path state = root / "state";  // the state directory; StateDirectory::Open creates it
};

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Permission bits, of a link itself when `path` is one.
inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace sim
