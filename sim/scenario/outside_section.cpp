// [outside]: the protocols of other parts of the platform that the machine has: the platform
// image check with its path rules, the measurement service and the TCG protocol.
#include <limits>

#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/status_value.h"

namespace sim::scenario {
namespace {

// Rules are kept in the order they are written. A rule without a verdict or status keeps the
// defaults of ImageCheckRuleSpec.
PlatformImageCheckSpec ReadPlatformImageCheck(const TableReader& table) {
  PlatformImageCheckSpec check;
  for (const TableReader& entry : table.Elements("rule", kImageCheckRuleTable)) {
    ImageCheckRuleSpec rule;
    rule.path = entry.RequiredString("path");
    // RequiredString deals with a missing key; an empty text has to be refused separately.
    if (rule.path.empty()) entry.Fail("path", "expected the text of a device path, found an empty string");
    rule.verdict = static_cast<UINT32>(entry.Unsigned("verdict", 0xFFFFFFFF).value_or(rule.verdict));
    rule.status = ReadStatus(entry, "status").value_or(rule.status);
    check.rules.push_back(std::move(rule));
  }
  return check;
}

// A missing list and an empty one give the same result: diskPaths stays as the spec starts it.
ImageMeasureSpec ReadImageMeasure(const TableReader& table) {
  ImageMeasureSpec measure;
  const toml::node* node = table.Find("disks");
  if (node == nullptr) return measure;
  const toml::array* array = node->as_array();
  if (array == nullptr)
    table.Fail("disks", "expected an array of device-path texts, found " + std::string(NodeKindName(*node)));
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    // The type is tested first because as_string() gives null for a node that is not a string.
    if (!element.is_string() || element.as_string()->get().empty())
      FailAt(table.Context(), element.source(),
             table.KeyPath("disks") + "[" + std::to_string(i) + "]: expected the text of a device path, found " +
                 (element.is_string() ? std::string("an empty string") : std::string(NodeKindName(element))));
    measure.diskPaths.push_back(element.as_string()->get());
  }
  return measure;
}

}  // namespace

// The presence of a subtable counts, not its contents: an empty one still stores a spec with
// default values, while a missing one leaves the member untouched.
void ReadOutside(const TableReader& top, OutsideComponentsSpec& outside) {
  const std::optional<TableReader> table = top.SubTable("outside", kOutsideTable);
  if (!table) return;
  if (auto check = table->SubTable("platform-image-check", kPlatformImageCheckTable))
    outside.platformImageCheck = ReadPlatformImageCheck(*check);
  if (auto measure = table->SubTable("image-measure", kImageMeasureTable))
    outside.imageMeasure = ReadImageMeasure(*measure);
  // Once [outside] is there, a missing key sets this to false whatever it held before; without
  // [outside] the earlier value stays.
  outside.tcg = table->Bool("tcg").value_or(false);
}

}  // namespace sim::scenario
