// Boot#### load options as the boot manager reads them. A load option is written by whoever
// sets the variable (an operating system's installer, a user), so every field is checked
// against the variable's size before it is used.
//   0  UINT32  Attributes
//   4  UINT16  FilePathListLength (bytes of the path list)
//   6  CHAR16  Description[], terminated
//   .  the path list, FilePathListLength bytes; the first path is the one booted
//   .  UINT8   OptionalData[], the rest
#pragma once
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

inline constexpr UINT32 kLoadOptionActive = 0x00000001;

struct LoadOption {
  UINT32 attributes = 0;
  std::u16string description;
  std::vector<UINT8> filePath;  // the first path of the list, its end node included
  std::vector<UINT8> optionalData;
};

// The option, or what is wrong with it ("the description has no terminator").
std::variant<LoadOption, std::string> ReadLoadOption(std::span<const UINT8> variable);

}  // namespace sim
