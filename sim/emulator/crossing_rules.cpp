#include "sim/emulator/crossing_rules.h"

#include <cstring>

#include "sim/emulator/host_memory_map.h"
#include "sim/services/protocol_database.h"
#include "uefi/boot_services.h"
#include "uefi/protocols/board_hook.h"
#include "uefi/protocols/deferred_image_load.h"
#include "uefi/protocols/firmware_management.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/security2_arch.h"
#include "uefi/protocols/security_arch.h"
#include "uefi/system_table.h"

namespace sim {
namespace {

using Kind = NativeCallShape::Kind;

// Boot services by their slot in the table: offset, shape.
struct BootServiceRow {
  size_t offset;
  NativeCallShape shape;
};
constexpr BootServiceRow kBootServices[] = {
    {offsetof(EFI_BOOT_SERVICES, CreateEvent), {Kind::FunctionArgument, 2}},
    {offsetof(EFI_BOOT_SERVICES, CreateEventEx), {Kind::FunctionArgument, 2}},
    {offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface), {Kind::InstallOne, 0}},
    {offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface), {Kind::InstallOne, 0}},
    {offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces), {Kind::InstallMany, 0}},
    {offsetof(EFI_BOOT_SERVICES, UnloadImage), {Kind::UnloadImage, 0}},
};

// Members of installed protocols that take guest code: protocol, member offset, argument.
struct MemberRow {
  const EFI_GUID* protocol;
  size_t offset;
  size_t argument;
};
const MemberRow kMembers[] = {
    // SetImage's progress callback.
    {&EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, offsetof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, SetImage), 5},
    // A 64-bit token may hold a function's address for another part of the firmware to call.
    {&PCD_SERVICE_PROTOCOL_GUID, offsetof(PCD_SERVICE_PROTOCOL, Set64), 1},
};

// Protocols whose interfaces are function tables of a known size: protocol, members.
struct InterfaceRow {
  const EFI_GUID* protocol;
  size_t slots;
};
const InterfaceRow kInterfaces[] = {
    {&EFI_SECURITY_ARCH_PROTOCOL_GUID, sizeof(EFI_SECURITY_ARCH_PROTOCOL) / 8},
    {&EFI_SECURITY2_ARCH_PROTOCOL_GUID, sizeof(EFI_SECURITY2_ARCH_PROTOCOL) / 8},
    {&EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, sizeof(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL) / 8},
    {&BoardHookProtocolGuid, sizeof(BoardHookProtocol) / 8},
    {&EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) / 8},
};

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether the process can read the bytes: a guest's pointer may be anything.
bool Readable(UINT64 address, size_t bytes) {
  const std::optional<HostMapping> mapping = HostMemoryMap::Find(address);
  return mapping && mapping->readable && address + bytes <= mapping->end;
}

}  // namespace

NativeCallShape CrossingRules::ShapeOf(UINT64 target) {
  const EFI_BOOT_SERVICES* bs = boot_.systemTable != nullptr ? boot_.systemTable->BootServices : nullptr;
  if (bs != nullptr) {
    // Read from the table at each call: a driver may have replaced a service.
    for (const BootServiceRow& row : kBootServices) {
      UINT64 slot = 0;
      std::memcpy(&slot, reinterpret_cast<const UINT8*>(bs) + row.offset, sizeof slot);
      if (slot == target) return row.shape;
    }
  }
  if (auto it = members_.find(target); it != members_.end()) return it->second;
  const NativeCallShape shape = ProtocolMemberShape(target);
  members_.emplace(target, shape);
  return shape;
}

NativeCallShape CrossingRules::ProtocolMemberShape(UINT64 target) const {
  if (boot_.protocols == nullptr) return {};
  for (const MemberRow& row : kMembers) {
    for (EFI_HANDLE handle : boot_.protocols->HandlesWith(*row.protocol)) {
      const auto* interface = static_cast<const UINT8*>(boot_.protocols->Find(handle, *row.protocol));
      // Gone since the list was made, or an installed pointer that is no interface.
      if (interface == nullptr || !Readable(reinterpret_cast<UINT64>(interface) + row.offset, 8)) continue;
      UINT64 member = 0;
      std::memcpy(&member, interface + row.offset, sizeof member);
      if (member == target) return {Kind::FunctionArgument, row.argument};
    }
  }
  return {};
}

size_t CrossingRules::InterfaceSlots(UINT64 protocol) {
  if (protocol == 0 || !Readable(protocol, sizeof(EFI_GUID))) return kUnknownInterfaceSlots;
  EFI_GUID guid;
  std::memcpy(&guid, reinterpret_cast<const void*>(protocol), sizeof guid);
  for (const InterfaceRow& row : kInterfaces)
    if (SameGuid(*row.protocol, guid)) return row.slots;
  return kUnknownInterfaceSlots;
}

}  // namespace sim
