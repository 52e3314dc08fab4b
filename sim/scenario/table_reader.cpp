/*
 * Gives the section readers checked access to parsed TOML. A TableReader joins one table to its
 * TableSpec and its path; its constructor refuses keys the spec lacks, and SubTable and Elements
 * build further readers, so nested tables are checked as they are reached. The getters look keys
 * up through Find: an absent key gives nothing, or an error from the Required forms. A value of
 * the wrong kind or range ends in FailAt, which throws a ScenarioError with the line and column,
 * so the first problem met stops the load.
 */
#include "sim/scenario/table_reader.h"

#include <cstdio>
#include <stdexcept>

#include "sim/scenario/bounded_file.h"
#include "sim/scenario/data_value.h"
#include "sim/scenario/guid_value.h"
#include "sim/scenario/nearest_name.h"
#include "sim/scenario/printable_text.h"

namespace sim::scenario {
namespace {

// A data file is read whole; nothing a machine holds comes near this.
constexpr size_t kMaxDataFileBytes = 256u << 20;

// TOML integers are signed 64-bit, so a limit at or above this excludes nothing that can be
// written; RangeText then leaves the upper bound out.
constexpr UINT64 kTomlIntegerMax = static_cast<UINT64>(std::numeric_limits<int64_t>::max());

// Line first, then column: 3:9 comes before 4:1.
bool Before(const toml::source_position& a, const toml::source_position& b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// An empty array does not count, so it is described as "an array".
bool IsTableArray(const toml::node& node) {
  const toml::array* array = node.as_array();
  return array != nullptr && !array->empty() && array->is_array_of_tables();
}

// Decimal up to 65535 and hex from there: 65536 is written 0x10000.
std::string Number(UINT64 value) {
  if (value <= 0xFFFF) return std::to_string(value);
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Both bounds are inclusive: 0 and 3 give "an integer from 0 to 3", while 1 and the largest UINT64
// give "an integer of at least 1".
std::string RangeText(UINT64 min, UINT64 max) {
  if (min == 0 && max == 1) return "0 or 1";
  if (max >= kTomlIntegerMax) return min == 0 ? "a non-negative integer" : "an integer of at least " + Number(min);
  return "an integer from " + Number(min) + " to " + Number(max);
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Commas between the choices and "or" before the last: "a", "b" or "c".
std::string ChoiceList(std::span<const std::string_view> choices) {
  std::string text;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i != 0) text += i + 1 == choices.size() ? " or " : ", ";
    text += Quoted(choices[i]);
  }
  return text;
}

}  // namespace

// Throws and so does not return; callers such as Choice and Guid end with a Fail and have no
// return after it. The file name and the problem both pass through PrintableText here, so callers
// can quote scenario text as it stands.
void FailAt(const LoadContext& context, const toml::source_region& where, std::string problem) {
  throw ScenarioError(PrintableText(context.fileName), static_cast<int>(where.begin.line),
                      static_cast<int>(where.begin.column), PrintableText(problem));
}

// Repeats a number in the base the scenario used, so the reader of a message finds it in the file:
// 0x1F0 stays 0x1F0 and not 496. A negative value goes out in decimal, as the cast to unsigned
// would turn -1 into sixteen F digits.
std::string WrittenInteger(const toml::value<int64_t>& value) {
  const int64_t v = value.get();
  if (v >= 0 && (value.flags() & toml::value_flags::format_as_hexadecimal) != toml::value_flags::none) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
  }
  return std::to_string(v);
}

// The names carry their article because they complete messages of the form "expected ..., found a
// string".
std::string_view NodeKindName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::array:
      return IsTableArray(node) ? "an array of tables" : "an array";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// Once this returns, each key in the table is one the spec lists. DataOf depends on that when it
// counts keys, and the section readers need no check of their own for misspelt names.
TableReader::TableReader(const LoadContext& context, const toml::table& table, const TableSpec& spec, std::string path)
    : context_(context), table_(table), spec_(spec), path_(std::move(path)) {
  // Report the first unknown key in file order (the table iterates in key order).
  const toml::key* unknown = nullptr;
  const toml::node* unknownNode = nullptr;
  for (auto&& [key, node] : table_) {
    bool known = false;
    for (const KeySpec& k : spec_.keys) known = known || k.name == key.str();
    if (known) continue;
    if (unknown == nullptr || Before(key.source().begin, unknown->source().begin)) {
      unknown = &key;
      unknownNode = &node;
    }
  }
  if (unknown == nullptr) return;
  std::vector<std::string_view> names;
  for (const KeySpec& k : spec_.keys) names.push_back(k.name);
  // Decides the wording: an unknown [name] or [[name]] is called a table, anything else a key.
  const bool isTable = unknownNode->is_table() || IsTableArray(*unknownNode);
  std::string problem = std::string(isTable ? "unknown table " : "unknown key ") + Quoted(unknown->str());
  // Gives three forms: an unknown table at the root has no place added, a plain key there gets "
  // at the top level", and a nested one gets its table, such as " in hardware.pci[0]".
  problem += path_.empty() ? (isTable ? "" : " at the top level") : " in " + path_;
  if (!names.empty()) problem += "; did you mean " + Quoted(NearestName(unknown->str(), names)) + "?";
  FailAt(context_, unknown->source(), std::move(problem));
}

// "cpuid" under "hardware" gives hardware.cpuid; at the root the key stands alone, without a
// leading dot. RawElements and DataList add the index.
std::string TableReader::KeyPath(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// Returns null when the scenario does not give the key. An unlisted key throws a logic_error and
// not a ScenarioError, since the mistake is in the calling code, and it does so even if the
// scenario leaves the key out, so running the reader once is enough to show it.
const toml::node* TableReader::Find(std::string_view key) const {
  bool listed = false;
  for (const KeySpec& k : spec_.keys) listed = listed || k.name == key;
  // A reader asking for a key its table does not list would accept what the document lacks.
  if (!listed)
    throw std::logic_error("scenario key \"" + std::string(key) + "\" is not in " + std::string(spec_.title));
  return table_.get(key);
}

// FailTable throws, so the pointer is not null at the return. The error points at the table, as a
// missing key has no position.
const toml::node& TableReader::Require(std::string_view key) const {
  const toml::node* node = Find(key);
  if (node == nullptr) FailTable("missing key " + Quoted(key));
  return *node;
}

// Looks the key up directly and not through Find, so an absent key is no error here: the message
// then takes the table's position.
void TableReader::Fail(std::string_view key, const std::string& problem) const {
  const toml::node* node = table_.get(key);
  FailAt(context_, node != nullptr ? node->source() : table_.source(), KeyPath(key) + ": " + problem);
}

// For problems of the table as a whole, such as a missing key or an entry that repeats another.
void TableReader::FailTable(const std::string& problem) const {
  FailAt(context_, table_.source(), (path_.empty() ? std::string("the scenario") : path_) + ": " + problem);
}

// Note the order: the maximum comes before the minimum. Both are inclusive.
std::optional<UINT64> TableReader::Unsigned(std::string_view key, UINT64 max, UINT64 min) const {
  const toml::node* node = Find(key);
  if (node == nullptr) return std::nullopt;
  const toml::value<int64_t>* value = node->as_integer();
  if (value == nullptr) Fail(key, "expected " + RangeText(min, max) + ", found " + std::string(NodeKindName(*node)));
  const int64_t v = value->get();
  // The sign is tested before the casts. As a UINT64, -1 becomes the largest value and would pass
  // when `max` is that value too.
  if (v < 0 || static_cast<UINT64>(v) < min || static_cast<UINT64>(v) > max)
    Fail(key, "expected " + RangeText(min, max) + ", found " + WrittenInteger(*value));
  return static_cast<UINT64>(v);
}

UINT64 TableReader::RequiredUnsigned(std::string_view key, UINT64 max, UINT64 min) const {
  (void)Require(key);
  // Require has thrown if the key is missing, and Unsigned throws on a bad value, so the optional
  // holds a value. The other Required getters rely on the same two steps.
  return *Unsigned(key, max, min);
}

std::optional<std::string> TableReader::String(std::string_view key) const {
  const toml::node* node = Find(key);
  if (node == nullptr) return std::nullopt;
  const toml::value<std::string>* value = node->as_string();
  if (value == nullptr) Fail(key, "expected a string, found " + std::string(NodeKindName(*node)));
  return value->get();
}

std::string TableReader::RequiredString(std::string_view key) const {
  (void)Require(key);
  return *String(key);
}

// Takes a TOML boolean and nothing else: 1 or "true" in quotes is refused.
std::optional<bool> TableReader::Bool(std::string_view key) const {
  const toml::node* node = Find(key);
  if (node == nullptr) return std::nullopt;
  const toml::value<bool>* value = node->as_boolean();
  if (value == nullptr) Fail(key, "expected true or false, found " + std::string(NodeKindName(*node)));
  return value->get();
}

// A date or a time alone is a different node type in TOML and is refused.
std::optional<toml::date_time> TableReader::DateTime(std::string_view key) const {
  const toml::node* node = Find(key);
  if (node == nullptr) return std::nullopt;
  const toml::value<toml::date_time>* value = node->as_date_time();
  if (value == nullptr)
    Fail(key, "expected a date-time such as 2026-01-01T00:00:00, found " + std::string(NodeKindName(*node)));
  return value->get();
}

// Returns the position in `choices`, so a caller's list must stay in step with whatever it indexes
// by the result. The comparison is exact, including case.
std::optional<size_t> TableReader::Choice(std::string_view key, std::span<const std::string_view> choices) const {
  const std::optional<std::string> text = String(key);
  if (!text) return std::nullopt;
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == *text) return i;
  Fail(key, "expected " + ChoiceList(choices) + ", found " + Quoted(*text));
}

std::optional<EFI_GUID> TableReader::Guid(std::string_view key) const {
  const std::optional<std::string> text = String(key);
  if (!text) return std::nullopt;
  // ValueError knows nothing of the file, so it is turned into an error at the key. DataOf does
  // the same for hex and text.
  try {
    return ParseGuidValue(*text);
  } catch (const ValueError& e) {
    Fail(key, e.what());
  }
}

EFI_GUID TableReader::RequiredGuid(std::string_view key) const {
  (void)Require(key);
  return *Guid(key);
}

// A relative path is taken from the context's base directory, not from the working directory.
// Whether the file exists is not checked here.
std::optional<std::filesystem::path> TableReader::FilePath(std::string_view key) const {
  const std::optional<std::string> text = String(key);
  if (!text) return std::nullopt;
  if (text->empty()) Fail(key, "expected a path, found an empty string");
  const std::filesystem::path path(*text);
  return path.is_absolute() ? path : context_.baseDirectory / path;
}

std::optional<std::vector<UINT8>> TableReader::Data(std::string_view key) const {
  const toml::node* node = Find(key);
  if (node == nullptr) return std::nullopt;
  return DataOf(*node, KeyPath(key));
}

// Each element is a full data value, either an array of bytes or a table. A flat array such as [1,
// 2] is therefore refused at its first element, with a path ending in [0].
std::optional<std::vector<std::vector<UINT8>>> TableReader::DataList(std::string_view key) const {
  const toml::node* node = Find(key);
  if (node == nullptr) return std::nullopt;
  const toml::array* array = node->as_array();
  if (array == nullptr) Fail(key, "expected an array of data values, found " + std::string(NodeKindName(*node)));
  std::vector<std::vector<UINT8>> values;
  values.reserve(array->size());
  for (size_t i = 0; i < array->size(); ++i)
    values.push_back(DataOf(*array->get(i), KeyPath(key) + "[" + std::to_string(i) + "]"));
  return values;
}

// Two forms are taken: an array gives its bytes directly, where an empty array means no bytes, and
// a table names one source. `path` is passed in because a value inside DataList has an index that
// KeyPath cannot supply.
std::vector<UINT8> TableReader::DataOf(const toml::node& node, const std::string& path) const {
  if (const toml::array* array = node.as_array()) {
    std::vector<UINT8> bytes;
    bytes.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::node& element = *array->get(i);
      const toml::value<int64_t>* value = element.as_integer();
      // Reported at the element itself, so a long array points to the bad byte: for [1, 256] the
      // message names [1] and 256.
      if (value == nullptr || value->get() < 0 || value->get() > 0xFF)
        FailAt(context_, element.source(),
               path + "[" + std::to_string(i) + "]: expected a byte (0 to 255), found " +
                   (value == nullptr ? std::string(NodeKindName(element)) : WrittenInteger(*value)));
      bytes.push_back(static_cast<UINT8>(value->get()));
    }
    return bytes;
  }
  const toml::table* table = node.as_table();
  if (table == nullptr)
    FailAt(context_, node.source(),
           path +
               ": expected a data value (an array of bytes, or a table with one of \"hex\", \"text\", \"text16\", "
               "\"file\", \"zeros\"), found " +
               std::string(NodeKindName(node)));
  // Building the reader rejects names outside kDataKeys, so a size of 1 in the check below means
  // exactly one of the five; an empty table and one with two keys both fail.
  const TableReader data(context_, *table, kDataTable, path);
  if (table->size() != 1) data.FailTable("expected exactly one of \"hex\", \"text\", \"text16\", \"file\", \"zeros\"");
  // A run of zero bytes, bounded as a file is: long zeroed variables are common, hex for them is not.
  if (auto zeros = data.Unsigned("zeros", kMaxDataFileBytes)) return std::vector<UINT8>(*zeros, 0);
  try {
    // At most one of these is present, so the order of the tests does not matter. "text" gives the
    // string's bytes with no terminator added.
    if (auto hex = data.String("hex")) return DecodeHex(*hex);
    if (auto text = data.String("text")) return std::vector<UINT8>(text->begin(), text->end());
    if (auto text16 = data.String("text16")) return Utf16LeBytes(*text16);
  } catch (const ValueError& e) {
    // The table has a single key, so its first entry is the one that failed.
    data.Fail(table->begin()->first.str(), e.what());
  }
  if (const std::optional<std::string> written = data.String("file");
      written && !std::filesystem::path(*written).is_absolute()) {
    // Normalised so that spellings of one path compare equal: images/../a.bin becomes a.bin. An
    // embedded file found this way is used before the disk is looked at; an absolute path skips
    // the search.
    const std::string relative = std::filesystem::path(*written).lexically_normal().generic_string();
    for (const EmbeddedImage& embedded : context_.environment.embeddedFiles)
      if (embedded.name == relative) return {embedded.begin, embedded.end};
  }
  // "file" is the one key left at this point, as the other four have returned or thrown, so
  // FilePath has a value to give.
  const std::filesystem::path file = *data.FilePath("file");
  FileRead read = ReadBoundedFile(file, kMaxDataFileBytes);
  if (!read.error.empty()) data.Fail("file", file.string() + ": " + read.error);
  return std::move(read.bytes);
}

std::vector<UINT8> TableReader::RequiredData(std::string_view key) const {
  (void)Require(key);
  return *Data(key);
}

// Gives the path as written, not joined to the base directory, and does not fail on other shapes:
// a byte array, or a table without a string "file", gives nothing. Complaints about a malformed
// value are left to Data.
std::optional<std::filesystem::path> TableReader::DataFile(std::string_view key) const {
  const toml::node* node = Find(key);
  if (node == nullptr || !node->is_table()) return std::nullopt;
  const toml::node* file = node->as_table()->get("file");
  if (file == nullptr || !file->is_string()) return std::nullopt;
  return std::filesystem::path(file->as_string()->get());
}

std::optional<TableReader> TableReader::SubTable(std::string_view key, const TableSpec& spec) const {
  const toml::node* node = Find(key);
  if (node == nullptr) return std::nullopt;
  const toml::table* table = node->as_table();
  if (table == nullptr)
    Fail(key, "expected a table (" + std::string(spec.title) + "), found " + std::string(NodeKindName(*node)));
  // The nested table's keys are checked here, by the constructor, even if the caller reads none of
  // them.
  return TableReader(context_, *table, spec, KeyPath(key));
}

// Returns the tables with their keys unchecked, for a caller that must look inside an entry before
// it can choose the spec, as the [[hob]] specs by type require. An absent key and an empty array
// both give no elements.
std::vector<TableReader::Element> TableReader::RawElements(std::string_view key, std::string_view title) const {
  std::vector<Element> elements;
  const toml::node* node = Find(key);
  if (node == nullptr) return elements;
  const toml::array* array = node->as_array();
  if (array == nullptr)
    Fail(key, "expected an array of tables (" + std::string(title) + "), found " + std::string(NodeKindName(*node)));
  elements.reserve(array->size());
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    std::string path = KeyPath(key) + "[" + std::to_string(i) + "]";
    if (!element.is_table())
      FailAt(context_, element.source(), path + ": expected a table, found " + std::string(NodeKindName(element)));
    elements.push_back({element.as_table(), std::move(path)});
  }
  return elements;
}

// For arrays whose entries share one spec. The readers are built in file order before the caller
// sees any, so an unknown key in a later entry is reported ahead of a bad value in an earlier one.
std::vector<TableReader> TableReader::Elements(std::string_view key, const TableSpec& spec) const {
  std::vector<TableReader> readers;
  for (Element& element : RawElements(key, spec.title))
    readers.emplace_back(context_, *element.table, spec, std::move(element.path));
  return readers;
}

}  // namespace sim::scenario
