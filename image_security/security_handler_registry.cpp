/*
 * Keeps the security handlers in one growing array and runs those that match a request until one
 * fails. Measurement handlers form a tail behind the others, whatever the order of registration,
 * so an image refused by an earlier check never reaches them.
 */
#include "image_security/security_handler_registry.h"

#include "image_security/image_security_state.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "uefi/status.h"

EFI_STATUS AddSecurityHandler(SecurityHandler Handler, UINT32 OperationMask) {
  SecurityHandlerRegistry& registry = gImageSecurity.Registry;
  // A failed growth returns before any registry field changes, so the existing entries stay
  // registered.
  if (registry.Count == registry.Capacity) {
    const UINT32 capacity = registry.Capacity + kSecurityHandlerGrowth;
    void* grown = PoolRealloc(registry.Capacity * sizeof(SecurityHandlerEntry), capacity * sizeof(SecurityHandlerEntry),
                              registry.Entries);
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    registry.Entries = static_cast<SecurityHandlerEntry*>(grown);
    registry.Capacity = capacity;
  }
  UINT32 slot = registry.Count;
  if ((OperationMask & SecOpMeasureImage) != 0) {
    ++registry.TailCount;
  } else {
    // The measurement entries move up one place, making room ahead of them.
    slot = registry.Count - registry.TailCount;
    // With a check and a measurement registered, a second check gets slot 2 - 1 = 1: the
    // measurement moves to place 2 and the new check lands between them.
    if (registry.TailCount != 0) {
      MemCopy(&registry.Entries[slot + 1], &registry.Entries[slot], registry.TailCount * sizeof(SecurityHandlerEntry));
    }
  }
  registry.Entries[slot].OperationMask = OperationMask;
  registry.Entries[slot].Handler = Handler;
  ++registry.Count;
  return EFI_SUCCESS;
}

EFI_STATUS RunSecurityHandlers(UINT32 Operation, UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                               void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  if (File == nullptr && FileBuffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 requestClass = FileBuffer != nullptr ? SecOpBufferClass : SecOpPathClass;
  // Count and storage are read afresh on every turn: a handler may have registered another.
  for (UINT32 index = 0; index < gImageSecurity.Registry.Count; ++index) {
    // Taken as a copy, because a handler that registers another may make the array move during its
    // own call.
    const SecurityHandlerEntry entry = gImageSecurity.Registry.Entries[index];
    if ((entry.OperationMask & requestClass) == 0) continue;  // made for the other kind of request
    if ((entry.OperationMask & Operation) == 0) continue;     // not asked for
    if (EFI_STATUS s = entry.Handler(AuthenticationStatus, File, FileBuffer, FileSize, BootPolicy); EFI_ERROR(s)) {
      return s;
    }
  }
  // Also the answer when no handler matches the request.
  return EFI_SUCCESS;
}
