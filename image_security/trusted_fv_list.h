// The firmware volumes the driver trusts, in the order they were judged trusted. An image is
// firmware when it is a file of one of them.
#pragma once
#include "uefi/base_types.h"

struct TrustedFvList {
  EFI_HANDLE* Handles;  // boot-services pool
  UINTN Count;
  UINTN Capacity;  // grows in steps of kTrustedFvGrowth
};

inline constexpr UINTN kTrustedFvGrowth = 10;

bool IsTrustedFvListed(EFI_HANDLE Handle);

// Appends Volume, growing the list by kTrustedFvGrowth when it is full; EFI_OUT_OF_RESOURCES,
// with the list unchanged, when it cannot grow.
EFI_STATUS TrustedFvListAppend(EFI_HANDLE Volume);
