// Loading scenarios in tests: from text, or from files in a temporary directory that the
// fixture removes again.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/scenario_loader.h"

namespace sim::test {

// The message of the error the text gives, or "" when it loads.
inline std::string ScenarioErrorOf(std::string_view text, const ScenarioEnvironment& environment = {},
                                   std::string_view fileName = "test.toml") {
  try {
    (void)LoadScenarioText(text, fileName, environment);
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "";
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/dxesim-scenario-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Write(const std::filesystem::path& name, std::span<const UINT8> bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return file;
  }
  std::filesystem::path Write(const std::filesystem::path& name, std::string_view text) const {
    return Write(name, std::span(reinterpret_cast<const UINT8*>(text.data()), text.size()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace sim::test
