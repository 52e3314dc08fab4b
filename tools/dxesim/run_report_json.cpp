/*
 * Writes a finished run as one JSON document. WriteRunReportJson lays out the outer object by hand
 * through DocumentWriter, so that each log record and each variable gets a line of its own. The
 * inner values are built as ordered_json, which keeps keys in the order they are added, so the
 * order of the assignments is the order in the output. Write errors are not reported here; they
 * stay in the stream's error flag for the caller to test.
 */
#include "sim/runtime/hex_text.h"
#include "tools/dxesim/run_report_json.h"

#include <array>
#include <cstring>
#include <variant>

#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"
#include "sim/services/status_name.h"

namespace dxesim {
namespace {

using Json = nlohmann::ordered_json;

// A name of "", the firmware core's or an unknown image's, is null.
Json NameOrNull(const std::string& name) { return name.empty() ? Json(nullptr) : Json(name); }

Json LocationJson(const std::optional<sim::CodeLocation>& location) {
  if (!location) return nullptr;
  Json j;
  j["address"] = location->address;
  j["image"] = NameOrNull(location->image);
  // An offset is given only together with a named image; without one it is null, and the address
  // still stands.
  j["offset"] = location->image.empty() ? Json(nullptr) : Json(location->offset);
  j["function"] = NameOrNull(location->function);
  j["text"] = sim::LocationText(*location);
  return j;
}

std::string_view BootEndKind(const sim::BootReport& report) {
  switch (report.end) {
    case sim::BootEnd::Completed:
      return "completed";
    case sim::BootEnd::Reset:
      // A shutdown is one of the reset types, so it has to be picked out here to be told apart
      // from a restart. Without details of the end, the answer is "reset".
      return report.ended && report.ended->resetType == EfiResetShutdown ? "powered-off" : "reset";
    case sim::BootEnd::Halted:
      return "halted";
    case sim::BootEnd::Crashed:
      return "crashed";
    case sim::BootEnd::Hung:
      return "hung";
  }
  return "unknown";
}

// EFI_RESET_TYPE values in order.
constexpr std::array<std::string_view, 4> kResetTypeNames = {"cold", "warm", "shutdown", "platform-specific"};
// The table is indexed by the reset type, so its length must follow the last enumerator: a value
// of 3 needs four names.
static_assert(kResetTypeNames.size() == EfiResetPlatformSpecific + 1);

void AddReset(Json& j, const sim::BootEnded& ended) {
  const UINT32 type = ended.resetType;
  // The value is checked against the table before it is used as an index. A type of 7 gives the
  // name "unknown", and resetTypeValue still shows the 7.
  j["resetType"] = type < kResetTypeNames.size() ? kResetTypeNames[type] : std::string_view("unknown");
  j["resetTypeValue"] = type;
  j["resetStatus"] = sim::StatusName(ended.resetStatus);
}

void AddCrash(Json& j, const sim::CrashReport& crash) {
  // A signal number of 0 means there was no signal, and the exit status is given instead. Both
  // branches set the same three keys, so a reader finds them in either case. sigabbrev_np leaves
  // out the prefix ("SEGV") and returns null for a number it does not know.
  if (crash.signal != 0) {
    j["signal"] = crash.signal;
    const char* abbrev = sigabbrev_np(crash.signal);
    j["signalName"] = abbrev != nullptr ? Json(std::string("SIG") + abbrev) : Json(nullptr);
    j["exitStatus"] = nullptr;
  } else {
    j["signal"] = nullptr;
    j["signalName"] = nullptr;
    j["exitStatus"] = crash.exitStatus;
  }
  j["cause"] = NameOrNull(crash.cause);
  j["image"] = NameOrNull(crash.image);
  j["instruction"] = LocationJson(crash.instruction);
  j["accessed"] = LocationJson(crash.address);
}

void AddHang(Json& j, const sim::HangReport& hang) {
  j["seconds"] = hang.seconds;
  j["image"] = NameOrNull(hang.image);
  j["instruction"] = LocationJson(hang.instruction);
  j["lastRecord"] = hang.lastRecord ? RecordJson(*hang.lastRecord) : Json(nullptr);
}

Json LeaksJson(const sim::BootReport& report) {
  // A boot that crashed or hung could not say what its images kept.
  if (report.end == sim::BootEnd::Crashed || report.end == sim::BootEnd::Hung) return nullptr;
  // An empty array means that the boot reported no leaks, whereas the null above means that
  // nothing is known.
  Json leaks = Json::array();
  for (const sim::LeakEntry& leak : report.leaks) {
    Json j;
    j["image"] = leak.image;
    j["allocations"] = leak.allocations;
    j["bytes"] = leak.bytes;
    leaks.push_back(std::move(j));
  }
  return leaks;
}

// Bad UTF-8 becomes U+FFFD instead of an exception.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Sends text to the stream piece by piece without owning the stream. Commas and line breaks
// between members are the caller's task; List places only those between its own elements.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::FILE* out) : out_(out) {}
  void Raw(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), out_); }
  // `"key": value`
  void Member(std::string_view key, const Json& value) {
    Raw(Dump(Json(key)));
    Raw(": ");
    Raw(Dump(value));
  }
  // `"key": [` and the elements one to a line, each after `indent`, then `]` on a line of its
  // own after `closingIndent` (all on one line when there are none).
  template <typename Range, typename ToJson>
  void List(std::string_view key, const Range& items, std::string_view indent, std::string_view closingIndent,
            ToJson&& toJson) {
    Raw(Dump(Json(key)));
    Raw(": [");
    bool first = true;
    for (const auto& item : items) {
      // The comma goes before each element but the first, so none is left after the last one.
      Raw(first ? "\n" : ",\n");
      first = false;
      Raw(indent);
      Raw(Dump(toJson(item)));
    }
    if (!first) {
      Raw("\n");
      Raw(closingIndent);
    }
    Raw("]");
  }

 private:
  std::FILE* out_;
};

}  // namespace

Json RecordJson(const sim::LogEntry& entry) {
  Json j;
  j["timeNs"] = entry.timeNs;
  j["category"] = entry.category;
  j["image"] = NameOrNull(entry.image);
  j["text"] = entry.text;
  // Starting from an object makes a record without fields print {} instead of null. Each value
  // keeps the JSON type of its variant alternative, and a repeated key keeps the later value.
  Json fields = Json::object();
  for (const sim::LogField& field : entry.fields)
    std::visit([&](const auto& value) { fields[field.key] = value; }, field.value);
  j["fields"] = std::move(fields);
  return j;
}

Json BootEndJson(const sim::BootReport& report) {
  Json j;
  j["kind"] = BootEndKind(report);
  j["timeNs"] = report.endTimeNs;
  j["description"] = sim::DescribeBootEnd(report);
  if (report.ended && report.ended->reason == sim::BootEnded::Reason::Reset) AddReset(j, *report.ended);
  // With value_or the crash keys are written even when the boot carries no crash report; the hang
  // below works the same way.
  if (report.end == sim::BootEnd::Crashed) AddCrash(j, report.crash.value_or(sim::CrashReport{}));
  if (report.end == sim::BootEnd::Hung) AddHang(j, report.hang.value_or(sim::HangReport{}));
  return j;
}

Json VariablesJson(const sim::VariableStore& variables) {
  Json list = Json::array();
  for (const auto& [key, value] : variables.All()) {
    Json j;
    j["guid"] = sim::GuidToString(key.guid);
    // A name that is not valid UTF-16 is kept whole as its UTF-16LE code units, as the state file does.
    if (std::optional<std::string> name = sim::Utf16ToUtf8(key.name)) {
      j["name"] = std::move(*name);
    } else {
      std::string hex;
      for (char16_t unit : key.name) {
        // The low byte comes first: a lone surrogate 0xD800 gives the bytes 00 and D8. An entry
        // has either "name" or "nameHex", never both.
        const UINT8 bytes[] = {static_cast<UINT8>(unit & 0xFF), static_cast<UINT8>(unit >> 8)};
        hex += sim::HexBytes(bytes, sim::HexCase::Upper);
      }
      j["nameHex"] = std::move(hex);
    }
    j["attributes"] = value.attributes;
    j["data"] = sim::HexBytes(value.data, sim::HexCase::Upper);
    list.push_back(std::move(j));
  }
  return list;
}

std::string_view RunOutcomeName(sim::RunOutcome outcome) {
  switch (outcome) {
    case sim::RunOutcome::Completed:
      return "completed";
    case sim::RunOutcome::PoweredOff:
      return "powered-off";
    case sim::RunOutcome::Halted:
      return "halted";
    case sim::RunOutcome::BootLimit:
      return "boot-limit";
    case sim::RunOutcome::Crashed:
      return "crashed";
    case sim::RunOutcome::Hung:
      return "hung";
  }
  return "unknown";
}

void WriteRunReportJson(std::FILE* out, const RunReport& report) {
  const sim::RunResult& result = report.result;
  const std::vector<sim::LogEntry>& entries = result.log.Entries();
  DocumentWriter w(out);
  w.Raw("{\n  ");
  w.Member("format", kRunReportFormat);
  w.Raw(",\n  ");
  w.Member("version", kRunReportVersion);
  w.Raw(",\n  ");
  w.Member("machine", report.machine);
  w.Raw(",\n  \"boots\": [");
  size_t next = 0;  // the records are in boot order
  for (size_t i = 0; i < result.bootReports.size(); ++i) {
    const sim::BootReport& boot = result.bootReports[i];
    // Each boot takes the run of records that starts where the previous one stopped. With records
    // of boots 0, 0 and 1, boot 0 takes positions 0 to 1 and boot 1 takes position 2. A boot
    // without records leaves `next` where it was and gets an empty list.
    const size_t first = next;
    while (next < entries.size() && entries[next].boot <= boot.index) ++next;
    w.Raw(i == 0 ? "\n    {" : ",\n    {");
    w.Member("index", boot.index);
    w.Raw(",\n     ");
    w.List("records", std::span(entries).subspan(first, next - first), "       ", "     ", RecordJson);
    w.Raw(",\n     ");
    w.Member("end", BootEndJson(boot));
    w.Raw(",\n     ");
    w.Member("leaks", LeaksJson(boot));
    w.Raw("}");
  }
  // With no boots the bracket closes on the same line, giving "boots": [].
  w.Raw(result.bootReports.empty() ? "],\n  " : "\n  ],\n  ");
  w.Member("outcome", RunOutcomeName(result.outcome));
  w.Raw(",\n  ");
  w.Member("exitStatus", report.exitStatus);
  w.Raw(",\n  ");
  w.Member("stateError", result.stateError ? Json(*result.stateError) : Json(nullptr));
  w.Raw(",\n  ");
  const Json variables = VariablesJson(result.state.variables);
  // The return type is spelled out as a reference so that the elements are not copied on their way
  // to Dump.
  w.List("variables", variables, "    ", "  ", [](const Json& j) -> const Json& { return j; });
  w.Raw(",\n  ");
  // The span is copied into a vector, which the JSON library turns into an array; with no warnings
  // it prints [].
  w.Member("warnings", Json(std::vector<std::string>(report.warnings.begin(), report.warnings.end())));
  w.Raw("\n}\n");
  std::fflush(out);
}

}  // namespace dxesim
