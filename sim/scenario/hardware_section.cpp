// [hardware]: silicon identity, CPUID leaves, bus-0 functions, the interrupt flag, how busy
// waits spend time and the clock's start; the PCH's parts in files of their own.
#include <map>
#include <stdexcept>
#include <string_view>

#include "sim/hw/virtual_clock.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

// The size of a PCI Express function's configuration space, so offsets run from 0 to 4095.
constexpr size_t kPciConfigSize = 4096;

// A TOML date-time as EFI_TIME: a local one has no time zone, an offset one keeps its offset
// in minutes.
EFI_TIME EpochOf(const toml::date_time& when) {
  // Zeroed first, so Daylight, which a TOML date-time cannot express, starts at 0.
  EFI_TIME time{};
  time.Year = when.date.year;
  time.Month = when.date.month;
  time.Day = when.date.day;
  time.Hour = when.time.hour;
  time.Minute = when.time.minute;
  time.Second = when.time.second;
  time.Nanosecond = when.time.nanosecond;
  time.TimeZone = when.offset ? when.offset->minutes : EFI_UNSPECIFIED_TIMEZONE;
  return time;
}

void ReadClock(const TableReader& table, HardwareSpec& hardware) {
  if (auto when = table.DateTime("clock-epoch")) hardware.clockEpoch = EpochOf(*when);
  // Must follow the epoch: EpochOf returns a whole EFI_TIME with Daylight 0, and assigning it
  // later would wipe out this value. Given alone, the key changes only the Daylight field of the
  // epoch already in the spec.
  if (auto daylight = table.Unsigned("clock-daylight", 3)) hardware.clockEpoch.Daylight = static_cast<UINT8>(*daylight);
  // Without the key, the epoch's date and time did not come from the scenario, so there is no
  // entry to report an error against.
  if (!table.Has("clock-epoch")) return;
  // The clock is built only to let its constructor judge the epoch, then dropped. This keeps the
  // rules for a valid time in VirtualClock and reports a bad one while its place in the scenario
  // is still known.
  try {
    (void)VirtualClock(hardware.clockEpoch);
  } catch (const std::invalid_argument& e) {
    std::string_view why = e.what();
    // The prefix is 13 characters long and would repeat what the message below already says. The
    // view points into the exception's text, so it is used only inside this handler.
    if (why.starts_with("clock epoch: ")) why.remove_prefix(13);
    table.Fail("clock-epoch", "not a time the clock can start at: " + std::string(why));
  }
}

// Only the leaf number is required; a register left out reads as 0.
CpuidLeafSpec ReadCpuidLeaf(const TableReader& table) {
  CpuidLeafSpec leaf;
  leaf.leaf = static_cast<UINT32>(table.RequiredUnsigned("leaf", 0xFFFFFFFF));
  leaf.eax = static_cast<UINT32>(table.Unsigned("eax", 0xFFFFFFFF).value_or(0));
  leaf.ebx = static_cast<UINT32>(table.Unsigned("ebx", 0xFFFFFFFF).value_or(0));
  leaf.ecx = static_cast<UINT32>(table.Unsigned("ecx", 0xFFFFFFFF).value_or(0));
  leaf.edx = static_cast<UINT32>(table.Unsigned("edx", 0xFFFFFFFF).value_or(0));
  return leaf;
}

// Device and function are required and kept to 0-31 and 0-7, which the duplicate check in
// ReadHardware relies on. An identity field left out keeps the default of PciFunctionSpec.
PciFunctionSpec ReadPciFunction(const TableReader& table) {
  PciFunctionSpec function;
  function.device = static_cast<UINT8>(table.RequiredUnsigned("device", 31));
  function.function = static_cast<UINT8>(table.RequiredUnsigned("function", 7));
  if (auto v = table.Unsigned("vendor-id", 0xFFFF)) function.vendorId = static_cast<UINT16>(*v);
  if (auto v = table.Unsigned("device-id", 0xFFFF)) function.deviceId = static_cast<UINT16>(*v);
  if (auto v = table.Unsigned("revision-id", 0xFF)) function.revisionId = static_cast<UINT8>(*v);
  if (auto v = table.Unsigned("class-code", 0xFFFFFF)) function.classCode = static_cast<UINT32>(*v);
  if (auto v = table.Unsigned("header-type", 0xFF)) function.headerType = static_cast<UINT8>(*v);
  for (const TableReader& config : table.Elements("config", kPciConfigTable)) {
    PciConfigBytes bytes;
    bytes.offset = static_cast<UINT16>(config.RequiredUnsigned("offset", kPciConfigSize - 1));
    bytes.bytes = config.RequiredData("data");
    // The offset alone is already in range; this checks the end. Four bytes at 4092 end exactly at
    // 4096 and fit, five do not. The sum is computed as size_t, so it does not wrap at 16 bits.
    if (bytes.offset + bytes.bytes.size() > kPciConfigSize)
      config.Fail("data", std::to_string(bytes.bytes.size()) + " bytes at offset " + std::to_string(bytes.offset) +
                              " run past the 4096-byte configuration space");
    function.config.push_back(std::move(bytes));
  }
  return function;
}

}  // namespace

// Without a [hardware] table the spec is left untouched, and a scalar key that is absent keeps the
// value the spec came with. The order of the steps matters near the end, where the GPIO pads
// depend on the PCI functions.
void ReadHardware(const TableReader& top, HardwareSpec& hardware) {
  const std::optional<TableReader> table = top.SubTable("hardware", kHardwareTable);
  if (!table) return;
  if (auto v = table->Unsigned("pch-vendor-id", 0xFFFF)) hardware.pchVendorId = static_cast<UINT16>(*v);
  if (auto v = table->Unsigned("pch-device-id", 0xFFFF)) hardware.pchDeviceId = static_cast<UINT16>(*v);
  if (auto v = table->Unsigned("pch-revision-id", 0xFF)) hardware.pchRevisionId = static_cast<UINT8>(*v);
  if (auto v = table->Unsigned("cpuid-leaf1-eax", 0xFFFFFFFF)) hardware.cpuidLeaf1Eax = static_cast<UINT32>(*v);
  if (auto v = table->Bool("interrupts-enabled")) hardware.interruptsEnabled = *v;
  if (auto v = table->Unsigned("pm-timer-ticks-per-read", 0xFFFFFFFF, 1))
    hardware.pmTimerTicksPerRead = static_cast<UINT32>(*v);
  if (auto v = table->Unsigned("pause-ns", std::numeric_limits<UINT64>::max())) hardware.pauseNanoseconds = *v;
  ReadClock(*table, hardware);

  for (const TableReader& leaf : table->Elements("cpuid", kCpuidTable))
    hardware.cpuidLeaves.push_back(ReadCpuidLeaf(leaf));

  // The function takes the low three bits, so each pair has its own number: 31:0 gives 248 and
  // 31:7 gives 255.
  std::map<int, size_t> seen;  // device << 3 | function -> index of the entry that described it
  for (const TableReader& entry : table->Elements("pci", kPciTable)) {
    PciFunctionSpec function = ReadPciFunction(entry);
    // The index is the list's size before this function is appended, which is the position it will
    // take. When the number is already present, emplace leaves the old entry in place, and its
    // index goes into the message.
    const auto [at, added] = seen.emplace(function.device << 3 | function.function, hardware.pciFunctions.size());
    if (!added)
      entry.FailTable("function " + std::to_string(function.device) + ":" + std::to_string(function.function) +
                      " is already described by hardware.pci[" + std::to_string(at->second) + "]");
    hardware.pciFunctions.push_back(std::move(function));
  }
  ReadEmbeddedController(*table, hardware.embeddedController);
  ReadSidebandBridge(*table, hardware.sidebandBridge);
  // Must come after the PCI functions are read. The pads are checked against the PCH series, which
  // comes from the device ID of function 31:0 when the scenario lists that function, and from
  // pchDeviceId otherwise.
  ReadGpioPads(*table, hardware);
  ReadSidebandRegisters(*table, hardware);
}

}  // namespace sim::scenario
