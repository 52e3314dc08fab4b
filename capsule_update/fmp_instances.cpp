// Finding the FMP instances that claim a payload, and removing those a capsule brought.
#include "capsule_update/fmp_instances.h"

#include "capsule_update/capsule_update_state.h"
#include "capsule_update/uefi_args.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/protocols/firmware_management.h"
#include "uefi/status.h"

namespace {

// Bytes of the first descriptor that hold ImageTypeId, and HardwareInstance.
constexpr UINTN kTypeIdEnd = __builtin_offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) + sizeof(EFI_GUID);
constexpr UINTN kHardwareInstanceEnd =
    __builtin_offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) + sizeof(UINT64);
constexpr UINT32 kHardwareInstanceDescriptorVersion = 3;

enum InstanceAnswer { InstanceMatches, InstanceDiffers, InstanceNoMemory };

EFI_FIRMWARE_MANAGEMENT_PROTOCOL* FmpOf(EFI_HANDLE Handle) {
  void* interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, GuidArg(EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID), &interface))) {
    return nullptr;
  }
  return static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL*>(interface);
}

// The first descriptor, read only within the Size bytes the instance reported: an instance is
// outside code (an embedded driver's), and one that reports too little for a field does not match.
bool DescriptorMatches(const EFI_FIRMWARE_IMAGE_DESCRIPTOR* Descriptor, UINTN Size, UINT32 DescriptorVersion,
                       const EFI_GUID& TypeId, UINT64 HardwareInstance) {
  if (Size < kTypeIdEnd || !GuidEquals(Descriptor->ImageTypeId, TypeId)) return false;
  if (HardwareInstance == 0) return true;
  return DescriptorVersion >= kHardwareInstanceDescriptorVersion && Size >= kHardwareInstanceEnd &&
         Descriptor->HardwareInstance == HardwareInstance;
}

void FreeVersionName(CHAR16** Name) {
  if (*Name != nullptr) (void)gBS->FreePool(*Name);
  *Name = nullptr;
}

// Asks the instance for its descriptors: the size first, then into a buffer of that size.
InstanceAnswer AskInstance(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp, const EFI_GUID& TypeId, UINT64 HardwareInstance) {
  UINTN size = 0;
  UINT32 descriptorVersion = 0;
  UINT8 descriptorCount = 0;
  UINTN descriptorSize = 0;
  UINT32 packageVersion = 0;
  CHAR16* packageVersionName = nullptr;
  EFI_STATUS status = Fmp->GetImageInfo(Fmp, &size, nullptr, &descriptorVersion, &descriptorCount, &descriptorSize,
                                        &packageVersion, &packageVersionName);
  FreeVersionName(&packageVersionName);
  if (status != EFI_BUFFER_TOO_SMALL) return InstanceDiffers;  // no descriptor buffer

  const UINTN allocated = size;
  auto* descriptors = static_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(PoolAlloc(allocated));
  if (descriptors == nullptr) return InstanceNoMemory;
  status = Fmp->GetImageInfo(Fmp, &size, descriptors, &descriptorVersion, &descriptorCount, &descriptorSize,
                             &packageVersion, &packageVersionName);
  const UINTN readable = size < allocated ? size : allocated;
  const bool matches =
      !EFI_ERROR(status) && DescriptorMatches(descriptors, readable, descriptorVersion, TypeId, HardwareInstance);
  (void)gBS->FreePool(descriptors);
  FreeVersionName(&packageVersionName);
  return matches ? InstanceMatches : InstanceDiffers;
}

bool InInitialSnapshot(EFI_HANDLE Handle) {
  for (UINTN i = 0; i < gCapsule.InitialFmpCount; ++i) {
    if (gCapsule.InitialFmpHandles[i] == Handle) return true;
  }
  return false;
}

}  // namespace

void LocateFmpHandles(EFI_HANDLE** Handles, UINTN* Count) {
  *Handles = nullptr;
  *Count = 0;
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, GuidArg(EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID), nullptr, &count,
                                        &handles))) {
    return;
  }
  *Handles = handles;
  *Count = handles != nullptr ? count : 0;
}

EFI_HANDLE FindFmpInstance(UINTN* Position, const EFI_GUID& TypeId, UINT64 HardwareInstance) {
  for (UINTN i = *Position; i < gCapsule.CurrentFmpCount; ++i) {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = FmpOf(gCapsule.CurrentFmpHandles[i]);
    if (fmp == nullptr) continue;  // the instance went away since the handles were listed
    InstanceAnswer answer = AskInstance(fmp, TypeId, HardwareInstance);
    if (answer == InstanceNoMemory) return nullptr;
    if (answer == InstanceMatches) {
      *Position = i + 1;
      return gCapsule.CurrentFmpHandles[i];
    }
  }
  return nullptr;
}

void RemoveTransientFmp() {
  for (UINTN i = 0; i < gCapsule.CurrentFmpCount; ++i) {
    EFI_HANDLE handle = gCapsule.CurrentFmpHandles[i];
    if (InInitialSnapshot(handle)) continue;  // present before the capsule: it stays
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = FmpOf(handle);
    if (fmp == nullptr) continue;
    // An instance that refuses to go stays installed; the reset follows anyway.
    (void)gBS->UninstallProtocolInterface(handle, GuidArg(EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID), fmp);
  }
  if (gCapsule.CurrentFmpHandles != nullptr) (void)gBS->FreePool(gCapsule.CurrentFmpHandles);
  gCapsule.CurrentFmpHandles = nullptr;
  gCapsule.CurrentFmpCount = 0;
}
