/*
 * Reads a linker's map file into a table of names ordered by RVA, then answers which symbol lies
 * at or before an RVA. The preferred load address has to come before the symbol lines, since it is
 * subtracted from each of their addresses.
 */
#include "sim/emulator/map_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

bool IsHex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// "?Fault@?A0x664C7A76@@YAXI@Z" -> "Fault": a decorated name's own identifier.
std::string Undecorate(const std::string& name) {
  if (name.size() < 2 || name[0] != '?') return name;
  // The search starts after the question mark; without an @ the whole rest is the name.
  const size_t end = name.find('@', 1);
  return name.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

}  // namespace

std::optional<MapFile> MapFile::Read(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return Parse(in);
}

std::optional<MapFile> MapFile::Parse(std::string_view text) {
  std::istringstream in{std::string(text)};
  return Parse(in);
}

std::optional<MapFile> MapFile::Parse(std::istream& in) {
  MapFile map;
  UINT64 preferred = 0;
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kPreferred = "Preferred load address is ";
    if (const size_t at = line.find(kPreferred); at != std::string::npos) {
      preferred = std::strtoull(line.c_str() + at + kPreferred.size(), nullptr, 16);
      continue;
    }
    // " 0001:000003f0       ?Fault@...@Z 00000001400013f0     object"
    std::istringstream fields(line);
    std::string where, name, address;
    if (!(fields >> where >> name >> address)) continue;
    // Thirteen characters are four digits, a colon and eight digits. This drops headings and other
    // lines with three words, and symbols met before the load address is known.
    if (where.size() != 13 || where[4] != ':' || address.size() != 16 || !IsHex(address) || preferred == 0) continue;
    const UINT64 value = std::strtoull(address.c_str(), nullptr, 16);
    if (value < preferred) continue;  // absolute symbols such as __ImageBase
    // With a load address of 140000000, 1400013f0 is stored as 0x13f0. The first of several names
    // at one RVA stays.
    map.symbols_.emplace(value - preferred, Undecorate(name));
  }
  if (map.symbols_.empty()) return std::nullopt;
  return map;
}

std::string MapFile::Name(UINT64 rva) const {
  // The first symbol beyond the RVA; the one before it is the nearest at or below.
  auto it = symbols_.upper_bound(rva);
  if (it == symbols_.begin()) return {};
  --it;
  if (rva == it->first) return it->second;
  char offset[24];
  std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(rva - it->first));
  return it->second + offset;
}

}  // namespace sim
