/*
 * Turns a variable store into JSON text and such text back into a variable map. Encoding builds
 * the text by hand, one entry a line, in the order the store's map gives. Decoding parses the
 * whole document, checks the header, then takes each entry through key, value and
 * VariableEntryProblem before adding it to the map. A failed check throws VariableFileError
 * through Fail, so the caller gets a complete map or none. The byte limit is computed apart from
 * both, for a caller to apply before it reads the text.
 */
#include "sim/runtime/hex_text.h"
#include "sim/runtime/variable_file.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "sim/runtime/hex_digit.h"
#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr char kHex[] = "0123456789ABCDEF";

// Nothing for an odd length or a character that is not a hex digit; empty text gives an empty
// vector, which is a valid result.
std::optional<std::vector<UINT8>> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<UINT8> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = HexDigitValue(text[2 * i]), lo = HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<UINT8>(hi << 4 | lo);
  }
  return out;
}

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", either case.
std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  // The length comes first, which keeps the four fixed indexes in range. A dash anywhere else
  // leaves fewer than 32 digits and fails the 16-byte check below.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  std::optional<std::vector<UINT8>> b = FromHex(digits);
  if (!b || b->size() != 16) return std::nullopt;
  const auto& v = *b;
  EFI_GUID g{};
  // The first three fields are numbers written high byte first, so "8BE4DF61-93CA" gives Data1
  // 0x8BE4DF61 and Data2 0x93CA on a host of either byte order. Data4 keeps the byte order of the
  // text.
  g.Data1 = UINT32{v[0]} << 24 | UINT32{v[1]} << 16 | UINT32{v[2]} << 8 | v[3];
  g.Data2 = static_cast<UINT16>(v[4] << 8 | v[5]);
  g.Data3 = static_cast<UINT16>(v[6] << 8 | v[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = v[8 + i];
  return g;
}

// A JSON string literal of valid UTF-8 text.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Never returns, so code after a failed check may use the optional or JSON member that was tested.
[[noreturn]] void Fail(const std::string& what) { throw VariableFileError(what); }

// Each member is tested with contains before it is indexed, because indexing a const json object
// with an absent key is undefined. A string "name" wins over "nameHex"; a "name" of another type
// counts as absent.
VariableKey ParseKey(const json& entry, const std::string& where) {
  VariableKey key;
  if (!entry.contains("guid") || !entry["guid"].is_string()) Fail(where + "\"guid\" missing");
  std::optional<EFI_GUID> guid = ParseGuid(entry["guid"].get_ref<const std::string&>());
  if (!guid) Fail(where + "\"guid\" is not a GUID");
  key.guid = *guid;
  if (entry.contains("name") && entry["name"].is_string()) {
    std::optional<std::u16string> name = Utf8ToUtf16(entry["name"].get_ref<const std::string&>());
    if (!name) Fail(where + "\"name\" is not valid UTF-8");
    key.name = std::move(*name);
  } else if (entry.contains("nameHex") && entry["nameHex"].is_string()) {
    std::optional<std::vector<UINT8>> units = FromHex(entry["nameHex"].get_ref<const std::string&>());
    // A code unit is two bytes, low byte first: "00D8" becomes the unit 0xD800.
    if (!units || units->size() % 2 != 0) Fail(where + "\"nameHex\" is not UTF-16LE hex");
    for (size_t i = 0; i < units->size(); i += 2)
      key.name += static_cast<char16_t>((*units)[i] | (*units)[i + 1] << 8);
  } else {
    Fail(where + "\"name\" missing");
  }
  return key;
}

VariableValue ParseValue(const json& entry, const std::string& where) {
  VariableValue value;
  // The unsigned test refuses negative numbers and fractions. The range is compared in 64 bits
  // before narrowing, since 0x100000007 would otherwise be read as 7.
  if (!entry.contains("attributes") || !entry["attributes"].is_number_unsigned() ||
      entry["attributes"].get<unsigned long long>() > 0xFFFFFFFFull)
    Fail(where + "\"attributes\" is not a 32-bit number");
  value.attributes = entry["attributes"].get<UINT32>();
  if (!entry.contains("data") || !entry["data"].is_string()) Fail(where + "\"data\" missing");
  std::optional<std::vector<UINT8>> data = FromHex(entry["data"].get_ref<const std::string&>());
  if (!data) Fail(where + "\"data\" is not hex");
  value.data = std::move(*data);
  return value;
}

}  // namespace

std::string EncodeVariables(const VariableStore& store) {
  std::string out;
  // Two hex digits a data byte, at most a few bytes a name unit, about 100 bytes of framing.
  out.reserve(2 * store.UsedBytes() + 128 * store.All().size() + 128);
  out += "{\"format\": \"";
  out += kVariableFileFormat;
  out += "\", \"version\": " + std::to_string(kVariableFileVersion) + ", \"variables\": [";
  bool first = true;
  for (const auto& [key, value] : store.All()) {
    out += first ? "\n {\"guid\": \"" : ",\n {\"guid\": \"";
    first = false;
    out += GuidToString(key.guid);
    // Conversion fails just for a name with an unpaired surrogate, which JSON text cannot carry as
    // UTF-8; its raw units are written instead.
    if (std::optional<std::string> name = Utf16ToUtf8(key.name)) {
      out += "\", \"name\": ";
      AppendJsonString(out, *name);
    } else {
      out += "\", \"nameHex\": \"";
      for (char16_t c : key.name) {
        const UINT8 units[] = {static_cast<UINT8>(c), static_cast<UINT8>(c >> 8)};
        out += HexBytes(units, HexCase::Upper);
      }
      out += '"';
    }
    out += ", \"attributes\": " + std::to_string(value.attributes) + ", \"data\": \"";
    out += HexBytes(value.data, HexCase::Upper);
    out += "\"}";
  }
  out += "\n]}\n";
  return out;
}

VariableMap DecodeVariables(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value and is reported as
  // VariableFileError, the one type LoadVariables turns into a StateDirError.
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) Fail("not a valid JSON document");
  if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_string() ||
      doc["format"].get_ref<const std::string&>() != kVariableFileFormat)
    Fail("not a dxesim variable state file (\"format\" is not \"dxesim-variables\")");
  if (!doc.contains("version") || !doc["version"].is_number_integer()) Fail("\"version\" missing");
  // Checked before the entries, so a file of another version is refused for its version and not
  // for its layout.
  const auto version = doc["version"].get<long long>();
  if (version != kVariableFileVersion)
    Fail("state file version " + std::to_string(version) + " (this dxesim reads version " +
         std::to_string(kVariableFileVersion) + ")");
  if (!doc.contains("variables") || !doc["variables"].is_array()) Fail("\"variables\" is not a list");

  VariableMap out;
  size_t index = 0;
  for (const json& entry : doc["variables"]) {
    std::string where = "variable " + std::to_string(index++) + ": ";
    if (!entry.is_object()) Fail(where + "not an object");
    VariableKey key = ParseKey(entry, where);
    // From here on the message names the variable.
    where = "variable " + std::to_string(index - 1) + " (" + Utf16ToPrintable(key.name) + " " +
            GuidName(key.guid) + "): ";
    VariableValue value = ParseValue(entry, where);
    if (const std::string problem = VariableEntryProblem(key, value); !problem.empty())
      Fail(where + problem + "; the variable services never store such a variable");
    // Duplicates are found on the decoded key, so two GUIDs that differ only in letter case are
    // the same. emplace keeps the first entry and reports false for the second.
    if (!out.emplace(std::move(key), std::move(value)).second) Fail(where + "appears twice");
  }
  return out;
}

UINT64 VariableFileByteLimit(const VariableLimits& limits) {
  // The smallest entry takes 5 bytes of the store (a one-character name, its terminator and
  // one data byte) and at most about 110 bytes of file; a byte of the store takes at most 3.
  constexpr UINT64 kFilePerStoreByte = 64, kSlack = 64 * 1024;
  constexpr UINT64 kMax = std::numeric_limits<UINT64>::max();
  // Dividing the maximum avoids the overflow that multiplying first could cause; limits too large
  // for the formula give the maximum itself. For 65536 storage bytes the result is 65536 * 64 +
  // 65536 = 4259840.
  if (limits.nonVolatileStorageBytes > (kMax - kSlack) / kFilePerStoreByte) return kMax;
  return limits.nonVolatileStorageBytes * kFilePerStoreByte + kSlack;
}

}  // namespace sim
