// Debian's real boot binaries as the Secure Boot tests' inputs, fetched at test time by
// fetch_debian_boot_files.sh (the CTest fixture DebianBootFiles) into the build tree.
#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace image_security_test {

using Bytes = std::vector<UINT8>;

// The fetched files. A missing or half-made cache fails the calling test, naming the fixture
// that makes it.
class DebianBootFiles {
 public:
  static const DebianBootFiles& Get();

  std::filesystem::path Path(std::string_view file) const;
  // The file's bytes, read once per process.
  const Bytes& Read(std::string_view file) const;
  bool Complete() const { return complete_; }

 private:
  DebianBootFiles();
  std::filesystem::path dir_;
  bool complete_ = false;
};

}  // namespace image_security_test
