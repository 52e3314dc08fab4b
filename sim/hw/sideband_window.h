// The PCH sideband window: the 32-bit register at `offset` of sideband port `port` lies at
// 0xFD000000 | port << 16 | offset. The registers the machine lists read their value and keep
// what is written to them; every other address of the window reads all ones and ignores writes,
// as a port without that register answers. Bytes are taken one by one, so an access that spans
// two registers reads each of its bytes from its own register.
//
// A model of its own, mapped into the machine's hardware with MapMmio: further models of the
// window's ports (the GPIO communities) map their ports over it.
#pragma once
#include <map>
#include <optional>
#include <span>

#include "sim/machine/sideband_spec.h"

namespace sim {

class MachineHardware;

class SidebandWindow {
 public:
  static constexpr UINTN kBase = 0xFD000000;
  static constexpr UINTN kSize = UINTN{256} << 16;  // 256 ports of 64 KiB

  static constexpr UINTN Address(UINT8 port, UINT16 offset) { return kBase | UINTN{port} << 16 | offset; }

  // Maps the window into `hardware`, which must outlive it. Throws std::invalid_argument for an
  // offset that is not a multiple of 4 or a register given twice.
  SidebandWindow(std::span<const SidebandRegisterSpec> registers, MachineHardware& hardware);
  SidebandWindow(const SidebandWindow&) = delete;
  SidebandWindow& operator=(const SidebandWindow&) = delete;

  // A listed register's value now; nothing for an unlisted one.
  std::optional<UINT32> Register(UINT8 port, UINT16 offset) const;

 private:
  UINT32 Read(UINTN address, UINT8 width) const;
  void Write(UINTN address, UINT8 width, UINT32 value);

  std::map<UINT32, UINT32> registers_;  // port << 16 | offset -> value
};

}  // namespace sim
