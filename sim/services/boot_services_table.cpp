/*
 * Fills a UEFI boot services table with free functions that images call through plain pointers.
 * Those signatures carry no context, so a call finds its state through the active boot. The
 * stateful services then pass BootService or MemoryService, which check how far boot services have
 * ended and run the body under GuardService. The body picks the pool, event system, protocol
 * database or configuration tables off the boot and forwards its arguments. ExitBootServices moves
 * the shared state from Running through Exiting to Ended, and so decides what the two wrappers
 * still let through. A few services, such as Stall and CopyMem, skip the wrappers and keep
 * answering afterwards.
 */
#include "sim/services/boot_services_table.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/core/service_guard.h"
#include "sim/hw/virtual_clock.h"
#include "sim/image/image_table.h"
#include "sim/services/config_tables.h"
#include "sim/services/crc32.h"
#include "sim/services/event_system.h"
#include "sim/services/log_record.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace sim {
namespace {

// One MiB, a multiple of the 4 KiB UEFI page, so the descriptors GetMemoryMapThunk counts up from
// here in whole pages start on page boundaries.
constexpr EFI_PHYSICAL_ADDRESS kMemoryMapBase = 0x100000;

// Looks the boot up afresh on each call, so a table filled once serves whichever boot is active
// when an image calls through it.
Boot& B() { return ActiveBoot(); }

// A boot service called when the boot services no longer take it: refused, and logged as misuse.
EFI_STATUS Refused(const char* service) {
  Boot& boot = B();
  AddRecord(boot.log, log_category::kMisuse, [&] {
    // The pool is also the source of image names here; a boot without one still gets its record,
    // only with a generic caller.
    const std::string caller = boot.pool != nullptr ? boot.pool->OwnerName(boot.currentImage) : "an image";
    return LogLine{std::string(service) + " by " + caller + " after ExitBootServices: EFI_UNSUPPORTED",
                   MakeFields(LogField{"service", std::string(service)})};
  });
  return EFI_UNSUPPORTED;
}

// The services once boot services have ended: none. Memory services end already while
// ExitBootServices notifies its group, since the memory map it was given must stay as it is.
template <typename Body>
EFI_STATUS BootService(const char* service, Body&& body) {
  // Exiting still passes: functions notified by ExitBootServices may go on using events, protocols
  // and configuration tables until the state becomes Ended.
  if (B().bootServices == BootServicesState::Ended) return Refused(service);
  return GuardService(service, std::forward<Body>(body));
}

// Takes the same kind of body as BootService but needs Running. A FreePool called from an
// exit-boot-services notification therefore ends in Refused, with its misuse record, before the
// pool is even looked at.
template <typename Body>
EFI_STATUS MemoryService(const char* service, Body&& body) {
  if (B().bootServices != BootServicesState::Running) return Refused(service);
  return GuardService(service, std::forward<Body>(body));
}

// Every body that can reach a host allocation (or a notification) runs inside GuardService, so
// no simulator exception unwinds into the caller's frames.

// Task priority.
EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL NewTpl) {
  // RaiseTPL has no status to return, so a boot without an event system, or a call that fails
  // inside the guard, reports TPL_APPLICATION as the previous level.
  EFI_TPL old = TPL_APPLICATION;
  (void)GuardService("RaiseTPL", [&] {
    if (EventSystem* events = B().events) old = events->RaiseTPL(NewTpl);
    return EFI_SUCCESS;
  });
  return old;
}

// Lowering the level can run queued notifications inside this call, since EventSystem::RestoreTPL
// dispatches them before it returns. Neither of the two priority services looks at the boot
// services state, so both still work after ExitBootServices.
void EFIAPI RestoreTplThunk(EFI_TPL OldTpl) {
  (void)GuardService("RestoreTPL", [&] {
    if (EventSystem* events = B().events) events->RestoreTPL(OldTpl);
    return EFI_SUCCESS;
  });
}

// Memory.
EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS* Memory) {
  return MemoryService("AllocatePages", [&] {
    Boot& boot = B();
    if (boot.pool == nullptr) return EFI_UNSUPPORTED;
    // While an event notification runs, currentImage is the image that created the event, so
    // memory requested there goes in under that image and not under the one whose call led to the
    // notification.
    return boot.pool->AllocatePages(Type, MemoryType, Pages, Memory, boot.currentImage);
  });
}

EFI_STATUS EFIAPI FreePagesThunk(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return MemoryService("FreePages", [&] {
    Pool* pool = B().pool;
    return pool == nullptr ? EFI_UNSUPPORTED : pool->FreePages(Memory, Pages);
  });
}

// The boot's allocations by memory type, one descriptor per type, laid out one after another
// from kMemoryMapBase: host memory is not the machine's, so the addresses only keep the map
// consistent. The key is the pool's, which every allocation and free changes.
EFI_STATUS EFIAPI GetMemoryMapThunk(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                    UINTN* DescriptorSize, UINT32* DescriptorVersion) {
  return MemoryService("GetMemoryMap", [&] {
    Pool* pool = B().pool;
    if (pool == nullptr) return EFI_UNSUPPORTED;
    // MemoryMap is left out of this check because a null map is acceptable while the caller only
    // asks for the size; it is tested once the size is known to suffice.
    if (MemoryMapSize == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr)
      return EFI_INVALID_PARAMETER;
    const std::vector<Pool::TypePages> types = pool->PagesByType();
    *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
    const UINTN needed = types.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
    // A first call with size 0 gets the needed size here. The key is not written on this path, so
    // only a call that also returns the map yields a key for ExitBootServices. Allocating the
    // buffer can itself add a memory type and so a descriptor, which is why a caller should ask
    // for some spare room or be ready to repeat.
    if (*MemoryMapSize < needed) {
      *MemoryMapSize = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (MemoryMap == nullptr) return EFI_INVALID_PARAMETER;
    EFI_PHYSICAL_ADDRESS next = kMemoryMapBase;
    for (size_t i = 0; i < types.size(); ++i) {
      // Only runtime code and data get EFI_MEMORY_RUNTIME, the mark of memory an operating system
      // must keep mapped for the runtime services; the other types are plain write-back memory.
      const bool runtime = types[i].type == EfiRuntimeServicesCode || types[i].type == EfiRuntimeServicesData;
      MemoryMap[i] = {types[i].type, next, 0, types[i].pages, EFI_MEMORY_WB | (runtime ? EFI_MEMORY_RUNTIME : 0)};
      // With 4 KiB pages, a first type of 3 pages covers 0x100000 to 0x102FFF and the second
      // descriptor starts at 0x103000, so the ranges neither overlap nor leave gaps.
      next += types[i].pages * kPageSize;
    }
    *MemoryMapSize = needed;
    *MapKey = pool->MapKey();
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer) {
  return MemoryService("AllocatePool", [&] {
    Boot& boot = B();
    if (boot.pool == nullptr) return EFI_UNSUPPORTED;
    return boot.pool->AllocatePool(PoolType, Size, Buffer, boot.currentImage);
  });
}

EFI_STATUS EFIAPI FreePoolThunk(void* Buffer) {
  return MemoryService("FreePool", [&] {
    Pool* pool = B().pool;
    return pool == nullptr ? EFI_UNSUPPORTED : pool->FreePool(Buffer);
  });
}

// Events.
EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   void* NotifyContext, EFI_EVENT* Event) {
  return BootService("CreateEvent", [&] {
    // As in the other forwarding services, only a missing component is dealt with here. The
    // arguments are judged by the component, so a null Event or a bad Type comes back as
    // EventSystem::CreateEventEx decides.
    EventSystem* events = B().events;
    return events == nullptr ? EFI_UNSUPPORTED
                             : events->CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
  });
}

// A null EventGroup makes this the same as CreateEvent, which EventSystem implements as
// CreateEventEx without a group.
EFI_STATUS EFIAPI CreateEventExThunk(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     const void* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event) {
  return BootService("CreateEventEx", [&] {
    EventSystem* events = B().events;
    return events == nullptr ? EFI_UNSUPPORTED
                             : events->CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
  });
}

EFI_STATUS EFIAPI SetTimerThunk(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return BootService("SetTimer", [&] {
    EventSystem* events = B().events;
    return events == nullptr ? EFI_UNSUPPORTED : events->SetTimer(Event, Type, TriggerTime);
  });
}

// Returns instead of blocking: when none of the events is signalled the caller gets
// EFI_UNSUPPORTED at once, where real firmware would keep waiting.
EFI_STATUS EFIAPI WaitForEventThunk(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index) {
  return BootService("WaitForEvent", [&] {
    EventSystem* events = B().events;
    return events == nullptr ? EFI_UNSUPPORTED : events->WaitForEvent(NumberOfEvents, Event, Index);
  });
}

// Notifications above the current task priority run before this returns, so the caller's own data
// may have been changed by them.
EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event) {
  return BootService("SignalEvent", [&] {
    EventSystem* events = B().events;
    return events == nullptr ? EFI_UNSUPPORTED : events->SignalEvent(Event);
  });
}

EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) {
  return BootService("CloseEvent", [&] {
    EventSystem* events = B().events;
    return events == nullptr ? EFI_UNSUPPORTED : events->CloseEvent(Event);
  });
}

// Success consumes the signal: a second check right after it gets EFI_NOT_READY unless something,
// the event's own wait notification included, signals it again.
EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT Event) {
  return BootService("CheckEvent", [&] {
    EventSystem* events = B().events;
    return events == nullptr ? EFI_UNSUPPORTED : events->CheckEvent(Event);
  });
}

// Protocols.
EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE* Handle, EFI_GUID* Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, void* Interface) {
  return BootService("InstallProtocolInterface", [&] {
    ProtocolDatabase* db = B().protocols;
    // Handle is a pointer to a handle because, by the UEFI rules, a null handle in it asks for a
    // new one, which is returned the same way.
    return db == nullptr ? EFI_UNSUPPORTED : db->InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  });
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE Handle, EFI_GUID* Protocol, void* OldInterface,
                                                  void* NewInterface) {
  return BootService("ReinstallProtocolInterface", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED
                         : db->ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
  });
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE Handle, EFI_GUID* Protocol, void* Interface) {
  return BootService("UninstallProtocolInterface", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED : db->UninstallProtocolInterface(Handle, Protocol, Interface);
  });
}

EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, EFI_GUID* Protocol, void** Interface) {
  return BootService("HandleProtocol", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED : db->HandleProtocol(Handle, Protocol, Interface);
  });
}

// The value returned through Registration is what an image later passes to LocateHandle as
// SearchKey, or to LocateProtocol, to find the newly installed interfaces.
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(EFI_GUID* Protocol, EFI_EVENT Event, void** Registration) {
  return BootService("RegisterProtocolNotify", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED : db->RegisterProtocolNotify(Protocol, Event, Registration);
  });
}

// BufferSize counts bytes, whereas NoHandles of LocateHandleBuffer counts handles; mixing them up
// is off by the size of a handle.
EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, void* SearchKey,
                                    UINTN* BufferSize, EFI_HANDLE* Buffer) {
  return BootService("LocateHandle", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED : db->LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
  });
}

// DevicePath is both input and output: UEFI has it moved on to the part of the path that the
// located device does not cover.
EFI_STATUS EFIAPI LocateDevicePathThunk(EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                        EFI_HANDLE* Device) {
  return BootService("LocateDevicePath", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED : db->LocateDevicePath(Protocol, DevicePath, Device);
  });
}

// ConfigTables signals the event group named by Guid before it returns, if it was given an event
// system, so notifications may run inside this call.
EFI_STATUS EFIAPI InstallConfigurationTableThunk(EFI_GUID* Guid, void* Table) {
  return BootService("InstallConfigurationTable", [&] {
    ConfigTables* tables = B().configTables;
    return tables == nullptr ? EFI_UNSUPPORTED : tables->InstallConfigurationTable(Guid, Table);
  });
}

// With the key of the current memory map: the exit-boot-services group is notified, and then the
// boot services end for the rest of the boot; the system table keeps only what outlives them.
EFI_STATUS EFIAPI ExitBootServicesThunk(EFI_HANDLE ImageHandle, UINTN MapKey) {
  return BootService("ExitBootServices", [&] {
    Boot& boot = B();
    // The pool supplies the key and the event system the notification; both are required before
    // anything changes.
    if (boot.pool == nullptr || boot.events == nullptr) return EFI_UNSUPPORTED;
    // A boot without an image table cannot tell image handles apart, so it accepts whatever handle
    // it is given.
    if (boot.images != nullptr && boot.images->Find(ImageHandle) == nullptr) return EFI_INVALID_PARAMETER;
    // A matching key shows that the caller's map is still current. An image that allocates after
    // GetMemoryMap fails here with the services still Running, so it can fetch a new map and try
    // again.
    if (MapKey != boot.pool->MapKey()) {
      AddRecord(boot.log, log_category::kBoot, [&] {
        return "ExitBootServices with map key " + std::to_string(MapKey) + ", not the current " +
               std::to_string(boot.pool->MapKey()) + ": EFI_INVALID_PARAMETER";
      });
      return EFI_INVALID_PARAMETER;
    }
    AddRecord(boot.log, log_category::kBoot, [&] { return std::string("ExitBootServices: boot services end"); });
    // Exiting has to be set before the group is signalled, or a notified function could still
    // change the memory map. Ended has to wait until the notifications are done, or those
    // functions would be refused the event and protocol services too.
    boot.bootServices = BootServicesState::Exiting;
    boot.events->SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
    boot.bootServices = BootServicesState::Ended;
    // The cleared fields lie within the system table that its CRC covers, so the CRC is renewed
    // after the last of them. Fields not named here, the configuration tables among them, stay as
    // they are.
    if (EFI_SYSTEM_TABLE* st = boot.systemTable) {
      st->ConsoleInHandle = st->ConsoleOutHandle = st->StandardErrorHandle = nullptr;
      st->ConIn = nullptr;
      st->ConOut = st->StdErr = nullptr;
      st->BootServices = nullptr;
      UpdateTableCrc(st->Hdr);
    }
    return EFI_SUCCESS;
  });
}

// Miscellaneous.
EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64* Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  Boot& boot = B();
  // Boot index 2 and low count 5 give 0x0000000200000005, so counts of a later boot compare
  // greater than those of an earlier one. The index is narrowed to 32 bits before it is widened
  // and shifted.
  if (boot.events == nullptr) return EFI_UNSUPPORTED;
  // High 32 bits: the boot; low 32 bits: counts within it.
  *Count = (static_cast<UINT64>(static_cast<UINT32>(boot.index)) << 32) | boot.events->NextMonotonicLow();
  return EFI_SUCCESS;
}

// Time passes on the virtual clock alone, without a wait on the host, and the boot services state
// is not consulted.
EFI_STATUS EFIAPI StallThunk(UINTN Microseconds) {
  VirtualClock* clock = B().clock;
  if (clock == nullptr) return EFI_UNSUPPORTED;
  clock->AdvanceMicroseconds(Microseconds);
  return EFI_SUCCESS;
}

// No watchdog fires in the simulator.
EFI_STATUS EFIAPI SetWatchdogTimerThunk(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16* WatchdogData) {
  return EFI_SUCCESS;
}

// Drivers here are not driver-model drivers: nothing binds to a controller.
EFI_STATUS EFIAPI ConnectControllerThunk(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive) {
  ProtocolDatabase* db = B().protocols;
  // A boot without a protocol database knows no handles, so it turns each one down like an unknown
  // handle.
  if (db == nullptr || !db->IsHandle(ControllerHandle)) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DisconnectControllerThunk(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                            EFI_HANDLE ChildHandle) {
  ProtocolDatabase* db = B().protocols;
  if (db == nullptr || !db->IsHandle(ControllerHandle)) return EFI_INVALID_PARAMETER;
  // A known handle gets EFI_UNSUPPORTED here but EFI_NOT_FOUND from ConnectController, where that
  // is UEFI's answer for a controller no driver connected to.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE Handle, EFI_GUID* Protocol, void** Interface, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return BootService("OpenProtocol", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED
                         : db->OpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
  });
}

EFI_STATUS EFIAPI CloseProtocolThunk(EFI_HANDLE Handle, EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle) {
  return BootService("CloseProtocol", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED : db->CloseProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
  });
}

EFI_STATUS EFIAPI OpenProtocolInformationThunk(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount) {
  return BootService("OpenProtocolInformation", [&] {
    Boot& boot = B();
    // The pool is handed on because UEFI returns these lists in pool memory that the caller
    // releases with FreePool. ProtocolsPerHandle and LocateHandleBuffer need it for the same
    // reason.
    if (boot.protocols == nullptr || boot.pool == nullptr) return EFI_UNSUPPORTED;
    return boot.protocols->OpenProtocolInformation(*boot.pool, Handle, Protocol, EntryBuffer, EntryCount);
  });
}

EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer, UINTN* ProtocolBufferCount) {
  return BootService("ProtocolsPerHandle", [&] {
    Boot& boot = B();
    if (boot.protocols == nullptr || boot.pool == nullptr) return EFI_UNSUPPORTED;
    return boot.protocols->ProtocolsPerHandle(*boot.pool, Handle, ProtocolBuffer, ProtocolBufferCount);
  });
}

EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, void* SearchKey,
                                          UINTN* NoHandles, EFI_HANDLE** Buffer) {
  return BootService("LocateHandleBuffer", [&] {
    Boot& boot = B();
    if (boot.protocols == nullptr || boot.pool == nullptr) return EFI_UNSUPPORTED;
    return boot.protocols->LocateHandleBuffer(*boot.pool, SearchType, Protocol, SearchKey, NoHandles, Buffer);
  });
}

EFI_STATUS EFIAPI LocateProtocolThunk(EFI_GUID* Protocol, void* Registration, void** Interface) {
  return BootService("LocateProtocol", [&] {
    ProtocolDatabase* db = B().protocols;
    return db == nullptr ? EFI_UNSUPPORTED : db->LocateProtocol(Protocol, Registration, Interface);
  });
}

// (GUID, interface) pairs up to the null GUID, at most kMaxInterfacePairs of them, read without
// allocating.
struct InterfacePairs {
  // Only the first `count` entries are filled; read them through Span(), which leaves out the
  // rest.
  std::array<ProtocolInterface, kMaxInterfacePairs> pairs;
  size_t count = 0;
  bool terminated = false;  // false: no null GUID within the bound
  std::span<const ProtocolInterface> Span() const { return {pairs.data(), count}; }
};

// Appends pairs to `out` until a null GUID. The loop runs once more than there is room for, so
// that a list of exactly kMaxInterfacePairs pairs still gets its terminator read and counts as
// terminated.
void ReadPairs(VA_LIST& args, InterfacePairs& out) {
  for (size_t n = 0; n <= kMaxInterfacePairs; ++n) {
    auto* guid = VA_ARG(args, EFI_GUID*);
    if (guid == nullptr) {
      out.terminated = true;
      return;
    }
    // The array is full and this GUID is one too many: stop before reading its interface or
    // writing past the end, and leave `terminated` false.
    if (n == kMaxInterfacePairs) return;
    void* interface = VA_ARG(args, void*);
    out.pairs[out.count++] = {guid, interface};
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE* Handle, ...) {
  // The arguments are read here because VA_START works only in the variadic function itself, not
  // in the lambda. The lambda then sees just the finished array, and VA_END has run before any
  // service code does.
  InterfacePairs read;
  VA_LIST args;
  VA_START(args, Handle);
  ReadPairs(args, read);
  VA_END(args);
  return BootService("InstallMultipleProtocolInterfaces", [&] {
    ProtocolDatabase* db = B().protocols;
    if (db == nullptr) return EFI_UNSUPPORTED;
    // An unterminated list is refused as a whole, before the database sees a pair; passing on the
    // pairs read so far would silently drop interfaces the caller asked for.
    if (!read.terminated) return EFI_INVALID_PARAMETER;
    return db->InstallMultipleProtocolInterfaces(Handle, read.Span());
  });
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE Handle, ...) {
  InterfacePairs read;
  VA_LIST args;
  VA_START(args, Handle);
  ReadPairs(args, read);
  VA_END(args);
  return BootService("UninstallMultipleProtocolInterfaces", [&] {
    ProtocolDatabase* db = B().protocols;
    if (db == nullptr) return EFI_UNSUPPORTED;
    // The same bound holds as for installing, so a list accepted there is not too long to be
    // uninstalled in one call.
    if (!read.terminated) return EFI_INVALID_PARAMETER;
    return db->UninstallMultipleProtocolInterfaces(Handle, read.Span());
  });
}

EFI_STATUS EFIAPI CalculateCrc32Thunk(void* Data, UINTN DataSize, UINT32* Crc32Out) {
  // An empty range is an error for this service, although Crc32 itself takes one and yields 0. No
  // boot state is used, so the result does not depend on the boot services state.
  if (Data == nullptr || DataSize == 0 || Crc32Out == nullptr) return EFI_INVALID_PARAMETER;
  *Crc32Out = Crc32({static_cast<const UINT8*>(Data), DataSize});
  return EFI_SUCCESS;
}

// Overlapping ranges copy as if through a temporary buffer.
void EFIAPI CopyMemThunk(void* Destination, void* Source, UINTN Length) {
  // There is no status to return, so a null pointer or zero length makes the call do nothing.
  if (Length == 0 || Destination == nullptr || Source == nullptr) return;
  std::memmove(Destination, Source, Length);
}

void EFIAPI SetMemThunk(void* Buffer, UINTN Size, UINT8 Value) {
  if (Size == 0 || Buffer == nullptr) return;
  std::memset(Buffer, Value, Size);
}

}  // namespace

// Clears the table first, so slots not assigned below are null and not left over from earlier
// contents. Whatever the table held before, image services included, is lost.
void FillBootServices(EFI_BOOT_SERVICES& table) {
  table = {};
  table.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  table.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  // UpdateTableCrc takes its range from this field, so it must be set before the CRC is computed;
  // with the full structure size the CRC covers the header and the slots.
  table.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);

  table.RaiseTPL = RaiseTplThunk;
  table.RestoreTPL = RestoreTplThunk;

  table.AllocatePages = AllocatePagesThunk;
  table.FreePages = FreePagesThunk;
  table.GetMemoryMap = GetMemoryMapThunk;
  table.AllocatePool = AllocatePoolThunk;
  table.FreePool = FreePoolThunk;

  table.CreateEvent = CreateEventThunk;
  table.SetTimer = SetTimerThunk;
  table.WaitForEvent = WaitForEventThunk;
  table.SignalEvent = SignalEventThunk;
  table.CloseEvent = CloseEventThunk;
  table.CheckEvent = CheckEventThunk;

  table.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  table.ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  table.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  table.HandleProtocol = HandleProtocolThunk;
  table.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  table.LocateHandle = LocateHandleThunk;
  table.LocateDevicePath = LocateDevicePathThunk;
  table.InstallConfigurationTable = InstallConfigurationTableThunk;

  // LoadImage, StartImage, Exit and UnloadImage belong to the image services.
  table.ExitBootServices = ExitBootServicesThunk;

  table.GetNextMonotonicCount = GetNextMonotonicCountThunk;
  table.Stall = StallThunk;
  table.SetWatchdogTimer = SetWatchdogTimerThunk;

  table.ConnectController = ConnectControllerThunk;
  table.DisconnectController = DisconnectControllerThunk;

  table.OpenProtocol = OpenProtocolThunk;
  table.CloseProtocol = CloseProtocolThunk;
  table.OpenProtocolInformation = OpenProtocolInformationThunk;

  table.ProtocolsPerHandle = ProtocolsPerHandleThunk;
  table.LocateHandleBuffer = LocateHandleBufferThunk;
  table.LocateProtocol = LocateProtocolThunk;
  table.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  table.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;

  table.CalculateCrc32 = CalculateCrc32Thunk;

  table.CopyMem = CopyMemThunk;
  table.SetMem = SetMemThunk;
  table.CreateEventEx = CreateEventExThunk;

  // This comes last because each pointer above is part of the checksum. Code that writes a slot
  // afterwards, such as one of the four left null, has to renew the CRC again.
  UpdateTableCrc(table.Hdr);
}

}  // namespace sim
