// Declares an image's entry point. In the host build it is the one symbol an image exports
// (everything else is hidden); in the target build the linker names it as the PE entry.
#pragma once
#include "uefi/system_table.h"

#if defined(_WIN32)
#define DXE_ENTRY_POINT extern "C"
#else
#define DXE_ENTRY_POINT extern "C" __attribute__((visibility("default")))
#endif
