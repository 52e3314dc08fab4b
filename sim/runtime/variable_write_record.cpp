/*
 * Turns one variable write into one log entry, made of a readable line and matching typed fields.
 * The operation and the status decide which parts appear: failures show the status and no data,
 * while successful appends also show the resulting size.
 */
#include "sim/runtime/variable_write_record.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "sim/core/boot_log.h"
#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"
#include "sim/services/status_name.h"
#include "uefi/runtime_services.h"

namespace sim {
namespace {

// One attribute bit and its label. Table order is also the order of the labels in the output.
struct AttributeName {
  UINT32 bit;
  std::string_view name;
};

// Attribute bit, short name as firmware engineers write them; in bit order.
constexpr AttributeName kAttributeNames[] = {
    {EFI_VARIABLE_NON_VOLATILE, "NV"},
    {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
    {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
    {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
    {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
    {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
    {EFI_VARIABLE_APPEND_WRITE, "AP"},
    {EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, "EA"},
};
static_assert(std::size(kAttributeNames) == 8);

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string VariableAttributesText(UINT32 attributes) {
  if (attributes == 0) return "0";
  std::string out;
  // Collects the bits that no label covers, so none is dropped silently: 0x107 gives
  // "NV|BS|RT|0x100".
  UINT32 rest = attributes;
  for (const AttributeName& a : kAttributeNames) {
    if ((attributes & a.bit) == 0) continue;
    if (!out.empty()) out += '|';
    out += a.name;
    rest &= ~a.bit;
  }
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", rest);
    if (!out.empty()) out += '|';
    out += hex;
  }
  return out;
}

void LogVariableWrite(BootLog& log, const VariableWrite& write) {
  const bool failed = EFI_ERROR(write.status);
  // first() requires a count no larger than the span, hence the min: 3 bytes show 3, 2996 show 8.
  const std::span<const UINT8> shown = write.data.first(std::min(write.data.size(), kVariableRecordDataBytes));
  // The same digits in two forms: bytes 01 and AB become "01AB" for the field and "01 AB" for the
  // line.
  std::string hex, spaced;
  for (UINT8 b : shown) {
    if (!spaced.empty()) spaced += ' ';
    for (std::string* s : {&hex, &spaced}) {
      *s += kHex[b >> 4];
      *s += kHex[b & 15];
    }
  }

  std::string text = std::string(write.operation) + " " + Utf16ToPrintable(write.key.name) + " " +
                     GuidName(write.key.guid);
  const bool deletion = write.operation == "delete";
  // A successful delete needs only its name and GUID. A failed one keeps attributes and size,
  // since they may explain the refusal.
  if (!deletion || failed)
    text += " " + VariableAttributesText(write.attributes) + " size " + std::to_string(write.size);
  if (!failed && !shown.empty()) {
    text += ": " + spaced;
    if (write.data.size() > shown.size()) text += " ...";
  }
  if (!failed && write.operation == "append") text += " (now " + std::to_string(write.total) + " bytes)";
  if (failed) text += std::string(" failed: ") + StatusName(write.status);

  std::vector<LogField> fields;
  // Five fields are common; a successful append adds two more and a failure adds one, so the
  // vector does not grow.
  fields.reserve(8);
  fields.push_back({"operation", std::string(write.operation)});
  fields.push_back({"name", Utf16ToDisplay(write.key.name)});
  fields.push_back({"guid", GuidToString(write.key.guid)});
  fields.push_back({"attributes", UINT64{write.attributes}});
  fields.push_back({"size", write.size});
  // Present for every success, and empty when the write carried no data, as for a deletion.
  if (!failed) fields.push_back({"data", std::move(hex)});
  if (!failed && write.operation == "append") fields.push_back({"total", write.total});
  if (failed) fields.push_back({"status", std::string(StatusName(write.status))});
  log.Add(log_category::kVariable, std::move(text), std::move(fields));
}

}  // namespace sim
