// [pci-device.nvme]: the NVMe controller a PCI device is: the starting state of its feature
// 0xD8, its active namespaces and ([pci-device.nvme.get-features], [pci-device.nvme.set-features])
// how it answers each of the two feature commands.
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/status_value.h"

namespace sim::scenario {
namespace {

// In NvmeAnswerSpec::Kind's order.
constexpr std::string_view kAnswerKinds[] = {"complete", "fail", "timeout", "error-status", "no-echo"};
// Choice's index is cast straight to Kind, so the two lists must agree. This catches a differing
// count as long as NoEcho stays last, but not a changed order.
static_assert(std::size(kAnswerKinds) == static_cast<size_t>(NvmeAnswerSpec::Kind::NoEcho) + 1);

// Reads how one feature command is answered; without the subtable the default answer stands. The
// kind is read first because each later key is checked against it, so a key that the chosen kind
// would ignore is an error instead of being dropped silently.
NvmeAnswerSpec ReadAnswer(const TableReader& nvme, std::string_view key, const TableSpec& spec, bool setFeatures) {
  NvmeAnswerSpec answer;
  const std::optional<TableReader> table = nvme.SubTable(key, spec);
  if (!table) return answer;
  if (auto kind = table->Choice("answer", kAnswerKinds)) answer.kind = static_cast<NvmeAnswerSpec::Kind>(*kind);
  if (answer.kind == NvmeAnswerSpec::Kind::NoEcho && !setFeatures)
    table->Fail("answer", "\"no-echo\" is an answer of Set Features only: Get Features has no new state to echo");
  if (auto status = ReadStatus(*table, "status")) {
    if (answer.kind != NvmeAnswerSpec::Kind::Fail) table->Fail("status", "goes with answer = \"fail\" only");
    if (*status == EFI_SUCCESS)
      table->Fail("status", "a failing command needs an error status (answer \"complete\" succeeds)");
    answer.status = *status;
  }
  if (auto code = table->Unsigned("status-code", 0xFF)) {
    if (answer.kind != NvmeAnswerSpec::Kind::ErrorStatus)
      table->Fail("status-code", "goes with answer = \"error-status\" only");
    answer.statusCode = static_cast<UINT8>(*code);
  }
  if (auto type = table->Unsigned("status-code-type", 7)) {
    if (answer.kind != NvmeAnswerSpec::Kind::ErrorStatus)
      table->Fail("status-code-type", "goes with answer = \"error-status\" only");
    answer.statusCodeType = static_cast<UINT8>(*type);
  }
  // Looks at the final values, defaults included, and not at which keys were written: code 0 with
  // type 1 passes, as does code 2 with type 0. The whole table is blamed because neither key is
  // wrong by itself.
  if (answer.kind == NvmeAnswerSpec::Kind::ErrorStatus && answer.statusCode == 0 && answer.statusCodeType == 0)
    table->FailTable("an error status needs a status code or type other than 0 (0 and 0 is success)");
  return answer;
}

// Active namespace IDs: ascending, each once, none 0 or 0xFFFFFFFF (which name no namespace).
std::vector<UINT32> ReadNamespaces(const TableReader& table, std::vector<UINT32> namespaces) {
  // The list passed in is the default and comes back unchanged when the key is missing. A written
  // list replaces it whole, so an empty array leaves no active namespace.
  const toml::node* node = table.Find("namespaces");
  if (node == nullptr) return namespaces;
  const toml::array* array = node->as_array();
  if (array == nullptr)
    table.Fail("namespaces", "expected an array of namespace IDs, found " + std::string(NodeKindName(*node)));
  namespaces.clear();
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    const toml::value<int64_t>* value = element.as_integer();
    const std::string where = table.KeyPath("namespaces") + "[" + std::to_string(i) + "]: ";
    // The range is tested on the 64-bit value, before the cast: -1 would otherwise turn into
    // 0xFFFFFFFF.
    if (value == nullptr || value->get() < 1 || value->get() > 0xFFFFFFFE)
      FailAt(table.Context(), element.source(),
             where + "expected a namespace ID from 1 to 0xFFFFFFFE, found " +
                 (value == nullptr ? std::string(NodeKindName(element)) : WrittenInteger(*value)));
    const auto id = static_cast<UINT32>(value->get());
    // Comparing with the last ID is enough because the list so far is ascending. For [1, 3, 3] the
    // third element fails, as 3 is not above 3.
    if (!namespaces.empty() && id <= namespaces.back())
      FailAt(table.Context(), element.source(),
             where + "namespace IDs go in ascending order, each once: " + std::to_string(id) + " after " +
                 std::to_string(namespaces.back()));
    namespaces.push_back(id);
  }
  return namespaces;
}

}  // namespace

// Without the subtable the optional is left as it was. Otherwise the spec is built aside and moved
// in at the end, so an error in a reader never leaves a half-filled controller behind.
void ReadNvmeController(const TableReader& device, std::optional<NvmeControllerSpec>& controller) {
  const std::optional<TableReader> table = device.SubTable("nvme", kNvmeControllerTable);
  if (!table) return;
  NvmeControllerSpec spec;
  spec.featureD8 = table->Bool("feature-d8").value_or(spec.featureD8);
  spec.namespaces = ReadNamespaces(*table, spec.namespaces);
  spec.getFeatures = ReadAnswer(*table, "get-features", kNvmeGetFeaturesTable, false);
  spec.setFeatures = ReadAnswer(*table, "set-features", kNvmeSetFeaturesTable, true);
  controller = std::move(spec);
}

}  // namespace sim::scenario
