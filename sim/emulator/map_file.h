// The function names of a target image, from the map file lld-link writes beside it (/map): each
// public symbol's RVA, so that a guest fault is named by function as well as by offset.
#pragma once
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "uefi/base_types.h"

namespace sim {

class MapFile {
 public:
  // Nothing when the file is missing or holds no symbols.
  static std::optional<MapFile> Read(const std::filesystem::path& path);
  // The same from the file's text (a map file built into the program).
  static std::optional<MapFile> Parse(std::string_view text);

  // "Function+0x8" for an RVA at or after a symbol's; empty before the first.
  std::string Name(UINT64 rva) const;

 private:
  static std::optional<MapFile> Parse(std::istream& in);

  std::map<UINT64, std::string> symbols_;  // RVA -> name, C++ names shortened to their own part
};

}  // namespace sim
