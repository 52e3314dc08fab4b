/*
 * Loads the variables of a state directory and turns the capsule driver's result variables into
 * text or JSON. ShowReports fills the store, CollectReports picks the variables under the report
 * GUID, sorts them by index and hands each to DecodeReport, and ReportsText or ReportsJson prints
 * the list. A malformed variable is not an error: the fields decoded before the trouble stay set,
 * a problem text is added and the exit status is still 0. Optional members let both printers tell
 * a value that was not decoded from one that is zero or empty.
 */
#include "tools/dxesim/capsule_report.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/runtime/state_directory.h"
#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/guid_names.h"
#include "sim/services/status_name.h"
#include "tools/dxesim/exit_status.h"
#include "uefi/capsule.h"
#include "uefi/guids.h"

namespace dxesim {
namespace {

using Json = nlohmann::ordered_json;

// A report's variable name: "Capsule" and four upper-case hex digits.
constexpr std::u16string_view kReportPrefix = u"Capsule";
// 7 characters of prefix and 4 digits make 11, which is also the length of CapsuleLast; it is the
// digit check in ReportIndex, not the length, that rules such a name out, as L is no hex digit.
constexpr size_t kReportNameChars = kReportPrefix.size() + 4;
constexpr size_t kReportHeaderBytes = sizeof(EFI_CAPSULE_RESULT_VARIABLE_HEADER);
constexpr size_t kFmpRecordBytes = sizeof(EFI_CAPSULE_RESULT_VARIABLE_FMP);

// The state of any machine whose variable store is up to 16 times the default's is read; the
// bound keeps a state file of any size from being read whole.
sim::VariableLimits ReadLimits() {
  sim::VariableLimits limits;
  limits.nonVolatileStorageBytes *= 16;
  return limits;
}

// Builds the number digit by digit: Capsule001A gives 0, 0, 1 and then 1 * 16 + 10 = 26, while
// Capsule001a is refused for its lower-case digit. Four digits reach at most 65535, so the int
// cannot overflow, and the length test comes first so that substr has a valid start.
std::optional<int> ReportIndex(std::u16string_view name) {
  if (name.size() != kReportNameChars || !name.starts_with(kReportPrefix)) return std::nullopt;
  int index = 0;
  for (char16_t c : name.substr(kReportPrefix.size())) {
    if (c >= u'0' && c <= u'9')
      index = index * 16 + (c - u'0');
    else if (c >= u'A' && c <= u'F')
      index = index * 16 + (c - u'A' + 10);
    else
      return std::nullopt;
  }
  return index;
}

struct FmpRecord {
  UINT16 version = 0;
  UINT8 payloadIndex = 0;
  UINT8 imageIndex = 0;
  EFI_GUID typeId{};
  std::optional<std::u16string> fileName;  // none when it does not end inside the record
  std::optional<std::u16string> target;
};

// One report variable as far as it could be decoded. A set `problem` does not empty the other
// members: a variable shorter than the header has only its name, one for another capsule GUID has
// the header's three values as well, and one with a wrong total size has them all.
struct Report {
  std::u16string name;
  bool last = false;
  std::optional<EFI_GUID> capsuleGuid;
  std::optional<EFI_TIME> time;
  std::optional<EFI_STATUS> status;
  std::optional<FmpRecord> fmp;
  std::string problem;  // empty for a whole record
};

// There is no bounds check here: the callers compare sizes first. The offset need not suit T's
// alignment, hence memcpy.
template <typename T>
T Read(const std::vector<UINT8>& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A CHAR16 string from `offset` up to its terminator; none when no terminator lies inside.
std::optional<std::u16string> ReadString(const std::vector<UINT8>& bytes, size_t& offset) {
  std::u16string text;
  for (; offset + 2 <= bytes.size(); offset += 2) {
    const char16_t c = Read<char16_t>(bytes, offset);
    if (c == u'\0') {
      // The caller's offset moves past the terminator, so the next call begins at the string
      // behind this one. A string with one character at offset 60 and its terminator at 62 leaves
      // the offset at 64.
      offset += 2;
      return text;
    }
    text += c;
  }
  return std::nullopt;
}

// Reads within the variable's bytes whatever VariableTotalSize says, which is only compared.
Report DecodeReport(std::u16string name, const std::vector<UINT8>& bytes) {
  Report r;
  r.name = std::move(name);
  if (bytes.size() < kReportHeaderBytes) {
    r.problem = std::to_string(bytes.size()) + " bytes, shorter than the " + std::to_string(kReportHeaderBytes) +
                "-byte report header";
    return r;
  }
  using Header = EFI_CAPSULE_RESULT_VARIABLE_HEADER;
  const UINT32 total = Read<UINT32>(bytes, offsetof(Header, VariableTotalSize));
  r.capsuleGuid = Read<EFI_GUID>(bytes, offsetof(Header, CapsuleGuid));
  r.time = Read<EFI_TIME>(bytes, offsetof(Header, CapsuleProcessed));
  r.status = Read<EFI_STATUS>(bytes, offsetof(Header, CapsuleStatus));
  // The bytes behind the header are read as a payload record for an FMP capsule alone; for another
  // GUID they are left uninterpreted and the header's values are kept.
  if (!GuidEquals(*r.capsuleGuid, EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID)) {
    r.problem = "not the report of an FMP capsule payload";
    return r;
  }
  if (bytes.size() < kReportHeaderBytes + kFmpRecordBytes) {
    r.problem = std::to_string(bytes.size()) + " bytes, too short for the FMP payload record behind the header";
    return r;
  }
  using Record = EFI_CAPSULE_RESULT_VARIABLE_FMP;
  FmpRecord& fmp = r.fmp.emplace();
  fmp.version = Read<UINT16>(bytes, kReportHeaderBytes + offsetof(Record, Version));
  fmp.payloadIndex = Read<UINT8>(bytes, kReportHeaderBytes + offsetof(Record, PayloadIndex));
  fmp.imageIndex = Read<UINT8>(bytes, kReportHeaderBytes + offsetof(Record, UpdateImageIndex));
  fmp.typeId = Read<EFI_GUID>(bytes, kReportHeaderBytes + offsetof(Record, UpdateImageTypeId));
  // The two strings are found by their terminators: the first begins right behind the fixed record
  // and the second right behind the first one's end. The target is therefore read only when the
  // file name ended.
  size_t offset = kReportHeaderBytes + kFmpRecordBytes;
  fmp.fileName = ReadString(bytes, offset);
  if (fmp.fileName) fmp.target = ReadString(bytes, offset);
  // One problem is kept, and a string without an end goes before a wrong total size. When the file
  // name did not end, the target is empty as well, and testing the file name first names the
  // string that caused it.
  if (!fmp.fileName || !fmp.target) {
    r.problem = std::string(fmp.fileName ? "CapsuleTarget" : "CapsuleFileName") + " does not end inside the record";
  } else if (total != bytes.size()) {
    r.problem =
        "VariableTotalSize is " + std::to_string(total) + ", the variable " + std::to_string(bytes.size()) + " bytes";
  }
  return r;
}

// A counter's value as text (CHAR16 without a terminator); an odd last byte is left out.
std::u16string CounterText(const std::vector<UINT8>& bytes) {
  std::u16string text;
  for (size_t offset = 0; offset + 2 <= bytes.size(); offset += 2) text += Read<char16_t>(bytes, offset);
  return text;
}

struct CapsuleReports {
  std::optional<std::u16string> max, last;
  std::vector<Report> reports;  // by index
};

CapsuleReports CollectReports(const sim::VariableStore& store) {
  CapsuleReports all;
  // Decoding waits for the end of the loop, because a report's `last` mark depends on CapsuleLast,
  // which the iteration may reach after the report. Until then an index and a pointer to the
  // store's entry are enough.
  std::vector<std::pair<int, const sim::VariableMap::value_type*>> found;
  for (const auto& entry : store.All()) {
    if (!GuidEquals(entry.first.guid, EFI_CAPSULE_REPORT_GUID)) continue;
    const std::u16string& name = entry.first.name;
    if (name == u"CapsuleMax")
      all.max = CounterText(entry.second.data);
    else if (name == u"CapsuleLast")
      all.last = CounterText(entry.second.data);
    else if (std::optional<int> index = ReportIndex(name))
      found.emplace_back(*index, &entry);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [index, entry] : found) {
    Report report = DecodeReport(entry->first.name, entry->second.data);
    // CapsuleLast is compared as a full variable name, such as Capsule0003; when that variable is
    // absent, no report is marked.
    report.last = all.last && *all.last == report.name;
    all.reports.push_back(std::move(report));
  }
  return all;
}

std::string TimeText(const EFI_TIME& t, char separator) {
  // The fields are printed as stored, in range or not. A 16-bit year takes up to 5 digits and the
  // five 8-bit fields up to 3 each, so with 5 separators the longest text is 25 characters and
  // fits with its terminator.
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", t.Year, t.Month, t.Day, separator, t.Hour,
                t.Minute, t.Second);
  return text;
}

// Text from the variables is outside input: shown so that it cannot break a line or drive the
// terminal.
std::string Shown(const std::u16string& text) { return sim::Utf16ToPrintable(text); }

std::string ReportsText(const CapsuleReports& all, const std::string& dir) {
  std::string out;
  // CapsuleMax is volatile: the driver writes it at every boot, and no state keeps it.
  out += "CapsuleMax   " + (all.max ? Shown(*all.max) : std::string("(not kept: a volatile variable)")) + "\n";
  out += "CapsuleLast  " + (all.last ? Shown(*all.last) : std::string("(none)")) + "\n";
  if (all.reports.empty()) out += "no capsule reports in " + dir + "\n";
  for (const Report& r : all.reports) {
    out += Shown(r.name) + (r.last ? "  (last)" : "") + "\n";
    if (r.time) out += "  time            " + TimeText(*r.time, ' ') + "\n";
    if (r.status) out += "  status          " + sim::StatusName(*r.status) + "\n";
    // A report shows its payload record or, lacking one, the capsule's GUID. A variable too short
    // for the header has neither and shows its name and problem.
    if (r.fmp) {
      const FmpRecord& f = *r.fmp;
      out += "  payload index   " + std::to_string(f.payloadIndex) + "\n";
      out += "  image index     " + std::to_string(f.imageIndex) + "\n";
      out += "  type            " + sim::GuidToString(f.typeId) + "\n";
      if (f.fileName)
        out += "  file name       " + (f.fileName->empty() ? std::string("(none)") : Shown(*f.fileName)) + "\n";
      if (f.target) out += "  target          " + (f.target->empty() ? std::string("(none)") : Shown(*f.target)) + "\n";
    } else if (r.capsuleGuid) {
      out += "  capsule         " + sim::GuidToString(*r.capsuleGuid) + "\n";
    }
    if (!r.problem.empty()) out += "  problem         " + r.problem + "\n";
  }
  return out;
}

// Text that is not valid UTF-16 gets U+FFFD for each unpaired surrogate, so the document parses.
Json TextOrNull(const std::optional<std::u16string>& text) {
  return text ? Json(sim::Utf16ToDisplay(*text)) : Json(nullptr);
}

Json ReportsJson(const CapsuleReports& all) {
  Json j;
  j["capsule_max"] = TextOrNull(all.max);
  j["capsule_last"] = TextOrNull(all.last);
  j["reports"] = Json::array();
  // Each report gets the same keys, with null where the value was not decoded. An empty file name
  // or target stays an empty string here, where the text form prints (none).
  for (const Report& r : all.reports) {
    const FmpRecord* f = r.fmp ? &*r.fmp : nullptr;
    Json report;
    report["name"] = sim::Utf16ToDisplay(r.name);
    report["last"] = r.last;
    report["time"] = r.time ? Json(TimeText(*r.time, 'T')) : Json(nullptr);
    report["status"] = r.status ? Json(sim::StatusName(*r.status)) : Json(nullptr);
    report["payload_index"] = f ? Json(f->payloadIndex) : Json(nullptr);
    report["image_index"] = f ? Json(f->imageIndex) : Json(nullptr);
    report["type_id"] = f ? Json(sim::GuidToString(f->typeId)) : Json(nullptr);
    report["file_name"] = f ? TextOrNull(f->fileName) : Json(nullptr);
    report["target"] = f ? TextOrNull(f->target) : Json(nullptr);
    report["problem"] = r.problem.empty() ? Json(nullptr) : Json(r.problem);
    j["reports"].push_back(std::move(report));
  }
  return j;
}

struct ReportOptions {
  std::string stateDir;
  bool json = false;
};

int ShowReports(const ReportOptions& options) {
  sim::VariableStore store;
  try {
    const sim::StateDirectory state = sim::StateDirectory::OpenReadOnly(options.stateDir);
    (void)state.LoadVariables(store, ReadLimits());  // without variables.json there is no report
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dxesim capsule report: %s\n", e.what());
    return exit_status::kError;
  }
  const CapsuleReports all = CollectReports(store);
  // The replace handler makes dump put U+FFFD for bytes that are not UTF-8; the default handler
  // would throw, and this line lies outside the try block.
  const std::string text = options.json ? ReportsJson(all).dump(2, ' ', false, Json::error_handler_t::replace) + "\n"
                                        : ReportsText(all, options.stateDir);
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "dxesim capsule report: the output could not be written in full\n");
    return exit_status::kError;
  }
  // Also reached for a state without reports and for reports with a problem: the status tells
  // whether the reports could be shown, not what they say.
  return exit_status::kOk;
}

}  // namespace

void AddCapsuleReportCommand(CLI::App& capsule, int& exitCode) {
  CLI::App* report = capsule.add_subcommand("report", "Show the capsule reports kept in a state directory");
  auto options = std::make_shared<ReportOptions>();
  report->add_option("--state", options->stateDir, "The state directory of `dxesim run --state DIR`")
      ->required()
      ->type_name("DIR")
      ->check(CLI::Validator(
          [](std::string& text) { return text.empty() ? std::string("must not be empty") : std::string(); }, "",
          "NOT EMPTY"));
  report->add_flag("--json", options->json, "Print the reports as one JSON document");
  report->footer(
      "The directory is only read, without taking its lock, so a report can be made while a run holds it.\n"
      "Exit status: 0 shown; 1 the state directory is missing or cannot be read; 2 bad usage.");
  report->callback([options, &exitCode] { exitCode = ShowReports(*options); });
}

}  // namespace dxesim
