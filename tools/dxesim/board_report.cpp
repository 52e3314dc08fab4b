/*
 * Renders one BoardPublication either as aligned text or as a single JSON object, without touching
 * the boot it came from. Both forms walk the same lists and share the rule for tokens: a token
 * marked as an address is shown by what it points at, and otherwise its PCD type picks the form.
 * TokenText and TokenJson hold that rule once each, so a change to one usually needs the same
 * change in the other.
 */
#include "sim/runtime/hex_text.h"
#include "tools/dxesim/board_report.h"

#include <nlohmann/json.hpp>

namespace dxesim {
namespace {

using nlohmann::ordered_json;

// The switch has no default, so a compiler can warn when an enumerator is added without a name;
// the final return covers a value outside the enumeration.
std::string_view TypeName(sim::PcdType type) {
  switch (type) {
    case sim::PcdType::Uint8:
      return "UINT8";
    case sim::PcdType::Uint16:
      return "UINT16";
    case sim::PcdType::Uint32:
      return "UINT32";
    case sim::PcdType::Uint64:
      return "UINT64";
    case sim::PcdType::Bool:
      return "BOOLEAN";
    case sim::PcdType::Pointer:
      return "VOID*";
  }
  return "?";
}

// What a token holds, as the report shows it.
std::string TokenText(const TokenSet& set) {
  // Tested before the type, because an address token's type would otherwise have it printed as a
  // plain number or as data.
  if (set.address) {
    if (set.value == 0) return "null";
    return set.pointee ? *set.pointee : sim::HexText(set.value, 1) + " (outside the boot's memory)";
  }
  switch (set.type) {
    case sim::PcdType::Bool:
      return set.value != 0 ? "TRUE" : "FALSE";
    case sim::PcdType::Pointer:
      return std::to_string(set.bytes.size()) + " bytes: " + sim::HexBytes(set.bytes, sim::HexCase::Upper);
    default:
      // Decimal first and then hex in parentheses, for the integer types of every width.
      return std::to_string(set.value) + " (" + sim::HexText(set.value, 1) + ")";
  }
}

// The double braces build an object: the JSON library reads a list of pairs that begin with
// strings as keys and values. Unlike TokenText, an address that cannot be named is given as bare
// hex, without the remark about the boot's memory.
ordered_json TokenJson(const TokenSet& set) {
  if (set.address) {
    if (set.value == 0) return {{"pointer", nullptr}};
    return {{"pointer", set.pointee ? *set.pointee : sim::HexText(set.value, 1)}};
  }
  switch (set.type) {
    case sim::PcdType::Bool:
      // The comparison yields a C++ bool, so the JSON holds true or false; returning the value
      // itself would give 1 or 0.
      return set.value != 0;
    case sim::PcdType::Pointer:
      return {{"data", sim::HexBytes(set.bytes, sim::HexCase::Upper)}};
    default:
      return set.value;
  }
}

std::string ByteText(const std::optional<UINT8>& byte) { return byte ? sim::HexText(*byte, 2) : "none"; }

}  // namespace

void PrintBoardReport(std::FILE* out, const BoardPublication& p) {
  const BoardFacts& f = p.facts;
  std::fprintf(out, "BoardConfigDriver on board type %llu, board ID %u\n", static_cast<unsigned long long>(f.boardType),
               unsigned{f.boardId});
  std::fprintf(out,
               "  PCH device ID %s, revision ID %s; CPUID leaf 1 EAX %s; device 20 function 3 %s; "
               "no card in the probed slot\n",
               sim::HexText(f.pchDeviceId, 4).c_str(), sim::HexText(f.pchRevisionId, 2).c_str(), sim::HexText(f.cpuidEax, 1).c_str(),
               f.dev20Fn3 ? "present" : "absent");

  std::fprintf(out, "\nSetup-default overrides:%s\n", p.overrides.empty() ? " none published" : "");
  for (const PublishedOverrides& o : p.overrides) {
    // The name is a string_view, which need not end in a zero byte, so its length is passed as the
    // precision. The casts to unsigned long long in this function likewise match the arguments to
    // %llu whatever the UINT64 type is.
    std::fprintf(out, "  %.*s: %zu records at %s\n", static_cast<int>(o.variable.size()), o.variable.data(),
                 o.records.size(), o.location.c_str());
    std::fprintf(out, "    width  offset       value\n");
    for (const SetupOverrideRecord& r : o.records)
      std::fprintf(out, "    %5llu  %6llu  %10llu\n", static_cast<unsigned long long>(r.Width),
                   static_cast<unsigned long long>(r.Offset), static_cast<unsigned long long>(r.Value));
  }

  if (p.boardRecords) {
    std::fprintf(out, "\nBoard records: %zu at %s\n", p.boardRecords->records.size(), p.boardRecords->location.c_str());
    for (const BoardListRecord& r : p.boardRecords->records) {
      std::fprintf(out, "  %s", sim::HexText(r.Leading, 8).c_str());
      for (UINT32 field : r.Fields) std::fprintf(out, " %s", sim::HexText(field, 8).c_str());
      std::fprintf(out, "\n");
    }
  } else {
    std::fprintf(out, "\nBoard records: none published\n");
  }

  std::fprintf(out, "\nPCD tokens set:%s\n", p.tokens.empty() ? " none" : "");
  for (const TokenSet& t : p.tokens) {
    const std::string_view type = TypeName(t.type);
    // The type column is 7 wide, the length of BOOLEAN, the longest name TypeName gives.
    std::fprintf(out, "  %5llu  %-7.*s  %s\n", static_cast<unsigned long long>(t.token), static_cast<int>(type.size()),
                 type.data(), TokenText(t).c_str());
  }

  for (const VariableChanges& v : p.variables) {
    std::fprintf(out, "\n%.*s: %zu bytes changed\n", static_cast<int>(v.name.size()), v.name.data(), v.bytes.size());
    // An unchanged variable still gets its line with a count of 0, but no table.
    if (v.bytes.empty()) continue;
    std::fprintf(out, "  offset  before  after\n");
    for (const ChangedByte& b : v.bytes)
      std::fprintf(out, "  %6zu  %6s  %5s\n", b.offset, ByteText(b.before).c_str(), ByteText(b.after).c_str());
  }
}

// ordered_json keeps keys in the order they are added. That leaves the tokens in numeric order,
// where the library's default object would sort the keys as text and put "10" before "2".
std::string BoardJson(const BoardPublication& p) {
  ordered_json document = ordered_json::object();
  for (const PublishedOverrides& o : p.overrides) {
    ordered_json records = ordered_json::array();
    // Three numbers in braces become one array, so each record is a row of width, offset and
    // value.
    for (const SetupOverrideRecord& r : o.records) records.push_back({r.Width, r.Offset, r.Value});
    document[std::string(o.variable)] = std::move(records);
  }
  if (p.boardRecords) {
    ordered_json records = ordered_json::array();
    for (const BoardListRecord& r : p.boardRecords->records)
      records.push_back({r.Leading, r.Fields[0], r.Fields[1], r.Fields[2], r.Fields[3]});
    document["board_records"] = std::move(records);
  }
  ordered_json pcd = ordered_json::object();
  for (const TokenSet& t : p.tokens) pcd[std::to_string(t.token)] = TokenJson(t);
  document["pcd"] = std::move(pcd);
  ordered_json variables = ordered_json::object();
  for (const VariableChanges& v : p.variables) {
    ordered_json bytes = ordered_json::object();
    // Only the value after the boot is given. A byte that went from 0 to 1 at offset 5 becomes
    // "5": 1, and a byte set to 0 stays distinct from one that is gone, which is null.
    for (const ChangedByte& b : v.bytes) bytes[std::to_string(b.offset)] = b.after ? ordered_json(*b.after) : nullptr;
    variables[std::string(v.name)] = std::move(bytes);
  }
  document["variables"] = std::move(variables);
  // Without an indent argument dump gives the whole object on one line, with no newline at the
  // end.
  return document.dump();
}

}  // namespace dxesim
