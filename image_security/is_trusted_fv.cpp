#include "image_security/firmware_range_table.h"
#include "image_security/guid_arg.h"
#include "image_security/path_nodes.h"
#include "image_security/trusted_firmware_volumes.h"
#include "image_security/trusted_fv_list.h"
#include "platform/unaligned.h"
#include "support/services/hob.h"
#include "support/services/service_globals.h"
#include "uefi/device_path_nodes.h"
#include "uefi/hob.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/firmware_volume_block.h"
#include "uefi/status.h"

namespace {

// The volumes being judged, innermost last.
struct VolumeChain {
  EFI_HANDLE Judging[kMaxVolumeChain];
  UINTN Depth;
};

enum class RangeVerdict { Signed, NotSigned, NoRecord };

// Offsets in the firmware-volume HOBs and the volume header.
constexpr UINTN kFvHobBaseAddress = 8;
constexpr UINTN kFvHobLength = 16;
constexpr UINTN kFv3HobExtractedFv = 28;
constexpr UINTN kFv3HobFvName = 32;
constexpr UINTN kFv2HobFvName = 24;
constexpr UINTN kFvHeaderFvLength = 32;

bool JudgeVolume(EFI_HANDLE Volume, VolumeChain* Chain);

const UINT8* RangeRecordOfNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // A node too short for the field it is looked up by has no record.
  if (NodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP) &&
      DevPathNodeLength(Node) >= sizeof(MEDIA_FW_VOL_DEVICE_PATH)) {
    return FindRangeRecordByName(reinterpret_cast<const EFI_GUID*>(DevPathNodeData(Node)));
  }
  if (NodeIs(Node, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP) &&
      DevPathNodeLength(Node) >= __builtin_offsetof(MEMMAP_DEVICE_PATH, EndingAddress)) {
    return FindRangeRecordByAddress(ReadUnaligned64(reinterpret_cast<const UINT8*>(Node) +
                                                    __builtin_offsetof(MEMMAP_DEVICE_PATH, StartingAddress)));
  }
  return nullptr;
}

// The first signed record along the path trusts the volume; a record without the mark on the
// last node walked distrusts it without asking its parent.
RangeVerdict JudgeByRangeTable(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINT8* record = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = Path; !NodeEndsInstance(node); node = DevPathNextNode(node)) {
    record = RangeRecordOfNode(node);
    if (record != nullptr && RangeRecordIsSigned(record)) return RangeVerdict::Signed;
  }
  return record != nullptr ? RangeVerdict::NotSigned : RangeVerdict::NoRecord;
}

// The installed volume that a HOB of HobType names as the one this volume (at Address, of
// Length bytes) was unpacked from. FV3 HOBs count only when they say the volume was extracted.
EFI_HANDLE UnpackedFrom(UINT16 HobType, UINT64 Address, UINT64 Length) {
  const UINTN nameOffset = HobType == EFI_HOB_TYPE_FV3 ? kFv3HobFvName : kFv2HobFvName;
  auto* hob = reinterpret_cast<const UINT8*>(HobListGet());
  if (hob == nullptr) return nullptr;
  for (;;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    // A HOB too short for its own header ends the list, as the end-of-list HOB does.
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    const bool candidate = header->HobType == HobType && header->HobLength >= nameOffset + sizeof(EFI_GUID) &&
                           ReadUnaligned64(hob + kFvHobBaseAddress) == Address &&
                           ReadUnaligned64(hob + kFvHobLength) == Length &&
                           (HobType != EFI_HOB_TYPE_FV3 || hob[kFv3HobExtractedFv] != 0);
    if (candidate) {
      if (EFI_HANDLE parent = FindFvByName(reinterpret_cast<const EFI_GUID*>(hob + nameOffset)); parent != nullptr) {
        return parent;
      }
    }
    hob += header->HobLength;
  }
}

// The steps after the range table: the parent through the block protocol, else through the
// HOBs describing the volume's memory.
bool JudgeByParent(EFI_HANDLE Volume, VolumeChain* Chain) {
  void* interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Volume, GuidArg(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID), &interface)) ||
      interface == nullptr) {
    return false;
  }
  auto* block = static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*>(interface);
  if (block->ParentHandle != nullptr) return JudgeVolume(block->ParentHandle, Chain);

  EFI_PHYSICAL_ADDRESS address = 0;
  if (EFI_ERROR(block->GetPhysicalAddress(block, &address))) return false;
  if (address == 0) return false;  // no volume header to read
  const UINT64 fvLength = ReadUnaligned64(reinterpret_cast<const UINT8*>(address) + kFvHeaderFvLength);
  EFI_HANDLE parent = UnpackedFrom(EFI_HOB_TYPE_FV3, address, fvLength);
  if (parent == nullptr) parent = UnpackedFrom(EFI_HOB_TYPE_FV2, address, fvLength);
  return parent != nullptr && JudgeVolume(parent, Chain);
}

bool JudgeVolumeSteps(EFI_HANDLE Volume, VolumeChain* Chain) {
  void* path = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Volume, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &path)) || path == nullptr) {
    return false;
  }
  switch (JudgeByRangeTable(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path))) {
    case RangeVerdict::Signed:
      return true;
    case RangeVerdict::NotSigned:
      return false;
    case RangeVerdict::NoRecord:
      break;
  }
  return JudgeByParent(Volume, Chain);
}

bool JudgeVolume(EFI_HANDLE Volume, VolumeChain* Chain) {
  if (IsTrustedFvListed(Volume)) return true;
  for (UINTN i = 0; i < Chain->Depth; ++i) {
    if (Chain->Judging[i] == Volume) return false;  // the chain came back to a volume being judged
  }
  if (Chain->Depth == kMaxVolumeChain) return false;
  Chain->Judging[Chain->Depth++] = Volume;
  const bool trusted = JudgeVolumeSteps(Volume, Chain);
  --Chain->Depth;
  return trusted;
}

}  // namespace

bool IsTrustedFv(EFI_HANDLE Volume) {
  VolumeChain chain;
  chain.Depth = 0;
  return JudgeVolume(Volume, &chain);
}
