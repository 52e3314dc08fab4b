// Writing one payload of an FMP capsule to the instances that claim it, and reporting it.
#pragma once
#include "capsule_update/capsule_validation.h"

// Writes payload k (0 for the first) to every instance of CurrentFmpHandles that claims it, in
// handle order, each from a fresh copy of its item, with progress shown; then records its
// result, which is the last attempt's (EFI_NOT_FOUND when no instance claims it).
void ApplyPayload(const FmpCapsuleLayout& Layout, UINT16 PayloadIndex, const CHAR16* FileName);
