// A fresh directory under /tmp for one test or fixture, removed with everything in it when the
// object goes, and the small file helpers the tests write inputs with.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace dxe_test {

class TempDir {
 public:
  // `/tmp/dxesim-<prefix>-XXXXXX`; a directory that cannot be made fails the test.
  explicit TempDir(std::string_view prefix = "test") {
    std::string pattern = "/tmp/dxesim-" + std::string(prefix) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make " << pattern;
      return;
    }
    path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

  // Writes the file (and the folders it is in) and returns its path.
  std::filesystem::path Write(const std::filesystem::path& name, std::span<const unsigned char> bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return file;
  }
  std::filesystem::path Write(const std::filesystem::path& name, std::string_view text) const {
    return Write(name, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace dxe_test
