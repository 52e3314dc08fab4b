// The starting state of one GPIO pad of the PCH's GPIO communities: who owns it, its locks and
// its first configuration word. Pads a machine does not list start owned by the host, unlocked,
// with configuration words of zero.
#pragma once
#include "uefi/base_types.h"

namespace sim {

struct GpioPadSpec {
  // The pad identifier firmware uses: chip in bits 24-27 (9 on series-2 silicon, 8 on any
  // other), group in bits 16-20, pad number in bits 0-8.
  UINT32 pad = 0;
  UINT8 owner = 0;  // ownership, 0-3; 0 is the host
  bool configLock = false;
  bool outputLock = false;
  UINT32 config = 0;  // the first configuration word; the output level is bit 0
  bool operator==(const GpioPadSpec&) const = default;
};

}  // namespace sim
