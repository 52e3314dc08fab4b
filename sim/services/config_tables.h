// The system table's configuration tables. The array the system table points at always holds
// the current entries; an array replaced by a larger one stays allocated until the ConfigTables
// is destroyed, so a pointer a driver read earlier never dangles.
#pragma once
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "uefi/status.h"
#include "uefi/system_table.h"

namespace sim {

class BootLog;
class EventSystem;

class ConfigTables {
 public:
  // After each change the event group whose GUID is the table's GUID is signalled through
  // `events` (when given).
  ConfigTables(EFI_SYSTEM_TABLE& systemTable, BootLog* log = nullptr, EventSystem* events = nullptr);
  ConfigTables(const ConfigTables&) = delete;
  ConfigTables& operator=(const ConfigTables&) = delete;

  // Adds, replaces in place (same GUID), or with a null table deletes (EFI_NOT_FOUND when absent).
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, void* table);
  void* Find(const EFI_GUID& guid) const;
  // Told of each table installed or replaced, after the change and its record; it must not throw.
  void SetTableObserver(std::function<void(const EFI_GUID&, const void*)> observer) { observer_ = std::move(observer); }
  std::span<const EFI_CONFIGURATION_TABLE> Entries() const { return {array_->data(), count_}; }

 private:
  void Publish();

  EFI_SYSTEM_TABLE& systemTable_;
  BootLog* log_;
  EventSystem* events_;
  std::function<void(const EFI_GUID&, const void*)> observer_;
  std::vector<std::unique_ptr<std::vector<EFI_CONFIGURATION_TABLE>>> arrays_;  // current one last
  std::vector<EFI_CONFIGURATION_TABLE>* array_ = nullptr;
  size_t count_ = 0;
};

}  // namespace sim
