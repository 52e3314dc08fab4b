/*
 * Turns newly published execution records into log entries. TableChanged filters for the right
 * table, finds how far its memory reaches, has the bytes parsed and passes each record not yet
 * shown to Describe. The count of records already logged persists between calls and is what keeps
 * a growing table from being logged again from the start.
 */
#include "sim/runtime/hex_text.h"
#include "sim/services/image_execution_table_log.h"

#include <exception>
#include <string>

#include "sim/core/boot_log.h"
#include "sim/outside/device_path_text.h"
#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"
#include "sim/services/image_execution_table.h"
#include "sim/services/log_record.h"
#include "sim/services/pool.h"
#include "uefi/guids.h"
#include "uefi/signature_list.h"

namespace sim {
namespace {

// Longer data (a certificate) is summed up by its size in the text; the field holds it all.
constexpr size_t kDataShownInText = 64;

std::string SignatureTypeName(const EFI_GUID& type) {
  struct Row {
    const EFI_GUID* guid;
    const char* name;
  };
  static constexpr Row kTypes[] = {{&EFI_CERT_SHA1_GUID, "EFI_CERT_SHA1_GUID"},
                                   {&EFI_CERT_SHA256_GUID, "EFI_CERT_SHA256_GUID"},
                                   {&EFI_CERT_SHA384_GUID, "EFI_CERT_SHA384_GUID"},
                                   {&EFI_CERT_SHA512_GUID, "EFI_CERT_SHA512_GUID"},
                                   {&EFI_CERT_X509_GUID, "EFI_CERT_X509_GUID"}};
  for (const Row& row : kTypes)
    if (GuidEquals(*row.guid, type)) return row.name;
  // An unlisted type still gets a readable form, its registry text.
  return GuidToString(type);
}

// Builds the sentence and the typed fields side by side. Numbering starts at 1 for readers, so
// index 0 becomes "record 1". A record with an empty name is identified by its device path
// instead.
LogLine Describe(size_t index, const ImageExecutionRecord& record) {
  std::string text = "record " + std::to_string(index + 1) + ": " + ImageExecutionActionName(record.action) + " for " +
                     (record.name.empty() ? DevicePathText(record.devicePath).value_or("an unreadable path")
                                          : Utf16ToPrintable(record.name));
  std::vector<LogField> fields = MakeFields(
      LogField{"index", UINT64{index + 1}}, LogField{"action", UINT64{record.action}},
      LogField{"actionName", ImageExecutionActionName(record.action)}, LogField{"name", Utf16ToDisplay(record.name)},
      LogField{"path", DevicePathText(record.devicePath).value_or("")});
  if (record.signatureType) {
    text += ", " + SignatureTypeName(*record.signatureType) + " ";
    // A 32-byte hash is written out in hex, while a certificate of 1000 bytes reads "of 1000
    // bytes".
    text += record.signatureData.size() <= kDataShownInText
                ? HexBytes(record.signatureData)
                : "of " + std::to_string(record.signatureData.size()) + " bytes";
    fields.push_back(LogField{"signatureType", GuidToString(*record.signatureType)});
    fields.push_back(LogField{"signatureData", HexBytes(record.signatureData)});
  } else {
    text += ", no signature";
  }
  return {std::move(text), std::move(fields)};
}

}  // namespace

void ImageExecutionTableLog::TableChanged(const EFI_GUID& guid, const void* table) {
  if (!GuidEquals(guid, EFI_IMAGE_SECURITY_DATABASE_GUID) || table == nullptr) return;
  const Allocation* block = pool_.FindContaining(table);
  if (block == nullptr) return;  // not the boot's memory: its bounds are unknown
  const auto* begin = static_cast<const UINT8*>(table);
  // This is the end of the pool block, which may lie beyond the table's last record; the parser
  // relies on the table's own count and sizes to stop earlier.
  const auto* end = static_cast<const UINT8*>(block->address) + block->size;
  // The table is published already: a record that cannot be made is dropped, never thrown.
  try {
    const std::vector<ImageExecutionRecord> records = ReadImageExecutionTable({begin, end});
    // Fewer records than were logged cannot be growth: after 5 logged, a table of 2 starts again
    // from its first.
    if (records.size() < logged_) logged_ = 0;  // another table took its place
    // The member itself is the loop index, so progress survives the call: with 3 logged and 5
    // present, records 4 and 5 are added. AddRecord runs the lambda before returning, so it sees
    // the index before the increment. A record AddRecord drops for lack of memory is still counted
    // and not tried again.
    for (; logged_ < records.size(); ++logged_)
      AddRecord(&log_, log_category::kExecutionTable, [&] { return Describe(logged_, records[logged_]); });
  } catch (const std::exception&) {
  }
}

}  // namespace sim
