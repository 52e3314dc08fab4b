#include "tests/image_security/debian_boot_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace image_security_test {
namespace {

Bytes ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

DebianBootFiles::DebianBootFiles() : dir_(DXE_DEBIAN_BOOT_DIR) {
  complete_ = std::filesystem::exists(dir_ / "complete");
}

const DebianBootFiles& DebianBootFiles::Get() {
  static const DebianBootFiles files;
  if (!files.complete_)
    ADD_FAILURE() << "no Debian boot files in " << files.dir_
                  << ": the CTest fixture DebianBootFiles (fetch_debian_boot_files.sh) makes them";
  return files;
}

std::filesystem::path DebianBootFiles::Path(std::string_view file) const { return dir_ / std::string(file); }

const Bytes& DebianBootFiles::Read(std::string_view file) const {
  static std::map<std::string, Bytes, std::less<>> read;
  auto found = read.find(file);
  if (found == read.end()) found = read.emplace(std::string(file), ReadWhole(Path(file))).first;
  return found->second;
}

}  // namespace image_security_test
