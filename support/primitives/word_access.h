// A 64-bit word at any byte address. The primitives move words through buffers of any
// alignment; the declared alignment of 1 keeps such accesses defined behaviour.
#pragma once
#include "uefi/base_types.h"

using UnalignedWord = UINT64 __attribute__((aligned(1), may_alias));
using UnalignedWord32 = UINT32 __attribute__((aligned(1), may_alias));
