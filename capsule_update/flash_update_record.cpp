// Capsule files kept for the flash-update agent, and the FlashUpdateImageName record.
#include "capsule_update/flash_update_record.h"

#include "capsule_update/capsule_update_state.h"
#include "capsule_update/device_path_walk.h"
#include "capsule_update/uefi_args.h"
#include "support/primitives/memory.h"
#include "support/primitives/string.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/capsule.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"

namespace {

// FlashUpdateRecord: the partition's hard-drive node, the file's path, the file's size.
constexpr UINTN kRecordPathOffset = 42;
// The path field ends at 42 + 256 * 2 = 554, so two bytes before the size stay zero. The 4-byte
// size then fills the record up to 560.
constexpr UINTN kRecordSizeOffset = 556;
constexpr UINTN kRecordSize = 560;
constexpr UINTN kMaxPathChars = 255;
constexpr CHAR16 kDirectoryPrefix[] = u"EFI/UpdateCapsule/";
// The subtraction drops the terminator and leaves 18 characters, so that the name is appended
// directly behind the slash.
constexpr UINTN kDirectoryPrefixChars = sizeof(kDirectoryPrefix) / sizeof(CHAR16) - 1;
// Non-volatile, so that the record outlasts the reset after which the agent looks for it.
constexpr UINT32 kRecordAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
static_assert(kRecordPathOffset + (kMaxPathChars + 1) * sizeof(CHAR16) <= kRecordSizeOffset);

bool IsDeferredKind(const EFI_GUID& Guid) {
  for (const EFI_GUID& deferred : DeferredFlashGuids) {
    if (GuidEquals(Guid, deferred)) return true;
  }
  return false;
}

// The first hard-drive node of the path, null when an end node (or a node too short to walk
// over) comes first.
const EFI_DEVICE_PATH_PROTOCOL* FirstHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Stops at an end node of any subtype, so only the first instance of a multi-instance path is
  // searched.
  for (const EFI_DEVICE_PATH_PROTOCOL* node = Path; node->Type != END_DEVICE_PATH_TYPE;
       node = NextDevicePathNode(node)) {
    const UINT16 length = DevicePathNodeLength(node);
    // A length of 0 would keep the walk on the same node forever.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
    // The record holds the node's 42 bytes, so a shorter one cannot name the partition.
    if (IsHardDriveNode(node)) return length >= HARDDRIVE_NODE_LENGTH ? node : nullptr;
  }
  return nullptr;
}

}  // namespace

EFI_STATUS DeferFlashImage(const void* Capsule, UINTN Size, const CHAR16* Name) {
  const EFI_GUID guid = static_cast<const EFI_CAPSULE_HEADER*>(Capsule)->CapsuleGuid;
  if (!IsDeferredKind(guid)) return EFI_NOT_FOUND;
  // Counts the terminator: "a.cap" takes 12 bytes, and the terminator goes to index 5. An empty
  // name takes 2 bytes and skips the copy.
  const UINTN bytes = (Str16Length(Name) + 1) * sizeof(CHAR16);
  auto* copy = static_cast<CHAR16*>(PoolAlloc(bytes));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  if (bytes > sizeof(CHAR16)) MemCopy(copy, Name, bytes - sizeof(CHAR16));
  copy[bytes / sizeof(CHAR16) - 1] = u'\0';
  // The old name is released only after the new copy is complete, so a failed allocation returns
  // with the earlier pending file intact.
  if (gCapsule.PendingFlashName != nullptr) (void)gBS->FreePool(gCapsule.PendingFlashName);
  gCapsule.PendingFlashName = copy;
  gCapsule.PendingFlashSize = static_cast<UINT32>(Size);
  return EFI_SUCCESS;
}

// Expects an earlier successful DeferFlashImage, which sets the pending name and size used here.
// Both stay set afterwards, whatever SetVariable returns.
EFI_STATUS WriteFlashUpdateRecord() {
  void* path = nullptr;
  if (EFI_STATUS s = gBS->HandleProtocol(gCapsule.CapsuleFsHandle, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &path);
      s != EFI_SUCCESS) {
    return s;
  }
  if (path == nullptr) return EFI_NOT_FOUND;
  const EFI_DEVICE_PATH_PROTOCOL* partition = FirstHardDriveNode(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path));
  if (partition == nullptr) return EFI_NOT_FOUND;
  const UINTN nameChars = Str16Length(gCapsule.PendingFlashName);
  // Allows names of up to 255 - 18 = 237 characters. This bound keeps the copies below inside the
  // path field with room for the terminator.
  if (kDirectoryPrefixChars + nameChars > kMaxPathChars) return EFI_BUFFER_TOO_SMALL;

  UINT8 record[kRecordSize];
  // Also clears the bytes behind a short path, which would otherwise carry stack contents into the
  // variable.
  MemZero(record, sizeof(record));
  // Copies exactly 42 bytes, even from a longer node; FirstHardDriveNode has ensured that the node
  // is no shorter.
  MemCopy(record, partition, HARDDRIVE_NODE_LENGTH);
  UINT8* text = record + kRecordPathOffset;
  MemCopy(text, kDirectoryPrefix, kDirectoryPrefixChars * sizeof(CHAR16));
  if (nameChars != 0)
    MemCopy(text + kDirectoryPrefixChars * sizeof(CHAR16), gCapsule.PendingFlashName, nameChars * sizeof(CHAR16));
  // The terminator is among the zeroed bytes.
  WriteUnaligned32(record + kRecordSizeOffset, gCapsule.PendingFlashSize);
  // The full 560 bytes are written whatever the name's length, and an existing record of this name
  // and GUID is replaced.
  return gRT->SetVariable(NameArg(u"FlashUpdateImageName"), GuidArg(FlashUpdateVendorGuid), kRecordAttributes,
                          sizeof(record), record);
}
