// [[boot-option]] and [boot]: the Boot#### load options a boot manager finds, each naming a
// device of the machine (a disk's file, a network device, the firmware load-file device) or a
// device path given whole, and BootOrder and BootNext. Read after the devices, which they name,
// and after the variables, beside which they are stored.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/devices/boot_option_builder.h"
#include "sim/devices/machine_device_paths.h"
#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_store.h"
#include "sim/scenario/device_keys.h"
#include "sim/scenario/flag_names.h"
#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_sections.h"
#include "uefi/guids.h"
#include "uefi/load_option.h"

namespace sim::scenario {
namespace {

// name  UEFI name  bit
constexpr FlagName kLoadOptionAttributeNames[] = {
    {"ACTIVE", "LOAD_OPTION_ACTIVE", LOAD_OPTION_ACTIVE},
    {"FORCE_RECONNECT", "LOAD_OPTION_FORCE_RECONNECT", LOAD_OPTION_FORCE_RECONNECT},
    {"HIDDEN", "LOAD_OPTION_HIDDEN", LOAD_OPTION_HIDDEN},
    {"CATEGORY_APP", "LOAD_OPTION_CATEGORY_APP", LOAD_OPTION_CATEGORY_APP},
};

// The keys that each name what an option boots; exactly one is given.
constexpr std::string_view kTargetKeys[] = {"disk", "network", "firmware-load-file", "firmware-file", "device-path"};
// The keys that say which file of the disk.
constexpr std::string_view kDiskFileKeys[] = {"partition", "file", "short-form"};

// Spec is any device type with a `name`. The collected views point into `specs`, so they last as
// long as the caller's list. The suggestion is added only when the list has an entry, so
// NearestName is not asked to choose from nothing.
template <typename Spec>
std::string NoSuch(const char* kind, const std::string& name, const std::vector<Spec>& specs) {
  std::string problem = std::string("the machine has no ") + kind + " \"" + name + "\"";
  std::vector<std::string_view> known;
  for (const Spec& spec : specs) known.push_back(spec.name);
  if (!known.empty()) problem += "; did you mean \"" + std::string(NearestName(name, known)) + "\"?";
  return problem;
}

// Reads the disk first because the partition check needs its partition list. The lines after the
// lookup dereference `disk` and rely on Fail throwing when it is null.
DiskFileBootTarget ReadDiskTarget(const TableReader& table, const Machine& machine) {
  DiskFileBootTarget target;
  target.disk = table.RequiredString("disk");
  const DiskSpec* disk = FindDisk(machine, target.disk);
  if (disk == nullptr) table.Fail("disk", NoSuch("disk", target.disk, machine.disks));
  // Partitions count from 1, and the 32-bit upper bound keeps the cast from dropping bits. Without
  // the key the target's default stays, and it is held to the same check as a written number.
  target.partition = static_cast<UINT32>(table.Unsigned("partition", 0xFFFFFFFF, 1).value_or(target.partition));
  // On a disk with two partitions, 2 passes and 3 fails. When the number came from the default
  // there is no partition key to point at, so the error is placed at "disk" instead.
  if (target.partition > disk->partitions.size())
    table.Fail(table.Has("partition") ? "partition" : "disk", "disk \"" + disk->name + "\" has no partition " +
                                                                  std::to_string(target.partition) + " (it has " +
                                                                  std::to_string(disk->partitions.size()) + ")");
  target.file = table.RequiredString("file");
  if (target.file.empty()) table.Fail("file", "expected a file path, found an empty string");
  target.shortForm = table.Bool("short-form").value_or(false);
  return target;
}

// Collects the target keys the table has, insists on exactly one, and then branches on it. From
// there on given[0] is the only target, which the error messages and the last two branches rely
// on.
BootTarget ReadTarget(const TableReader& table, const Machine& machine) {
  std::vector<std::string_view> given;
  for (std::string_view key : kTargetKeys)
    if (table.Has(key)) given.push_back(key);
  if (given.empty())
    table.FailTable(
        "missing a target: one of \"disk\", \"network\", \"firmware-load-file\", \"firmware-file\" or \"device-path\"");
  // With three or more targets the message still names two, the first ones in the order of
  // kTargetKeys.
  if (given.size() > 1)
    table.FailTable("give one target, not both \"" + std::string(given[0]) + "\" and \"" + std::string(given[1]) +
                    "\"");
  // The other branches do not read these keys, so "file" beside "network" would be ignored without
  // a word if it were not refused here.
  if (given[0] != "disk")
    for (std::string_view key : kDiskFileKeys)
      if (table.Has(key))
        table.Fail(key, "names a file of a disk: it goes with \"disk\", not \"" + std::string(given[0]) + "\"");

  if (given[0] == "disk") return ReadDiskTarget(table, machine);
  if (given[0] == "network") {
    NetworkBootTarget target{table.RequiredString("network")};
    if (FindNetworkDevice(machine, target.device) == nullptr)
      table.Fail("network", NoSuch("network device", target.device, machine.networkDevices));
    return target;
  }
  // The path is built once only to see whether the machine accepts it. The result is dropped, and
  // a refusal becomes an error at this key while the scenario is still being read.
  if (given[0] == "device-path") {
    DevicePathBootTarget target{table.RequiredData("device-path")};
    try {
      (void)BootTargetPath(machine, target);
    } catch (const std::invalid_argument& e) {
      table.Fail("device-path", e.what());
    }
    return target;
  }
  // The two remaining keys share one target type: "firmware-load-file" leaves `file` at its
  // default, while "firmware-file" fills it with a GUID.
  FirmwareLoadFileBootTarget target;
  if (given[0] == "firmware-load-file") {
    // The dereference relies on the key being present, which its place in `given` shows. A false
    // would choose this target and deny it at once, so it is refused.
    if (!*table.Bool("firmware-load-file"))
      table.Fail("firmware-load-file", "expected true (the device's own path); leave the key out for another target");
  } else {
    target.file = table.RequiredGuid("firmware-file");
  }
  // Both forms need the load-file device, so this check stands after the branches and names
  // whichever key was written.
  if (!machine.firmwareLoadFile)
    table.Fail(given[0], "the machine has no firmware load-file device ([firmware-load-file])");
  return target;
}

// The name is measured in UTF-16 code units, not bytes: BootNext counts as 8.
UINT64 EntryBytes(const NvVariableSpec& variable) {
  return VariableEntryBytes(variable.name.size(), variable.data.size());
}

// The [[variable]] table that gives the global variable `name`, as "variable[2]"; a variable
// stored twice would lose one of its values.
std::optional<std::string> ListedGlobalVariable(const TableReader& top, std::u16string_view name) {
  // Searches the scenario's own tables instead of the machine's stored variables, because those
  // may also hold imported ones, which a boot option is allowed to replace.
  for (const TableReader& table : top.Elements("variable", kVariableTable)) {
    // A name that does not convert to UTF-16 matches nothing. The GUID is read only once the name
    // matches.
    const auto listed = Utf8ToUtf16(table.RequiredString("name"));
    if (listed && *listed == name && GuidEquals(table.RequiredGuid("guid"), EFI_GLOBAL_VARIABLE)) return table.Path();
  }
  return std::nullopt;
}

// A [[variable]] or [[volatile-variable]] table that gives the same global variable would lose
// one of the two values; one the efivars import gave is replaced.
void CheckNotListed(const TableReader& top, const TableReader& table, std::string_view key, const Machine& machine,
                    std::u16string_view name) {
  if (const auto listed = ListedGlobalVariable(top, name))
    table.Fail(key, Utf16ToDisplay(name) + " is already given by " + *listed);
  // The index in the message is the position in bootVolatile, so it names the right table only
  // while that list keeps the order of the tables.
  const std::vector<VolatileVariableSpec>& made = machine.variables.bootVolatile;
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i].name == name && GuidEquals(made[i].guid, EFI_GLOBAL_VARIABLE))
      table.Fail(key, Utf16ToDisplay(name) + " is already given by volatile-variable[" + std::to_string(i) + "]");
}

// The variable just stored, held to the store's limits as the [[variable]] tables are.
void CheckLimits(const TableReader& table, const Machine& machine, const NvVariableSpec& variable) {
  // `variable` must already be in the non-volatile list, since the total below is taken from that
  // list alone and does not add it separately.
  const VariableLimits& limits = machine.variables.limits;
  if (EntryBytes(variable) > limits.maximumVariableBytes)
    table.FailTable(Utf16ToDisplay(variable.name) + " takes " + std::to_string(EntryBytes(variable)) +
                    " bytes, more than the " + std::to_string(limits.maximumVariableBytes) +
                    " of the largest variable (variable-limits.maximum-variable-bytes)");
  // Summing again after each addition puts the error at the table that crosses the limit. With a
  // limit of 1000 and 600 bytes in use, an entry of 400 passes and one of 401 fails.
  UINT64 total = 0;
  for (const NvVariableSpec& v : machine.variables.nonVolatile) total += EntryBytes(v);
  if (total > limits.nonVolatileStorageBytes)
    table.FailTable("the variables up to this one take " + std::to_string(total) + " bytes, more than the " +
                    std::to_string(limits.nonVolatileStorageBytes) +
                    " of the non-volatile store (variable-limits.non-volatile-bytes)");
}

// Reads every key and checks for a second definition before it changes the machine. The limits
// come last because they are measured on the variable as stored.
void ReadBootOption(const TableReader& top, const TableReader& table, UINT16 number, Machine& machine) {
  BootOptionSpec option;
  option.number = number;
  option.attributes =
      static_cast<UINT32>(ReadFlags(table, "attributes", kLoadOptionAttributeNames, 0xFFFFFFFF, option.attributes));
  option.description = ReadStoredText(table, "description").value_or("");
  option.target = ReadTarget(table, machine);
  option.optionalData = table.Data("optional-data").value_or(std::vector<UINT8>{});
  CheckNotListed(top, table, "number", machine, BootOptionName(number));
  // A pointer, because the reference AddBootOption returns has to outlive the try block. It is not
  // null at CheckLimits, since the catch leaves by throwing.
  const NvVariableSpec* stored = nullptr;
  try {
    stored = &AddBootOption(machine, option);
  } catch (const std::invalid_argument& e) {
    table.FailTable(e.what());  // what the keys above do not rule out: a path too long for a load option
  }
  CheckLimits(table, machine, *stored);
}

// An empty result means that the key is absent: an empty array is an error, so the caller can tell
// the two apart by the size alone.
std::vector<UINT16> ReadOrder(const TableReader& table) {
  std::vector<UINT16> order;
  const toml::node* node = table.Find("order");
  if (node == nullptr) return order;
  const toml::array* array = node->as_array();
  if (array == nullptr)
    table.Fail("order", "expected an array of boot option numbers, found " + std::string(NodeKindName(*node)));
  if (array->empty()) table.Fail("order", "expected at least one boot option number (a variable always has data)");
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    const toml::value<int64_t>* value = element.as_integer();
    // The null test has to come first, as the others read the value. The range test makes the cast
    // to UINT16 exact: 65535 is kept, 65536 is refused. The error points at the element itself,
    // for example order[2].
    if (value == nullptr || value->get() < 0 || value->get() > 0xFFFF)
      FailAt(table.Context(), element.source(),
             table.KeyPath("order") + "[" + std::to_string(i) + "]: expected an integer from 0 to 65535, found " +
                 (value == nullptr ? std::string(NodeKindName(element)) : WrittenInteger(*value)));
    order.push_back(static_cast<UINT16>(value->get()));
  }
  return order;
}

}  // namespace

// Stores the options in table order, then BootOrder, then BootNext, each through the same pair of
// checks: not given elsewhere, and within the store's limits.
void ReadBootOptions(const TableReader& top, Machine& machine) {
  std::map<UINT16, std::string> seen;  // Boot#### -> the table that gave it
  for (const TableReader& table : top.Elements("boot-option", kBootOptionTable)) {
    const UINT16 number = static_cast<UINT16>(table.RequiredUnsigned("number", 0xFFFF));
    // When the number is already there, emplace changes nothing and `at` is the earlier entry, so
    // the message can name the table that took it first.
    const auto [at, added] = seen.emplace(number, table.Path());
    if (!added) table.Fail("number", Utf16ToDisplay(BootOptionName(number)) + " is already given by " + at->second);
    ReadBootOption(top, table, number, machine);
  }

  const std::optional<TableReader> boot = top.SubTable("boot", kBootTable);
  if (!boot) return;
  if (const std::vector<UINT16> order = ReadOrder(*boot); !order.empty()) {
    CheckNotListed(top, *boot, "order", machine, u"BootOrder");
    CheckLimits(*boot, machine, SetBootOrder(machine, order));
  }
  // Tests whether the key is present, not whether it is nonzero, because 0 is a valid choice:
  // Boot0000.
  if (const auto next = boot->Unsigned("next", 0xFFFF)) {
    CheckNotListed(top, *boot, "next", machine, u"BootNext");
    CheckLimits(*boot, machine, SetBootNext(machine, static_cast<UINT16>(*next)));
  }
}

}  // namespace sim::scenario
