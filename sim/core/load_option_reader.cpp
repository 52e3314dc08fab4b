/*
 * Parses a variable front to back and returns either the option or a sentence about the first
 * thing wrong with it. Lengths are compared with the bytes that remain before anything is read
 * through them.
 */
#include "sim/core/load_option_reader.h"

#include "platform/unaligned.h"
#include "sim/services/device_path_walk.h"

namespace sim {
namespace {

constexpr size_t kDescriptionOffset = 6;

}  // namespace

std::variant<LoadOption, std::string> ReadLoadOption(std::span<const UINT8> variable) {
  if (variable.size() < kDescriptionOffset + 2) return std::string("it is shorter than its fixed fields");
  LoadOption option;
  option.attributes = ReadUnaligned32(variable.data());
  const size_t listLength = ReadUnaligned16(variable.data() + 4);
  size_t at = kDescriptionOffset;
  for (;; at += 2) {
    if (at + 2 > variable.size()) return std::string("the description has no terminator");
    const char16_t c = ReadUnaligned16(variable.data() + at);
    if (c == 0) break;
    option.description += c;
  }
  at += 2;
  // The loop left `at` within the variable, so the subtraction cannot wrap. In 20 bytes with the
  // description "A", `at` is 10 here and a list of 12 bytes is refused.
  if (listLength > variable.size() - at)
    return "the path list of " + std::to_string(listLength) + " bytes runs past the variable's end";
  const auto list = variable.subspan(at, listLength);
  const size_t pathSize =
      list.empty() ? 0 : DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(list.data()), list.size());
  if (pathSize == 0) return std::string("the path list holds no complete device path");
  // Further paths of the list are dropped; the optional data still starts after the whole list.
  option.filePath.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(pathSize));
  const auto rest = variable.subspan(at + listLength);
  option.optionalData.assign(rest.begin(), rest.end());
  return option;
}

}  // namespace sim
