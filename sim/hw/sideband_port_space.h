// One port's register space on the PCH's sideband fabric: 32-bit registers at offsets that are
// multiples of 4 within the port's 64 KiB. A register the port has reads its value; the other
// offsets read all ones and ignore writes, as a port without that register answers. What a
// register keeps of a write is the port's rule (a GPIO community keeps its lock registers from
// the window), so every write says which way it came.
#pragma once
#include <map>
#include <optional>

#include "uefi/base_types.h"

namespace sim {

// How a write reaches a port: through the memory-mapped window, or as a message of the
// sideband bridge with its opcode.
struct SidebandPath {
  bool message = false;
  UINT8 opcode = 0;
  bool operator==(const SidebandPath&) const = default;
};

enum class SidebandWriteResult : UINT8 {
  Stored,      // the register took the value
  Masked,      // the register kept some of its bits (a lock holds them)
  Refused,     // the register kept its value: read-only, or locked, for this path
  NoRegister,  // the port has no register there
};

// A configuration word of a GPIO pad, for the records of what firmware wrote.
struct GpioPadWord {
  UINT32 pad;   // the pad identifier
  UINT32 word;  // 0-3; the output level is bit 0 of word 0
};

class SidebandPortSpace {
 public:
  static constexpr UINT32 kSpaceBytes = 0x10000;

  explicit SidebandPortSpace(UINT8 port) : port_(port) {}
  virtual ~SidebandPortSpace() = default;
  SidebandPortSpace(const SidebandPortSpace&) = delete;
  SidebandPortSpace& operator=(const SidebandPortSpace&) = delete;

  UINT8 Port() const { return port_; }
  // The register at `offset` (a multiple of 4), or nothing where the port has none.
  std::optional<UINT32> Register(UINT32 offset) const;
  // Gives the port a register at `offset`, or another value to one it has, as the machine is
  // set up: no rule applies. Throws std::invalid_argument for an offset that is not a multiple
  // of 4 or lies past the port's 64 KiB.
  void SetRegister(UINT32 offset, UINT32 value);
  // A write by firmware: the register keeps what the port's rule lets through.
  SidebandWriteResult Write(UINT32 offset, UINT32 value, SidebandPath path);
  // The pad word the register at `offset` holds, for a GPIO community.
  virtual std::optional<GpioPadWord> PadWordAt(UINT32 offset) const { return std::nullopt; }

 protected:
  // The bits of the register at `offset` that a write on `path` may change: plain registers
  // take the whole value.
  virtual UINT32 WritableBits(UINT32 offset, SidebandPath path) const { return 0xFFFFFFFF; }

 private:
  UINT8 port_;
  std::map<UINT32, UINT32> registers_;  // offset -> value
};

}  // namespace sim
