// Reads one TOML table of a scenario against its key list: a key the table does not take is an
// error naming the nearest one it does, and every value is checked for type and range. Errors
// are ScenarioErrors at the value's line and column, naming the key by its path
// ("hardware.pci[0].revision-id") and what was expected.
#pragma once
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/scenario_loader.h"
#include "sim/scenario/scenario_schema.h"
#include "sim/scenario/toml_header.h"
#include "uefi/base_types.h"

namespace sim::scenario {

// What every reader of one scenario shares.
struct LoadContext {
  std::string fileName;                 // names the scenario in messages
  std::filesystem::path baseDirectory;  // relative paths in the scenario start here
  const ScenarioEnvironment& environment;
  std::vector<std::string>& warnings;
};

[[noreturn]] void FailAt(const LoadContext& context, const toml::source_region& where, std::string problem);

class TableReader {
 public:
  // Throws for the first key (in file order) that `spec` does not list, or that has the wrong
  // kind (a value where a table belongs, or the reverse).
  TableReader(const LoadContext& context, const toml::table& table, const TableSpec& spec, std::string path);

  const LoadContext& Context() const { return context_; }
  const std::string& Path() const { return path_; }
  std::string KeyPath(std::string_view key) const;

  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // The key's node, or null when the table does not set it; `key` must be one the table's key list holds.
  const toml::node* Find(std::string_view key) const;
  // The key's node; a missing key is an error at the table.
  const toml::node& Require(std::string_view key) const;

  // An integer within [min, max].
  std::optional<UINT64> Unsigned(std::string_view key, UINT64 max, UINT64 min = 0) const;
  UINT64 RequiredUnsigned(std::string_view key, UINT64 max, UINT64 min = 0) const;
  std::optional<std::string> String(std::string_view key) const;
  std::string RequiredString(std::string_view key) const;
  std::optional<bool> Bool(std::string_view key) const;
  std::optional<toml::date_time> DateTime(std::string_view key) const;
  // One of `choices` (an enumeration written as a string); returns its index.
  std::optional<size_t> Choice(std::string_view key, std::span<const std::string_view> choices) const;
  std::optional<EFI_GUID> Guid(std::string_view key) const;
  EFI_GUID RequiredGuid(std::string_view key) const;
  // A data value: an array of bytes, or a table holding one of hex, text, text16 or file.
  std::optional<std::vector<UINT8>> Data(std::string_view key) const;
  std::vector<UINT8> RequiredData(std::string_view key) const;
  // An array of data values, each in any of the forms Data takes.
  std::optional<std::vector<std::vector<UINT8>>> DataList(std::string_view key) const;
  // The file a data value was read from, when it was one (for naming what it holds).
  std::optional<std::filesystem::path> DataFile(std::string_view key) const;
  // A path relative to the scenario's directory.
  std::optional<std::filesystem::path> FilePath(std::string_view key) const;

  // The sub-table `key` ([parent.key]) or the tables of the array `key` ([[parent.key]]).
  std::optional<TableReader> SubTable(std::string_view key, const TableSpec& spec) const;
  std::vector<TableReader> Elements(std::string_view key, const TableSpec& spec) const;
  // The tables of the array `key` before they are read, for arrays whose elements take keys by
  // their kind; `title` names the array in a message ("[[hob]]").
  struct Element {
    const toml::table* table;
    std::string path;
  };
  std::vector<Element> RawElements(std::string_view key, std::string_view title) const;

  // An error about `key`'s value, at it.
  [[noreturn]] void Fail(std::string_view key, const std::string& problem) const;
  // An error about the table as a whole, at its header.
  [[noreturn]] void FailTable(const std::string& problem) const;
  const toml::table& Table() const { return table_; }

 private:
  // The data value `node`, named `path` in messages.
  std::vector<UINT8> DataOf(const toml::node& node, const std::string& path) const;

  const LoadContext& context_;
  const toml::table& table_;
  const TableSpec& spec_;
  std::string path_;
};

// "an integer", "a string", ... for "expected X, found Y" messages.
std::string_view NodeKindName(const toml::node& node);
// The integer as the scenario wrote it, for the same messages: hex stays hex.
std::string WrittenInteger(const toml::value<int64_t>& value);

}  // namespace sim::scenario
