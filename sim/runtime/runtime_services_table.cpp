/*
 * Fills the UEFI runtime services table with functions that work on the active boot. The time and
 * variable services look up the boot's clock or variable store on each call and run inside
 * GuardService, and answer EFI_UNSUPPORTED when the boot has no such part. ResetSystem does not
 * return: it logs the reset and throws BootEnded. The remaining services only answer
 * EFI_UNSUPPORTED, so that a caller gets a status from them and not a jump through a null pointer.
 */
#include "sim/runtime/runtime_services_table.h"

#include <exception>
#include <string>

#include "sim/core/boot.h"
#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "sim/core/service_guard.h"
#include "sim/hw/virtual_clock.h"
#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_services.h"
#include "sim/services/crc32.h"
#include "sim/services/status_name.h"

namespace sim {
namespace {

// The clock keeps time to the second and drifts by at most 50 ppm (Accuracy counts in 1e-6 ppm).
constexpr EFI_TIME_CAPABILITIES kTimeCapabilities = {1, 50'000'000, FALSE};

std::string ResetTypeText(EFI_RESET_TYPE type) {
  switch (type) {
    case EfiResetCold: return "cold";
    case EfiResetWarm: return "warm";
    case EfiResetShutdown: return "shutdown";
    case EfiResetPlatformSpecific: return "platform-specific";
  }
  // Reached for a number outside the enumeration, which a caller can pass; the log then shows the
  // number.
  return "type " + std::to_string(static_cast<UINT32>(type));
}

// A variable service of the active boot, guarded: the simulator's C++ (allocation, a commit
// hook that throws) never unwinds into the caller's frames.
template <typename Call>
EFI_STATUS WithVariables(const char* service, Call call) {
  // The lookup runs inside the guard too, so an exception from it is held back like one from the
  // service.
  return GuardService(service, [&] {
    VariableServices* variables = ActiveBoot().variables;
    return variables == nullptr ? EFI_UNSUPPORTED : call(*variables);
  });
}

EFI_STATUS EFIAPI GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  return GuardService("GetTime", [&] {
    // A missing time is reported as a bad parameter even when the boot has no clock.
    if (time == nullptr) return EFI_INVALID_PARAMETER;
    VirtualClock* clock = ActiveBoot().clock;
    if (clock == nullptr) return EFI_UNSUPPORTED;
    *time = clock->Now();
    // The capabilities are optional: null means the caller does not want them.
    if (capabilities != nullptr) *capabilities = kTimeCapabilities;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI SetTime(EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointer(UINTN, void**) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data) {
  // The arguments go on unchecked and the status comes back as it is; VariableServices decides
  // what is valid. The same holds for the other variable services.
  return WithVariables("GetVariable",
                       [&](VariableServices& v) { return v.GetVariable(name, guid, attributes, dataSize, data); });
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  return WithVariables("GetNextVariableName",
                       [&](VariableServices& v) { return v.GetNextVariableName(nameSize, name, guid); });
}

EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN dataSize, void* data) {
  return WithVariables("SetVariable",
                       [&](VariableServices& v) { return v.SetVariable(name, guid, attributes, dataSize, data); });
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attributes, UINT64* maximumStorage, UINT64* remainingStorage,
                                    UINT64* maximumVariableSize) {
  return WithVariables("QueryVariableInfo", [&](VariableServices& v) {
    return v.QueryVariableInfo(attributes, maximumStorage, remainingStorage, maximumVariableSize);
  });
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32*) { return EFI_UNSUPPORTED; }

// The reset record; one that cannot be made (the host is out of memory) is dropped, since the
// reset must happen regardless.
void LogReset(BootLog& log, EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, const void* data) noexcept {
  try {
    // Building the text and adding it both allocate, hence the try around the whole record.
    std::string text = ResetTypeText(type) + " reset, status " + StatusName(status);
    // The reset data may start with a string describing the reset.
    if (data != nullptr && dataSize >= sizeof(CHAR16)) {
      // The length is counted in whole CHAR16 units within dataSize, so a string without a
      // terminator ends with the data: 7 bytes allow at most 3 characters. An empty string adds
      // nothing to the line.
      const auto* chars = static_cast<const CHAR16*>(data);
      size_t length = 0;
      while (length < dataSize / sizeof(CHAR16) && chars[length] != u'\0') ++length;
      if (length != 0) text += ", \"" + Utf16ToPrintable(std::u16string_view(chars, length)) + "\"";
    }
    log.Add(log_category::kReset, std::move(text));
  } catch (const std::exception&) {
  }
}

// Ends the boot: BootEnded unwinds through the caller's frames to the boot runner; no other
// exception does.
[[noreturn]] void EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, void* data) {
  // Logged before the throw, as nothing after it runs; a boot without a log ends the same way.
  Boot& boot = ActiveBoot();
  if (boot.log != nullptr) LogReset(*boot.log, type, status, dataSize, data);
  // Thrown outside GuardService, unlike the services above, because this exception has to reach
  // the boot runner. It carries the type and status of the reset.
  throw BootEnded{BootEnded::Reason::Reset, type, status};
}

EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

void FillRuntimeServices(EFI_RUNTIME_SERVICES& table) {
  // Clears the whole table first, so that a field not set below is zero and nothing of an earlier
  // content remains.
  table = EFI_RUNTIME_SERVICES{};
  table.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  table.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  // Must be set before the checksum, since a UEFI table's CRC32 covers HeaderSize bytes; this size
  // takes in all the function pointers.
  table.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  table.GetTime = GetTime;
  table.SetTime = SetTime;
  table.GetWakeupTime = GetWakeupTime;
  table.SetWakeupTime = SetWakeupTime;
  table.SetVirtualAddressMap = SetVirtualAddressMap;
  table.ConvertPointer = ConvertPointer;
  table.GetVariable = GetVariable;
  table.GetNextVariableName = GetNextVariableName;
  table.SetVariable = SetVariable;
  table.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  table.ResetSystem = ResetSystem;
  table.UpdateCapsule = UpdateCapsule;
  table.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  table.QueryVariableInfo = QueryVariableInfo;
  // Has to stay last: a slot changed after this no longer matches the CRC, so whoever replaces a
  // pointer in the table must compute it again.
  UpdateTableCrc(table.Hdr);
}

}  // namespace sim
