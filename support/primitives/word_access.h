// A 64-bit (or 32-bit) word at any byte address. The primitives move words through buffers of
// any alignment; the declared alignment of 1 keeps such accesses defined behaviour.
#pragma once
#include "uefi/base_types.h"

typedef UINT64 UnalignedWord __attribute__((aligned(1), may_alias));
typedef UINT32 UnalignedWord32 __attribute__((aligned(1), may_alias));
