// Capsule layout checks. Every size a capsule states is checked against the bytes that hold it
// before it is used, so that nothing reads past the capsule.
#include "capsule_update/capsule_validation.h"

#include "platform/unaligned.h"
#include "uefi/guids.h"

namespace {

// Both sizes are UINT64, so the sums and comparisons built on them run in 64 bits even though the
// capsule's own size fields are narrower.
constexpr UINT64 kCapsuleHeaderSize = sizeof(EFI_CAPSULE_HEADER);
constexpr UINT64 kFmpHeaderSize = sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER);

bool GuidIn(const EFI_GUID& Guid, const EFI_GUID* Table, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) {
    if (GuidEquals(Guid, Table[i])) return true;
  }
  return false;
}

// HeaderSize lies between the header's own size and CapsuleImageSize.
CapsuleRule CheckHeader(const EFI_CAPSULE_HEADER* Capsule) {
  // Equality passes both checks: a HeaderSize equal to CapsuleImageSize means an empty body, which
  // the later body checks refuse.
  if (Capsule->HeaderSize < kCapsuleHeaderSize) return CapsuleRuleHeaderSizeTooSmall;
  if (Capsule->HeaderSize > Capsule->CapsuleImageSize) return CapsuleRuleHeaderSizeBeyondImage;
  return CapsuleRuleNone;
}

UINT64 ItemOffset(const UINT8* Body, UINTN Index) {
  return ReadUnaligned64(Body + kFmpHeaderSize + sizeof(UINT64) * Index);
}

// The offset list lies in the body, the items rise strictly behind it and start before the
// body's end.
CapsuleRule CheckItemOffsets(const UINT8* Body, UINT64 BodySize, UINTN ItemCount) {
  // One driver and two payloads give 8 + 8 * 3 = 32, the first offset an item may have. Two 16-bit
  // counts cannot make this sum overflow.
  const UINT64 listEnd = kFmpHeaderSize + sizeof(UINT64) * ItemCount;
  // Has to come before any ItemOffset call, since those read the list without a bound of their
  // own.
  if (listEnd > BodySize) return CapsuleRuleOffsetListBeyondBody;
  // With the strict rise checked below, this bounds every offset, not just the last. ItemCount
  // must be at least 1, or the index wraps; ValidateFmpCapsule refuses 0 beforehand.
  if (ItemOffset(Body, ItemCount - 1) >= BodySize) return CapsuleRuleLastItemBeyondBody;
  // Walks from the last pair down and ends at i == 1, so the unsigned index never passes below 0.
  // A single item has no pair to compare.
  for (UINTN i = ItemCount - 1; i >= 1; --i) {
    if (ItemOffset(Body, i - 1) >= ItemOffset(Body, i)) return CapsuleRuleOffsetsNotRising;
  }
  if (ItemOffset(Body, 0) < listEnd) return CapsuleRuleItemInsideOffsetList;
  return CapsuleRuleNone;
}

// Each payload item holds its image header, and its image and vendor code lie inside it.
CapsuleRule CheckPayloads(const FmpCapsuleLayout& Layout) {
  for (UINTN k = 0; k < Layout.PayloadItemCount; ++k) {
    // Payload entries follow the driver entries in the offset list, so payload k is item
    // EmbeddedDriverCount + k.
    FmpCapsuleItem item = FmpCapsuleItemAt(Layout, Layout.EmbeddedDriverCount + k);
    if (item.Size < FMP_PAYLOAD_IMAGE_OFFSET) return CapsuleRulePayloadShorterThanHeader;
    const auto* payload = reinterpret_cast<const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER*>(item.Bytes);
    // Summed in 64 bits, because two large 32-bit sizes could wrap to a small end and pass. An
    // image of 1000 bytes with 24 of vendor code ends at 40 + 1000 + 24 = 1064; an item of 1064
    // bytes passes, one of 1063 fails, and spare bytes behind the end are allowed.
    const UINT64 end = FMP_PAYLOAD_IMAGE_OFFSET + UINT64{payload->UpdateImageSize} + payload->UpdateVendorCodeSize;
    if (end > item.Size) return CapsuleRulePayloadBeyondItem;
  }
  return CapsuleRuleNone;
}

}  // namespace

CapsuleRule CheckCapsuleInMemory(const void* Data, UINT64 Available) {
  if (Available < kCapsuleHeaderSize) return CapsuleRuleShorterThanHeader;
  // Reads CapsuleImageSize only once the header is known to fit. Available may be larger than the
  // capsule, unlike in CheckCapsuleFile, where any difference is refused.
  if (static_cast<const EFI_CAPSULE_HEADER*>(Data)->CapsuleImageSize > Available) return CapsuleRuleImageBeyondData;
  return CapsuleRuleNone;
}

CapsuleRule CheckCapsuleFile(const void* Data, UINTN Length) {
  if (Length < kCapsuleHeaderSize) return CapsuleRuleShorterThanHeader;
  if (static_cast<const EFI_CAPSULE_HEADER*>(Data)->CapsuleImageSize != Length) return CapsuleRuleImageSizeNotFileSize;
  return CapsuleRuleNone;
}

bool IsFmpCapsule(const EFI_CAPSULE_HEADER* Capsule) {
  const EFI_GUID guid = Capsule->CapsuleGuid;
  return GuidEquals(guid, EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID);
}

bool IsWrapperCapsule(const EFI_CAPSULE_HEADER* Capsule) {
  const EFI_GUID guid = Capsule->CapsuleGuid;
  return GuidIn(guid, WrapperCapsuleGuids, sizeof(WrapperCapsuleGuids) / sizeof(WrapperCapsuleGuids[0]));
}

// *Inner points to the outer capsule until the wrapped one has passed every check, so it is set on
// failure too and only the returned rule tells whether to go on.
CapsuleRule UnwrapCapsule(const EFI_CAPSULE_HEADER* Capsule, const EFI_CAPSULE_HEADER** Inner) {
  *Inner = Capsule;
  // Must precede the subtraction below, which would wrap if HeaderSize exceeded CapsuleImageSize.
  if (CapsuleRule rule = CheckHeader(Capsule); rule != CapsuleRuleNone) return rule;
  if (!IsWrapperCapsule(Capsule)) return CapsuleRuleNone;

  // The wrapped capsule's header and its whole image lie in the wrapper's body.
  const UINT64 room = UINT64{Capsule->CapsuleImageSize} - Capsule->HeaderSize;
  if (room < kCapsuleHeaderSize) return CapsuleRuleInnerBeyondWrapper;
  const auto* inner =
      reinterpret_cast<const EFI_CAPSULE_HEADER*>(reinterpret_cast<const UINT8*>(Capsule) + Capsule->HeaderSize);
  // A wrapper of 1000 bytes with a HeaderSize of 28 leaves room for 972, so an inner size of 972
  // passes and 973 does not.
  if (inner->CapsuleImageSize > room) return CapsuleRuleInnerBeyondWrapper;
  // The inner GUID is not examined, so a wrapper inside a wrapper is returned as it is.
  if (CapsuleRule rule = CheckHeader(inner); rule != CapsuleRuleNone) return rule;
  *Inner = inner;
  return CapsuleRuleNone;
}

// Does not look at the GUID, so the caller decides with IsFmpCapsule. *Layout is written only when
// every check passes.
CapsuleRule ValidateFmpCapsule(const EFI_CAPSULE_HEADER* Capsule, FmpCapsuleLayout* Layout) {
  FmpCapsuleLayout layout = {};
  layout.Capsule = Capsule;
  layout.Body = reinterpret_cast<const UINT8*>(Capsule) + Capsule->HeaderSize;
  layout.BodySize = Capsule->CapsuleImageSize - Capsule->HeaderSize;
  if (layout.BodySize < kFmpHeaderSize) return CapsuleRuleBodyTooSmall;

  const auto* header = reinterpret_cast<const EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER*>(layout.Body);
  layout.EmbeddedDriverCount = header->EmbeddedDriverCount;
  layout.PayloadItemCount = header->PayloadItemCount;
  const UINTN itemCount = UINTN{layout.EmbeddedDriverCount} + layout.PayloadItemCount;
  if (itemCount == 0) return CapsuleRuleNoItems;
  // Runs before CheckPayloads, which gets its items from FmpCapsuleItemAt and so needs offsets
  // already known to rise and stay inside the body.
  if (CapsuleRule rule = CheckItemOffsets(layout.Body, layout.BodySize, itemCount); rule != CapsuleRuleNone) {
    return rule;
  }
  if (CapsuleRule rule = CheckPayloads(layout); rule != CapsuleRuleNone) return rule;
  *Layout = layout;
  return CapsuleRuleNone;
}

FmpCapsuleItem FmpCapsuleItemAt(const FmpCapsuleLayout& Layout, UINTN Index) {
  const UINTN itemCount = UINTN{Layout.EmbeddedDriverCount} + Layout.PayloadItemCount;
  const UINT64 start = ItemOffset(Layout.Body, Index);
  // Index is not checked and must be below itemCount. Offsets 32, 100 and 500 in a body of 900
  // bytes give sizes 68, 400 and 400; the rising order keeps end - start above 0.
  const UINT64 end = Index + 1 < itemCount ? ItemOffset(Layout.Body, Index + 1) : Layout.BodySize;
  return {Layout.Body + start, static_cast<UINTN>(end - start)};
}

UINT64 PayloadHardwareInstance(const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER* Payload) {
  return Payload->Version >= 2 ? Payload->UpdateHardwareInstance : 0;
}
