// The tables of the scenario format and the keys each one takes: the one list that the readers
// check every key against and that the format's document must cover (a test walks it).
#pragma once
#include <span>
#include <string_view>

namespace sim::scenario {

// TableReader's constructor compares names alone, so a wrong kind here does not refuse a scenario.
// The shape of a value is checked by the accessor its reader calls: SubTable for a Table, Elements
// or RawElements for a TableArray, a typed getter such as Unsigned or String for a Value.
enum class KeyKind {
  Value,       // key = value
  Table,       // [parent.key]
  TableArray,  // [[parent.key]]
};

// `kind` defaults to Value, so a plain key needs just its name, as in {"leaf"}. The name is a
// view, not a copy; the literals below live as long as the program.
struct KeySpec {
  std::string_view name;
  KeyKind kind = KeyKind::Value;
};

// Owns nothing: `keys` points into one of the arrays below, and TableReader walks it for each
// table it wraps. The title also appears in messages, such as SubTable's "expected a table
// ([hardware.sideband-bridge])", and in the logic_error Find throws for an unlisted key, so it
// should read well there.
struct TableSpec {
  std::string_view title;  // the heading docs/scenario.md gives the table, e.g. "[[hardware.pci]]"
  std::span<const KeySpec> keys;
};

// name                  kind
inline constexpr KeySpec kTopLevelKeys[] = {
    {"machine", KeyKind::Table},
    {"hardware", KeyKind::Table},
    {"firmware-volume", KeyKind::TableArray},
    {"hob", KeyKind::TableArray},
    {"pcd", KeyKind::TableArray},
    {"variable-limits", KeyKind::Table},
    {"efivars", KeyKind::Table},
    {"variable", KeyKind::TableArray},
    {"volatile-variable", KeyKind::TableArray},
    {"secure-boot", KeyKind::Table},
    {"variable-fault", KeyKind::TableArray},
    {"allocation-faults", KeyKind::Table},
    {"crypto-service", KeyKind::Table},
    // Images from outside the firmware, and the outside components the drivers consult.
    {"external-image", KeyKind::TableArray},
    {"outside", KeyKind::Table},
    // The devices the boot manager connects, and the boot options naming them.
    {"pci-device", KeyKind::TableArray},
    {"disk", KeyKind::TableArray},
    {"network-device", KeyKind::TableArray},
    {"firmware-load-file", KeyKind::Table},
    {"boot-option", KeyKind::TableArray},
    {"boot", KeyKind::Table},
    // Firmware management devices, capsule handlers and the platform around updates.
    {"fmp-device", KeyKind::TableArray},
    {"capsule-handler", KeyKind::TableArray},
    {"capsule-platform", KeyKind::Table},
};
// All plain values. The order within a list does not decide what is accepted, since keys are
// looked up by name.
inline constexpr KeySpec kMachineKeys[] = {{"name"}, {"boot-limit"}, {"boot-phases"}, {"board-type"}, {"system-table-revision"}};
// The order here is not the order of reading. The pads need the PCH's identity first, and the
// sideband registers are compared with the pads already read, so ReadHardware has to take them in
// that sequence whatever this list says.
inline constexpr KeySpec kHardwareKeys[] = {
    {"pch-vendor-id"},
    {"pch-device-id"},
    {"pch-revision-id"},
    {"cpuid-leaf1-eax"},
    {"interrupts-enabled"},
    {"pm-timer-ticks-per-read"},
    {"pause-ns"},
    {"clock-epoch"},
    {"clock-daylight"},
    {"cpuid", KeyKind::TableArray},
    {"pci", KeyKind::TableArray},
    {"embedded-controller", KeyKind::Table},
    {"sideband-bridge", KeyKind::Table},
    {"gpio-pad", KeyKind::TableArray},
    {"sideband", KeyKind::TableArray},
};
// One entry is a leaf and the four registers it answers with. There is no key for a subleaf, so an
// entry that writes one is refused as an unknown key.
inline constexpr KeySpec kCpuidKeys[] = {{"leaf"}, {"eax"}, {"ebx"}, {"ecx"}, {"edx"}};
// An entry is placed by device and function alone. [[pci-device]] has a longer list of its own,
// with root, bridge, segment and bus; a key added to one is not accepted in the other.
inline constexpr KeySpec kPciKeys[] = {
    {"device"},      {"function"},   {"vendor-id"},   {"device-id"},
    {"revision-id"}, {"class-code"}, {"header-type"}, {"config", KeyKind::TableArray},
};
// The same two names as kPciDeviceConfigKeys, but a separate list: extending this one leaves
// [[pci-device.config]] as it was.
inline constexpr KeySpec kPciConfigKeys[] = {{"offset"}, {"data"}};
inline constexpr KeySpec kEmbeddedControllerKeys[] = {
    {"present"},    {"pending-output-bytes"}, {"output-stuck"}, {"status-reads-to-take-byte"}, {"input-full-at-start"},
    {"input-stuck"}};
// "completion-status", "busy-reads" and "stuck-busy" must stand both here and in
// kSidebandMessageKeys, because ReadOutcome looks them up in either table and Find throws a
// logic_error for a key its table does not list. The two keys ending in "-at-start" are read from
// this table alone.
inline constexpr KeySpec kSidebandBridgeKeys[] = {{"completion-status"},   {"busy-reads"},
                                                  {"stuck-busy"},          {"busy-reads-at-start"},
                                                  {"stuck-busy-at-start"}, {"message", KeyKind::TableArray}};
// "number" is required, at least 1, and may appear once. The other keys fall back to the bridge's
// own: with busy-reads = 5 on the bridge, an entry of number = 2 and stuck-busy = true gives
// message 2 five busy reads and a stuck bridge.
inline constexpr KeySpec kSidebandMessageKeys[] = {{"number"}, {"completion-status"}, {"busy-reads"}, {"stuck-busy"}};
// A pad the PCH series has maps to four registers: ownership, configuration lock, output lock and
// first configuration word. ReadSidebandRegisters refuses a [[hardware.sideband]] entry that names
// one of them.
inline constexpr KeySpec kGpioPadKeys[] = {{"pad"}, {"owner"}, {"config-lock"}, {"output-lock"}, {"config"}};
// All three are required. The port goes up to 0xFF, the offset up to 0xFFFC in steps of 4, and the
// value up to 0xFFFFFFFF; an offset of 6 is refused, since 6 % 4 is 2. A port and offset may be
// given once.
inline constexpr KeySpec kSidebandKeys[] = {{"port"}, {"offset"}, {"value"}};
// The last four keys place the volume in the boot and are the part of ReadVolumePlacement.
// "unpacked-from" names another volume, so it can be checked by CheckVolumeParents only after the
// whole array is read.
inline constexpr KeySpec kFirmwareVolumeKeys[] = {
    {"guid"}, {"name"}, {"file", KeyKind::TableArray}, {"path-form"}, {"unpacked-from"}, {"install-phase"}, {"length"},
};
// Differs from kLoadFileFileKeys by "type", which a file of [firmware-load-file] does not take.
inline constexpr KeySpec kFirmwareFileKeys[] = {{"guid"}, {"name"}, {"type"}, {"driver"}, {"data"}};
// The keys a [[hob]] takes depend on its "type", so each kind has a list of its own and "type"
// stands in all of them. A key that fits one kind is unknown in another: "base-address" is refused
// when type is "guid" and accepted when it is "fv2".
inline constexpr KeySpec kGuidHobKeys[] = {{"type"}, {"guid"}, {"data"}};
inline constexpr KeySpec kFv2HobKeys[] = {{"type"},    {"base-address"}, {"length"},
                                          {"fv-name"}, {"file-name"},    {"volume"}};
// The fv2 list with "authentication-status" and "extracted-fv" added. The shared names are
// repeated, so a key meant for both kinds has to be added twice.
inline constexpr KeySpec kFv3HobKeys[] = {{"type"},         {"base-address"}, {"length"},    {"authentication-status"},
                                          {"extracted-fv"}, {"fv-name"},      {"file-name"}, {"volume"}};
inline constexpr KeySpec kCapsuleHobKeys[] = {{"type"}, {"data"}};
inline constexpr KeySpec kPcdKeys[] = {{"token"}, {"type"}, {"value"}, {"data"}};
inline constexpr KeySpec kVariableLimitsKeys[] = {
    {"non-volatile-bytes"}, {"volatile-bytes"}, {"maximum-variable-bytes"}};
inline constexpr KeySpec kEfivarsKeys[] = {{"directory"}};
inline constexpr KeySpec kVariableKeys[] = {{"name"}, {"guid"}, {"attributes"}, {"data"}};
// Has the same names as kVariableKeys but is checked on its own. The two arrays are read by
// separate readers, the volatile one second, as it must not repeat a key of a non-volatile
// variable.
inline constexpr KeySpec kVolatileVariableKeys[] = {{"name"}, {"guid"}, {"attributes"}, {"data"}};
// The first key has the name of its table, so messages about it give the path as
// secure-boot.secure-boot.
inline constexpr KeySpec kSecureBootKeys[] = {{"secure-boot"}, {"setup-mode"}, {"audit-mode"}};
inline constexpr KeySpec kVariableFaultKeys[] = {{"name"}, {"guid"}, {"read-status"}, {"write-status"}};
// "rule" repeats as [[allocation-faults.rule]], while "fail-nth" is a plain value beside it. The
// keys of a rule are in the next list and are not accepted at this level.
inline constexpr KeySpec kAllocationFaultsKeys[] = {{"fail-nth"}, {"rule", KeyKind::TableArray}};
inline constexpr KeySpec kAllocationRuleKeys[] = {{"image"}, {"min-size"}, {"max-size"}};
inline constexpr KeySpec kCryptoServiceKeys[] = {{"present"}};
// The firmware range table, outside images and outside components.
inline constexpr KeySpec kFirmwareRangeTableHobKeys[] = {
    {"type"}, {"record-size"}, {"stride"}, {"record", KeyKind::TableArray}};
// The records are nested in a [[hob]] entry, so messages show both indexes: the first record of
// the third hob is hob[2].record[0].
inline constexpr KeySpec kFirmwareRangeRecordKeys[] = {{"volume"}, {"guid"},       {"base-address"},
                                                       {"size"},   {"attributes"}, {"signed"}};
inline constexpr KeySpec kExternalImageKeys[] = {{"path"}, {"data"}, {"driver"}, {"name"}, {"phase"}, {"boot-option"}};
// "tcg" is a plain value although the keys next to it are tables; writing it as [outside.tcg]
// passes the name check and is then left to the getter that reads it.
inline constexpr KeySpec kOutsideKeys[] = {
    {"platform-image-check", KeyKind::Table}, {"image-measure", KeyKind::Table}, {"tcg"}};
inline constexpr KeySpec kPlatformImageCheckKeys[] = {{"rule", KeyKind::TableArray}};
inline constexpr KeySpec kImageCheckRuleKeys[] = {{"path"}, {"verdict"}, {"status"}};
inline constexpr KeySpec kImageMeasureKeys[] = {{"disks"}};
// Devices and boot options.
inline constexpr KeySpec kPciDeviceKeys[] = {
    {"name"},
    {"root"},
    {"bridge", KeyKind::TableArray},
    {"device"},
    {"function"},
    {"segment"},
    {"bus"},
    {"vendor-id"},
    {"device-id"},
    {"revision-id"},
    {"class-code"},
    {"header-type"},
    {"config", KeyKind::TableArray},
    {"attributes"},
    {"supported-attributes"},
    {"option-rom"},
    {"option-rom-images"},
    {"option-rom-name"},
    {"nvme", KeyKind::Table},
};
// The two nested tables share kNvmeAnswerKeys but need a TableSpec each, as their titles differ.
inline constexpr KeySpec kNvmeControllerKeys[] = {
    {"feature-d8"}, {"namespaces"}, {"get-features", KeyKind::Table}, {"set-features", KeyKind::Table}};
// One list for both get-features and set-features. A key added here is accepted in both tables, so
// both readers and both headings of the document are concerned.
inline constexpr KeySpec kNvmeAnswerKeys[] = {{"answer"}, {"status"}, {"status-code"}, {"status-code-type"}};
inline constexpr KeySpec kPciBridgeKeys[] = {{"device"}, {"function"}};
inline constexpr KeySpec kPciDeviceConfigKeys[] = {{"offset"}, {"data"}};
// Partitions nest in a disk and files in a partition, each level with its own list. The third file
// of a disk's second partition is reported as disk[0].partition[1].file[2].
inline constexpr KeySpec kDiskKeys[] = {
    {"name"},       {"removable"}, {"controller"},  {"interface"}, {"port"},
    {"block-size"}, {"media-id"},  {"block-count"}, {"guid"},      {"partition", KeyKind::TableArray},
};
inline constexpr KeySpec kPartitionKeys[] = {
    {"name"},     {"type-guid"},        {"guid"},           {"attributes"},
    {"size"},     {"file-system"},      {"label"},          {"file", KeyKind::TableArray},
    {"writable"}, {"power-loss-write"}, {"power-loss-boot"},
};
inline constexpr KeySpec kDiskFileKeys[] = {{"path"}, {"data"}, {"host-file"}, {"attributes"}, {"name"}};
inline constexpr KeySpec kNetworkDeviceKeys[] = {{"name"},    {"controller"}, {"mac"},
                                                 {"if-type"}, {"boot-image"}, {"boot-image-name"}};
inline constexpr KeySpec kFirmwareLoadFileKeys[] = {{"file", KeyKind::TableArray}};
// This array is also called "file", as those of a firmware volume and a partition are; what tells
// them apart is the TableSpec the reader passes to Elements, not the key.
inline constexpr KeySpec kLoadFileFileKeys[] = {{"guid"}, {"name"}, {"driver"}, {"data"}};
inline constexpr KeySpec kBootOptionKeys[] = {
    {"number"},     {"attributes"}, {"description"},        {"disk"},          {"partition"},   {"file"},
    {"short-form"}, {"network"},    {"firmware-load-file"}, {"firmware-file"}, {"device-path"}, {"optional-data"},
};
inline constexpr KeySpec kBootKeys[] = {{"order"}, {"next"}};
// Firmware management devices, capsule handlers and the platform around updates.
inline constexpr KeySpec kFmpDeviceKeys[] = {{"name"},
                                             {"image-type"},
                                             {"hardware-instance"},
                                             {"descriptor-version"},
                                             {"image-index"},
                                             {"version"},
                                             {"image"},
                                             {"progress-steps"},
                                             {"fail-status"},
                                             {"abort-reason"},
                                             {"power-loss-step"},
                                             {"power-loss-boot"}};
inline constexpr KeySpec kCapsuleHandlerKeys[] = {{"guid"}, {"status"}};
inline constexpr KeySpec kCapsulePlatformKeys[] = {
    {"progress-display"}, {"device-path-to-text"}, {"flash-update-agent"}};
// A data value written as a table takes exactly one of these.
inline constexpr KeySpec kDataKeys[] = {{"hex"}, {"text"}, {"text16"}, {"file"}, {"zeros"}};

// The root has no bracketed heading, so the title is a plain word. A reader for the root has an
// empty path, which is why messages there say "at the top level" or "the scenario" instead of a
// table's name.
inline constexpr TableSpec kTopLevel{"Tables", kTopLevelKeys};
// The specs come after the arrays because a span is built from an array whose length is already
// known. A new table needs its list, a spec here, an entry in its parent's list and a pointer in
// kScenarioTables; without the last, a walk of that array does not see it.
inline constexpr TableSpec kMachineTable{"[machine]", kMachineKeys};
inline constexpr TableSpec kHardwareTable{"[hardware]", kHardwareKeys};
inline constexpr TableSpec kCpuidTable{"[[hardware.cpuid]]", kCpuidKeys};
inline constexpr TableSpec kPciTable{"[[hardware.pci]]", kPciKeys};
inline constexpr TableSpec kPciConfigTable{"[[hardware.pci.config]]", kPciConfigKeys};
inline constexpr TableSpec kEmbeddedControllerTable{"[hardware.embedded-controller]", kEmbeddedControllerKeys};
inline constexpr TableSpec kSidebandBridgeTable{"[hardware.sideband-bridge]", kSidebandBridgeKeys};
inline constexpr TableSpec kSidebandMessageTable{"[[hardware.sideband-bridge.message]]", kSidebandMessageKeys};
inline constexpr TableSpec kGpioPadTable{"[[hardware.gpio-pad]]", kGpioPadKeys};
inline constexpr TableSpec kSidebandTable{"[[hardware.sideband]]", kSidebandKeys};
inline constexpr TableSpec kFirmwareVolumeTable{"[[firmware-volume]]", kFirmwareVolumeKeys};
inline constexpr TableSpec kFirmwareFileTable{"[[firmware-volume.file]]", kFirmwareFileKeys};
// Five specs describe the one top-level key "hob", one for each type. Their titles carry the type,
// so that messages and the document can tell them apart.
inline constexpr TableSpec kGuidHobTable{"[[hob]] type = \"guid\"", kGuidHobKeys};
inline constexpr TableSpec kFv2HobTable{"[[hob]] type = \"fv2\"", kFv2HobKeys};
inline constexpr TableSpec kFv3HobTable{"[[hob]] type = \"fv3\"", kFv3HobKeys};
inline constexpr TableSpec kCapsuleHobTable{"[[hob]] type = \"capsule\"", kCapsuleHobKeys};
inline constexpr TableSpec kPcdTable{"[[pcd]]", kPcdKeys};
inline constexpr TableSpec kVariableLimitsTable{"[variable-limits]", kVariableLimitsKeys};
inline constexpr TableSpec kEfivarsTable{"[efivars]", kEfivarsKeys};
inline constexpr TableSpec kVariableTable{"[[variable]]", kVariableKeys};
inline constexpr TableSpec kVolatileVariableTable{"[[volatile-variable]]", kVolatileVariableKeys};
inline constexpr TableSpec kSecureBootTable{"[secure-boot]", kSecureBootKeys};
inline constexpr TableSpec kVariableFaultTable{"[[variable-fault]]", kVariableFaultKeys};
inline constexpr TableSpec kAllocationFaultsTable{"[allocation-faults]", kAllocationFaultsKeys};
inline constexpr TableSpec kAllocationRuleTable{"[[allocation-faults.rule]]", kAllocationRuleKeys};
inline constexpr TableSpec kCryptoServiceTable{"[crypto-service]", kCryptoServiceKeys};
inline constexpr TableSpec kFirmwareRangeTableHobTable{"[[hob]] type = \"firmware-range-table\"",
                                                       kFirmwareRangeTableHobKeys};
inline constexpr TableSpec kFirmwareRangeRecordTable{"[[hob.record]]", kFirmwareRangeRecordKeys};
inline constexpr TableSpec kExternalImageTable{"[[external-image]]", kExternalImageKeys};
inline constexpr TableSpec kOutsideTable{"[outside]", kOutsideKeys};
inline constexpr TableSpec kPlatformImageCheckTable{"[outside.platform-image-check]", kPlatformImageCheckKeys};
inline constexpr TableSpec kImageCheckRuleTable{"[[outside.platform-image-check.rule]]", kImageCheckRuleKeys};
inline constexpr TableSpec kImageMeasureTable{"[outside.image-measure]", kImageMeasureKeys};
inline constexpr TableSpec kPciDeviceTable{"[[pci-device]]", kPciDeviceKeys};
inline constexpr TableSpec kNvmeControllerTable{"[pci-device.nvme]", kNvmeControllerKeys};
// Shares its keys with the set-features spec below and differs from it by title alone.
inline constexpr TableSpec kNvmeGetFeaturesTable{"[pci-device.nvme.get-features]", kNvmeAnswerKeys};
inline constexpr TableSpec kNvmeSetFeaturesTable{"[pci-device.nvme.set-features]", kNvmeAnswerKeys};
inline constexpr TableSpec kPciBridgeTable{"[[pci-device.bridge]]", kPciBridgeKeys};
inline constexpr TableSpec kPciDeviceConfigTable{"[[pci-device.config]]", kPciDeviceConfigKeys};
inline constexpr TableSpec kDiskTable{"[[disk]]", kDiskKeys};
inline constexpr TableSpec kPartitionTable{"[[disk.partition]]", kPartitionKeys};
inline constexpr TableSpec kDiskFileTable{"[[disk.partition.file]]", kDiskFileKeys};
inline constexpr TableSpec kNetworkDeviceTable{"[[network-device]]", kNetworkDeviceKeys};
inline constexpr TableSpec kFirmwareLoadFileTable{"[firmware-load-file]", kFirmwareLoadFileKeys};
inline constexpr TableSpec kLoadFileFileTable{"[[firmware-load-file.file]]", kLoadFileFileKeys};
inline constexpr TableSpec kBootOptionTable{"[[boot-option]]", kBootOptionKeys};
inline constexpr TableSpec kBootTable{"[boot]", kBootKeys};
inline constexpr TableSpec kFmpDeviceTable{"[[fmp-device]]", kFmpDeviceKeys};
inline constexpr TableSpec kCapsuleHandlerTable{"[[capsule-handler]]", kCapsuleHandlerKeys};
inline constexpr TableSpec kCapsulePlatformTable{"[capsule-platform]", kCapsulePlatformKeys};
// Not a table with a fixed place: DataOf applies it to a data value written as a table under
// whatever key is being read. Messages therefore carry the path of that key, such as
// variable[0].data.hex, and not this title.
inline constexpr TableSpec kDataTable{"Data values", kDataKeys};

// Every table above, in the order the document describes them.
inline constexpr const TableSpec* kScenarioTables[] = {
    &kTopLevel,
    &kMachineTable,
    &kHardwareTable,
    &kCpuidTable,
    &kPciTable,
    &kPciConfigTable,
    &kEmbeddedControllerTable,
    &kSidebandBridgeTable,
    &kSidebandMessageTable,
    &kGpioPadTable,
    &kSidebandTable,
    &kFirmwareVolumeTable,
    &kFirmwareFileTable,
    &kGuidHobTable,
    &kFv2HobTable,
    &kFv3HobTable,
    &kCapsuleHobTable,
    &kPcdTable,
    &kVariableLimitsTable,
    &kEfivarsTable,
    &kVariableTable,
    &kVolatileVariableTable,
    &kSecureBootTable,
    &kVariableFaultTable,
    &kAllocationFaultsTable,
    &kAllocationRuleTable,
    &kCryptoServiceTable,
    // The firmware range table, outside images and outside components.
    &kFirmwareRangeTableHobTable,
    &kFirmwareRangeRecordTable,
    &kExternalImageTable,
    &kOutsideTable,
    &kPlatformImageCheckTable,
    &kImageCheckRuleTable,
    &kImageMeasureTable,
    // Devices and boot options.
    &kPciDeviceTable,
    &kPciBridgeTable,
    &kPciDeviceConfigTable,
    &kNvmeControllerTable,
    &kNvmeGetFeaturesTable,
    &kNvmeSetFeaturesTable,
    &kDiskTable,
    &kPartitionTable,
    &kDiskFileTable,
    &kNetworkDeviceTable,
    &kFirmwareLoadFileTable,
    &kLoadFileFileTable,
    &kBootOptionTable,
    &kBootTable,
    // Firmware management devices, capsule handlers and the platform around updates.
    &kFmpDeviceTable,
    &kCapsuleHandlerTable,
    &kCapsulePlatformTable,
    &kDataTable,
};

}  // namespace sim::scenario
