#include "sim/runtime/variable_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr char kHex[] = "0123456789ABCDEF";

std::string ToHex(std::span<const UINT8> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (UINT8 b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::vector<UINT8>> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<UINT8> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<UINT8>(hi << 4 | lo);
  }
  return out;
}

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", either case.
std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  std::optional<std::vector<UINT8>> b = FromHex(digits);
  if (!b || b->size() != 16) return std::nullopt;
  const auto& v = *b;
  EFI_GUID g{};
  g.Data1 = UINT32{v[0]} << 24 | UINT32{v[1]} << 16 | UINT32{v[2]} << 8 | v[3];
  g.Data2 = static_cast<UINT16>(v[4] << 8 | v[5]);
  g.Data3 = static_cast<UINT16>(v[6] << 8 | v[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = v[8 + i];
  return g;
}

std::array<UINT8, 16> GuidBytes(const EFI_GUID& g) {
  std::array<UINT8, 16> out{};
  std::memcpy(out.data(), &g, sizeof g);
  return out;
}

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what) {
  throw VariableStoreError(file.string() + ": " + what);
}

std::string ErrnoText() { return std::strerror(errno); }

VariableMap Parse(const std::filesystem::path& file, const std::string& text) {
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) Fail(file, "not a valid JSON document");
  if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_string() ||
      doc["format"].get<std::string>() != VariableStore::kFormat)
    Fail(file, "not a dxesim variable state file (\"format\" is not \"dxesim-variables\")");
  if (!doc.contains("version") || !doc["version"].is_number_integer()) Fail(file, "\"version\" missing");
  const auto version = doc["version"].get<long long>();
  if (version != VariableStore::kVersion)
    Fail(file, "state file version " + std::to_string(version) + " (this dxesim reads version " +
                   std::to_string(VariableStore::kVersion) + ")");
  if (!doc.contains("variables") || !doc["variables"].is_array()) Fail(file, "\"variables\" is not a list");

  VariableMap out;
  size_t index = 0;
  for (const json& entry : doc["variables"]) {
    const std::string where = "variable " + std::to_string(index++) + ": ";
    if (!entry.is_object()) Fail(file, where + "not an object");
    VariableKey key;
    if (!entry.contains("guid") || !entry["guid"].is_string()) Fail(file, where + "\"guid\" missing");
    std::optional<EFI_GUID> guid = ParseGuid(entry["guid"].get<std::string>());
    if (!guid) Fail(file, where + "\"guid\" is not a GUID");
    key.guid = *guid;
    if (entry.contains("name") && entry["name"].is_string()) {
      std::optional<std::u16string> name = Utf8ToUtf16(entry["name"].get<std::string>());
      if (!name) Fail(file, where + "\"name\" is not valid UTF-8");
      key.name = std::move(*name);
    } else if (entry.contains("nameHex") && entry["nameHex"].is_string()) {
      std::optional<std::vector<UINT8>> units = FromHex(entry["nameHex"].get<std::string>());
      if (!units || units->size() % 2 != 0) Fail(file, where + "\"nameHex\" is not UTF-16LE hex");
      for (size_t i = 0; i < units->size(); i += 2)
        key.name += static_cast<char16_t>((*units)[i] | (*units)[i + 1] << 8);
    } else {
      Fail(file, where + "\"name\" missing");
    }
    if (key.name.empty() || key.name.find(u'\0') != std::u16string::npos)
      Fail(file, where + "the name is empty or holds a NUL character");
    if (!entry.contains("attributes") || !entry["attributes"].is_number_unsigned() ||
        entry["attributes"].get<unsigned long long>() > 0xFFFFFFFFull)
      Fail(file, where + "\"attributes\" is not a 32-bit number");
    VariableValue value;
    value.attributes = entry["attributes"].get<UINT32>();
    if (!entry.contains("data") || !entry["data"].is_string()) Fail(file, where + "\"data\" missing");
    std::optional<std::vector<UINT8>> data = FromHex(entry["data"].get<std::string>());
    if (!data) Fail(file, where + "\"data\" is not hex");
    value.data = std::move(*data);
    const std::string displayName = Utf16ToDisplay(key.name);
    if (!out.emplace(std::move(key), std::move(value)).second)
      Fail(file, where + "variable " + displayName + " appears twice");
  }
  return out;
}

// Writes `text` to `file` through a temporary file in the same directory and a rename.
void WriteAtomically(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path dir = file.parent_path();
  std::string tmp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tmp.data());
  if (fd < 0) Fail(file, "cannot create a temporary file in " + dir.string() + ": " + ErrnoText());
  auto abandon = [&](const std::string& what) {
    const std::string reason = what + ": " + ErrnoText();
    close(fd);
    unlink(tmp.c_str());
    Fail(file, reason);
  };
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) abandon("cannot write " + tmp);
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) abandon("cannot flush " + tmp);
  if (close(fd) != 0) {
    const std::string reason = "cannot close " + tmp + ": " + ErrnoText();
    unlink(tmp.c_str());
    Fail(file, reason);
  }
  if (rename(tmp.c_str(), file.c_str()) != 0) {
    const std::string reason = "cannot rename " + tmp + ": " + ErrnoText();
    unlink(tmp.c_str());
    Fail(file, reason);
  }
  // Make the rename itself durable.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

}  // namespace

bool operator<(const VariableKey& left, const VariableKey& right) {
  const auto l = GuidBytes(left.guid), r = GuidBytes(right.guid);
  if (l != r) return l < r;
  return left.name < right.name;
}

const VariableValue* VariableStore::Find(const EFI_GUID& guid, std::u16string_view name) const {
  auto it = variables_.find(VariableKey{guid, std::u16string(name)});
  return it == variables_.end() ? nullptr : &it->second;
}

void VariableStore::Put(const EFI_GUID& guid, std::u16string_view name, UINT32 attributes,
                        std::span<const UINT8> data) {
  variables_[VariableKey{guid, std::u16string(name)}] = VariableValue{attributes, {data.begin(), data.end()}};
}

bool VariableStore::Erase(const EFI_GUID& guid, std::u16string_view name) {
  return variables_.erase(VariableKey{guid, std::u16string(name)}) != 0;
}

void VariableStore::Seed(std::span<const NvVariableSpec> variables) {
  for (const NvVariableSpec& v : variables) Put(v.guid, v.name, v.attributes, v.data);
}

bool VariableStore::Load(const std::filesystem::path& stateDir) {
  const std::filesystem::path file = stateDir / kFileName;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) Fail(file, "cannot be checked: " + ec.message());
    variables_.clear();
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file, "cannot be opened: " + ErrnoText());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) Fail(file, "cannot be read");
  variables_ = Parse(file, text.str());
  return true;
}

void VariableStore::Save(const std::filesystem::path& stateDir) const {
  const std::filesystem::path file = stateDir / kFileName;
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  if (ec) Fail(file, "cannot create the state directory: " + ec.message());

  json list = json::array();
  for (const auto& [key, value] : variables_) {
    json entry;
    entry["guid"] = GuidToString(key.guid);
    if (std::optional<std::string> name = Utf16ToUtf8(key.name)) {
      entry["name"] = *name;
    } else {
      std::vector<UINT8> units;
      for (char16_t c : key.name) {
        units.push_back(static_cast<UINT8>(c));
        units.push_back(static_cast<UINT8>(c >> 8));
      }
      entry["nameHex"] = ToHex(units);
    }
    entry["attributes"] = value.attributes;
    entry["data"] = ToHex(value.data);
    list.push_back(std::move(entry));
  }
  json doc;
  doc["format"] = std::string(kFormat);
  doc["version"] = kVersion;
  doc["variables"] = std::move(list);
  WriteAtomically(file, doc.dump(1) + "\n");
}

}  // namespace sim
