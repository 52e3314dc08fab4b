// The function names of a target image, from the map file lld-link writes beside it (/map): each
// public symbol's RVA, so that a guest fault is named by function as well as by offset.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "uefi/base_types.h"

namespace sim {

class MapFile {
 public:
  // Nothing when the file is missing or holds no symbols.
  static std::optional<MapFile> Read(const std::filesystem::path& path);

  // "Function+0x8" for an RVA at or after a symbol's; empty before the first.
  std::string Name(UINT64 rva) const;

 private:
  std::map<UINT64, std::string> symbols_;  // RVA -> name, C++ names shortened to their own part
};

}  // namespace sim
