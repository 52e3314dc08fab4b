/*
 * Keeps a port's registers in an offset-keyed map: set-up creates the entries, and a firmware
 * write only changes an entry that exists, filtered by the mask WritableBits returns.
 */
#include "sim/hw/sideband_port_space.h"

#include <stdexcept>
#include <string>

#include "sim/runtime/hex_text.h"

namespace sim {

std::optional<UINT32> SidebandPortSpace::Register(UINT32 offset) const {
  auto it = registers_.find(offset);
  if (it == registers_.end()) return std::nullopt;
  return it->second;
}

void SidebandPortSpace::SetRegister(UINT32 offset, UINT32 value) {
  if (offset % 4 != 0 || offset >= kSpaceBytes)
    throw std::invalid_argument("sideband register " + HexText(port_, 2) + ":" + HexText(offset, 4) +
                                ": an offset is a multiple of 4 below 0x10000");
  registers_[offset] = value;
}

SidebandWriteResult SidebandPortSpace::Write(UINT32 offset, UINT32 value, SidebandPath path) {
  auto it = registers_.find(offset);
  if (it == registers_.end()) return SidebandWriteResult::NoRegister;
  const UINT32 writable = WritableBits(offset, path);
  // Held bits come from the old value, the others from the new: 0xF0 written with 0x0F under mask
  // 0x3 gives 0xF3.
  it->second = (it->second & ~writable) | (value & writable);
  if (writable == 0xFFFFFFFF) return SidebandWriteResult::Stored;
  return writable == 0 ? SidebandWriteResult::Refused : SidebandWriteResult::Masked;
}

}  // namespace sim
