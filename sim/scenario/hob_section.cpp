// [[hob]]: the HOBs the earlier phase hands over, each of a type that decides its keys; the HOBs
// that describe firmware volumes may name a volume of the scenario.
#include <algorithm>
#include <string_view>

#include "sim/pi_services/hob_list_builder.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/volume_reference.h"

namespace sim::scenario {
namespace {

struct HobType {
  std::string_view name;
  const TableSpec* spec;
};
// name       keys
constexpr HobType kHobTypes[] = {
    {"guid", &kGuidHobTable},
    {"fv2", &kFv2HobTable},
    {"fv3", &kFv3HobTable},
    {"capsule", &kCapsuleHobTable},
    {"firmware-range-table", &kFirmwareRangeTableHobTable},
};

using Volumes = std::span<const FirmwareVolumeSpec>;

HobSpec ReadGuidHob(const TableReader& table, Volumes) {
  GuidHobSpec hob;
  hob.name = table.RequiredGuid("guid");
  hob.data = table.Data("data").value_or(std::vector<UINT8>{});
  if (hob.data.size() > HobListBuilder::kMaxGuidData)
    table.Fail("data", std::to_string(hob.data.size()) + " bytes do not fit a GUID HOB (at most " +
                           std::to_string(HobListBuilder::kMaxGuidData) + ")");
  return {hob};
}

// The fields both FV HOBs have. A HOB naming the volume it describes, one of the machine's, gets
// that volume's address from the boot (and its FvLength, unless it gives a length); without one,
// the HOB gives both. FvName and FileName say where the volume was unpacked from.
template <typename FvHob>
void ReadFvPlace(const TableReader& table, Volumes volumes, FvHob& hob) {
  constexpr UINT64 kAny = std::numeric_limits<UINT64>::max();
  hob.volume = ReadVolumeRef(table, "volume", volumes);
  if (hob.volume) {
    hob.baseAddress = table.Unsigned("base-address", kAny).value_or(0);
    hob.length = table.Unsigned("length", kAny).value_or(0);
  } else {
    hob.baseAddress = table.RequiredUnsigned("base-address", kAny);
    hob.length = table.RequiredUnsigned("length", kAny);
  }
  hob.fvName = table.RequiredGuid("fv-name");
  hob.fileName = table.RequiredGuid("file-name");
}

HobSpec ReadFv2Hob(const TableReader& table, Volumes volumes) {
  Fv2HobSpec hob;
  ReadFvPlace(table, volumes, hob);
  return {hob};
}

HobSpec ReadFv3Hob(const TableReader& table, Volumes volumes) {
  Fv3HobSpec hob;
  ReadFvPlace(table, volumes, hob);
  hob.authenticationStatus = static_cast<UINT32>(table.Unsigned("authentication-status", 0xFFFFFFFF).value_or(0));
  hob.extractedFv = table.Bool("extracted-fv").value_or(false);
  return {hob};
}

HobSpec ReadCapsuleHob(const TableReader& table, Volumes) { return {CapsuleHobSpec{table.RequiredData("data")}}; }

HobSpec ReadRangeTableHob(const TableReader& table, Volumes volumes) {
  return {ReadFirmwareRangeTable(table, volumes)};
}

using HobReader = HobSpec (*)(const TableReader&, Volumes);
constexpr HobReader kHobReaders[] = {&ReadGuidHob, &ReadFv2Hob, &ReadFv3Hob, &ReadCapsuleHob, &ReadRangeTableHob};
static_assert(std::size(kHobReaders) == std::size(kHobTypes));

// The element's type, before its other keys can be checked.
size_t HobTypeOf(const LoadContext& context, const TableReader::Element& element) {
  const toml::node* type = element.table->get("type");
  if (type == nullptr) FailAt(context, element.table->source(), element.path + ": missing key \"type\"");
  const std::string where = element.path + ".type: ";
  if (!type->is_string())
    FailAt(context, type->source(), where + "expected a string, found " + std::string(NodeKindName(*type)));
  for (size_t i = 0; i < std::size(kHobTypes); ++i)
    if (kHobTypes[i].name == type->as_string()->get()) return i;
  FailAt(context, type->source(),
         where + "expected \"guid\", \"fv2\", \"fv3\", \"capsule\" or \"firmware-range-table\", found \"" +
             type->as_string()->get() + "\"");
}

// A key that HOBs of another type take: say so rather than suggest a near name.
void CheckKeysOfOtherTypes(const LoadContext& context, const TableReader::Element& element, size_t type) {
  const auto takes = [](const TableSpec& spec, std::string_view key) {
    return std::any_of(spec.keys.begin(), spec.keys.end(), [&](const KeySpec& k) { return k.name == key; });
  };
  for (auto&& [key, node] : *element.table) {
    if (takes(*kHobTypes[type].spec, key.str())) continue;
    for (const HobType& other : kHobTypes)
      if (takes(*other.spec, key.str()))
        FailAt(context, key.source(),
               "unknown key \"" + std::string(key.str()) + "\" in " + element.path + ": HOBs of type \"" +
                   std::string(other.name) + "\" take it, this one is of type \"" + std::string(kHobTypes[type].name) +
                   "\"");
  }
}

}  // namespace

void ReadHobs(const TableReader& top, std::span<const FirmwareVolumeSpec> volumes, std::vector<HobSpec>& hobs) {
  for (TableReader::Element& element : top.RawElements("hob", "[[hob]]")) {
    const size_t type = HobTypeOf(top.Context(), element);
    CheckKeysOfOtherTypes(top.Context(), element, type);
    const TableReader table(top.Context(), *element.table, *kHobTypes[type].spec, std::move(element.path));
    hobs.push_back(kHobReaders[type](table, volumes));
  }
}

}  // namespace sim::scenario
