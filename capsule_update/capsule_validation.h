// The capsule layouts the driver accepts, checked before anything reads a size from them, and
// the rule a refused capsule breaks. The capsule processing decides with these checks, and so do
// the tools that tell a user whether the driver would accept a capsule.
#pragma once
#include "uefi/capsule.h"

// Every rule a capsule can break, in the order they are checked; CapsuleRuleNone for a capsule
// that breaks none.
enum CapsuleRule : UINT8 {
  CapsuleRuleNone,
  // The bytes that hold the capsule.
  CapsuleRuleShorterThanHeader,     // fewer bytes than a capsule header
  CapsuleRuleImageBeyondData,       // CapsuleImageSize claims more than the bytes that hold it
  CapsuleRuleImageSizeNotFileSize,  // a capsule file whose length is not its CapsuleImageSize
  // The capsule header, and one level of wrapping.
  CapsuleRuleHeaderSizeTooSmall,     // HeaderSize below the capsule header
  CapsuleRuleHeaderSizeBeyondImage,  // HeaderSize above CapsuleImageSize
  CapsuleRuleInnerBeyondWrapper,     // the wrapped capsule does not fit in its wrapper
  // The FMP capsule body.
  CapsuleRuleBodyTooSmall,              // no room for the FMP capsule header
  CapsuleRuleNoItems,                   // neither embedded drivers nor payloads
  CapsuleRuleOffsetListBeyondBody,      // the ItemOffsetList runs past the body
  CapsuleRuleLastItemBeyondBody,        // the last item starts at or past the body's end
  CapsuleRuleOffsetsNotRising,          // an item does not start behind the one before it
  CapsuleRuleItemInsideOffsetList,      // the first item starts inside the ItemOffsetList
  CapsuleRulePayloadShorterThanHeader,  // a payload item shorter than its image header
  CapsuleRulePayloadBeyondItem,         // a payload's image and vendor code run past its item
};
inline constexpr UINTN CapsuleRuleCount = 15;

// A short text naming the rule ("HeaderSize is above CapsuleImageSize"); null past the last.
const CHAR8* CapsuleRuleText(CapsuleRule Rule);

// A payload's image always starts here, whatever Version its image header gives; the header
// fields the driver reads end here too.
inline constexpr UINTN FMP_PAYLOAD_IMAGE_OFFSET = 40;

// A capsule in memory that the caller can read Available bytes of (a HOB's Length, the bytes of
// the backup file): the header fits and CapsuleImageSize does not claim more.
CapsuleRule CheckCapsuleInMemory(const void* Data, UINT64 Available);

// A capsule file of Length bytes: at least a header, and CapsuleImageSize equal to Length.
CapsuleRule CheckCapsuleFile(const void* Data, UINTN Length);

// Checks the header of a capsule whose CapsuleImageSize bytes are readable and removes one
// level of wrapping: *Inner is the wrapped capsule (checked the same way) or Capsule itself.
CapsuleRule UnwrapCapsule(const EFI_CAPSULE_HEADER* Capsule, const EFI_CAPSULE_HEADER** Inner);

bool IsFmpCapsule(const EFI_CAPSULE_HEADER* Capsule);
// Whether the capsule's GUID is one of WrapperCapsuleGuids.
bool IsWrapperCapsule(const EFI_CAPSULE_HEADER* Capsule);

// An FMP capsule's body as the checks found it.
struct FmpCapsuleLayout {
  const EFI_CAPSULE_HEADER* Capsule;  // the FMP capsule (inside its wrapper, when it had one)
  const UINT8* Body;                  // its EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER
  UINTN BodySize;                     // CapsuleImageSize - HeaderSize
  UINT16 EmbeddedDriverCount;
  UINT16 PayloadItemCount;
};

// One item: its bytes inside the capsule and their count.
struct FmpCapsuleItem {
  const UINT8* Bytes;
  UINTN Size;
};

// Checks the body of an FMP capsule whose header UnwrapCapsule accepted and fills *Layout.
CapsuleRule ValidateFmpCapsule(const EFI_CAPSULE_HEADER* Capsule, FmpCapsuleLayout* Layout);

// Item Index (drivers first, then payloads) of a validated capsule: it starts at the body plus
// its ItemOffsetList entry and ends where the next one starts, the last at the body's end.
FmpCapsuleItem FmpCapsuleItemAt(const FmpCapsuleLayout& Layout, UINTN Index);

// The payload header's UpdateHardwareInstance when its Version carries one (2 and above), else
// 0, which matches any hardware instance.
UINT64 PayloadHardwareInstance(const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER* Payload);
