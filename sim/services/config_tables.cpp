/*
 * Keeps the configuration table array that the system table exposes, along with its entry count
 * and CRC. A change edits the current array or moves to one twice the size, then Publish makes it
 * visible. Only after that come the log record, the observer and the event group, so whoever is
 * told already finds the new state in the system table.
 */
#include "sim/services/config_tables.h"

#include <algorithm>

#include "sim/core/boot_log.h"
#include "sim/services/crc32.h"
#include "sim/services/event_system.h"
#include "sim/services/guid_names.h"
#include "sim/services/log_record.h"
#include "uefi/guids.h"

namespace sim {
namespace {
constexpr size_t kInitialCapacity = 32;
}

ConfigTables::ConfigTables(EFI_SYSTEM_TABLE& systemTable, BootLog* log, EventSystem* events)
    : systemTable_(systemTable), log_(log), events_(events) {
  arrays_.push_back(std::make_unique<std::vector<EFI_CONFIGURATION_TABLE>>(kInitialCapacity));
  array_ = arrays_.back().get();
  Publish();
}

// Must follow each change of array_ or count_. The CRC is renewed only for a signed header whose
// size lies between the bare header and the whole system table, since UpdateTableCrc reads as many
// bytes as the header claims.
void ConfigTables::Publish() {
  systemTable_.ConfigurationTable = array_->data();
  systemTable_.NumberOfTableEntries = count_;
  // The system table's CRC covers these two fields.
  if (systemTable_.Hdr.Signature == EFI_SYSTEM_TABLE_SIGNATURE && systemTable_.Hdr.HeaderSize >= sizeof(EFI_TABLE_HEADER) &&
      systemTable_.Hdr.HeaderSize <= sizeof(EFI_SYSTEM_TABLE))
    UpdateTableCrc(systemTable_.Hdr);
}

void* ConfigTables::Find(const EFI_GUID& guid) const {
  for (const auto& entry : Entries())
    if (GuidEquals(entry.VendorGuid, guid)) return entry.VendorTable;
  return nullptr;
}

EFI_STATUS ConfigTables::InstallConfigurationTable(const EFI_GUID* guid, void* table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  auto& entries = *array_;
  size_t index = 0;
  while (index < count_ && !GuidEquals(entries[index].VendorGuid, *guid)) ++index;
  const bool present = index < count_;
  const char* action = nullptr;
  if (table == nullptr) {
    if (!present) return EFI_NOT_FOUND;
    // In place: a reader holding the array sees the remaining entries shifted down.
    std::copy(entries.begin() + index + 1, entries.begin() + count_, entries.begin() + index);
    --count_;
    entries[count_] = {};
    action = "delete ";
  } else if (present) {
    entries[index].VendorTable = table;
    action = "replace ";
  } else {
    // The vectors are created at full size, so size() is the room and count_ the part in use. The
    // 33rd table finds 32 of 32 used and goes to index 32 of a new array of 64.
    if (count_ == entries.size()) {
      // A larger array; the old one stays allocated for readers that still hold it.
      auto larger = std::make_unique<std::vector<EFI_CONFIGURATION_TABLE>>(entries.size() * 2);
      std::copy(entries.begin(), entries.end(), larger->begin());
      arrays_.push_back(std::move(larger));
      array_ = arrays_.back().get();
    }
    (*array_)[count_++] = {*guid, table};
    action = "install ";
  }
  Publish();
  AddRecord(log_, log_category::kConfigTable, [&] { return action + GuidName(*guid); });
  if (observer_ && table != nullptr) observer_(*guid, table);
  if (events_ != nullptr) events_->SignalGroup(*guid, /*logEmpty=*/false);
  return EFI_SUCCESS;
}

}  // namespace sim
