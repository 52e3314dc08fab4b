// CapsuleHandlerInterface: a platform handler for capsules of one kind, installed under the
// capsule's own CapsuleGuid.
#pragma once
#include "uefi/capsule.h"

struct CapsuleHandlerInterface;

// CapsuleSize is the capsule's CapsuleImageSize; the status is not relied on.
using CAPSULE_HANDLER_PROCESS = EFI_STATUS(EFIAPI*)(CapsuleHandlerInterface* This, EFI_CAPSULE_HEADER* Capsule,
                                                    UINTN CapsuleSize);

// Only the first member is called; its name is ours.
struct CapsuleHandlerInterface {
  CAPSULE_HANDLER_PROCESS ProcessCapsule;
};
static_assert(sizeof(CapsuleHandlerInterface) == 8);
