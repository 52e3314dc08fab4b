// The PCH's sideband fabric: the register space of each sideband port, reached by two front
// ends, the memory-mapped window (0xFD000000 | port << 16 | offset) and the messages of the
// sideband bridge. The fabric holds the GPIO communities of the machine's silicon and any plain
// registers the machine gives; a port with neither has no register space.
//
// Every write that reaches a port, through the window or as a message, is recorded in one
// ordered trace and logged, so that the exact sequence of what firmware did is visible. Reads
// are recorded by MachineHardware with every other access.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/hw/sideband_port_space.h"
#include "sim/machine/gpio_pad_spec.h"

namespace sim {

class BootLog;

// One message, as the bridge's registers carried it when it was started.
struct SidebandTransaction {
  UINT8 port = 0;
  UINT32 offset = 0;  // bits 0-15 from the address register, 16-31 from the high register
  UINT8 opcode = 0;
  UINT32 data = 0;  // the data register when the message started
  UINT16 routing = 0;
  bool operator==(const SidebandTransaction&) const = default;
};

struct SidebandEvent {
  enum class Kind : UINT8 { WindowWrite, Message };
  Kind kind = Kind::WindowWrite;
  UINT8 port = 0;
  UINT32 offset = 0;
  UINT32 value = 0;  // written through the window, or the message's data
  UINT8 opcode = 0;  // messages
  UINT16 routing = 0;
  // Messages: the completion status (0-3), or nothing for a message whose busy bit never clears.
  std::optional<UINT8> completion;
  // Writes that reached a port (window writes, write messages that completed with status 0):
  // what the register did with it and its value afterwards. Read messages: the value read.
  SidebandWriteResult result = SidebandWriteResult::NoRegister;
  UINT32 registerValue = 0;
  bool operator==(const SidebandEvent&) const = default;
};

class SidebandFabric {
 public:
  static constexpr UINTN kWindowBase = 0xFD000000;
  static constexpr UINTN kWindowSize = UINTN{256} << 16;  // 256 ports of 64 KiB
  static constexpr UINTN WindowAddress(UINT8 port, UINT16 offset) { return kWindowBase | UINTN{port} << 16 | offset; }

  // Records go to `log` (not owned; null for none).
  explicit SidebandFabric(BootLog* log = nullptr);
  SidebandFabric(const SidebandFabric&) = delete;
  SidebandFabric& operator=(const SidebandFabric&) = delete;

  // The GPIO communities of silicon of `series`, their pads set up as `pads` describe them.
  // Throws std::invalid_argument for a pad the silicon lacks or a pad given twice.
  void AddGpioCommunities(UINT8 series, std::span<const GpioPadSpec> pads);
  // A register of `port` as the machine sets it up, in a plain register space for a port that
  // has none. Throws std::invalid_argument as SidebandPortSpace::SetRegister does.
  void SetRegister(UINT8 port, UINT32 offset, UINT32 value);
  // The port's register space, or null.
  SidebandPortSpace* Port(UINT8 port) { return ports_[port].get(); }
  const SidebandPortSpace* Port(UINT8 port) const { return ports_[port].get(); }
  // A register's value now; nothing where the port has none.
  std::optional<UINT32> Register(UINT8 port, UINT32 offset) const;

  // The window front end. Each byte of an access comes from (or goes to) its own register, so
  // an access that spans two registers reaches both; bytes without a register read all ones
  // and writes to them are lost. Addresses outside the window are not the fabric's.
  UINT32 WindowRead(UINTN address, UINT8 width) const;
  void WindowWrite(UINTN address, UINT8 width, UINT32 value);

  // The message front end, for the bridge. Carries out a message that completes with `status`
  // (the bridge's own outcome) and returns the status it ends with: the one given, no response
  // (2) from a port without a register space or an offset past 64 KiB, or error (1) for an
  // opcode the fabric does not know. Only a message that ends with status 0 has an effect; a
  // read message then gives the register's value in `readData` (all ones without a register).
  UINT8 Deliver(const SidebandTransaction& message, UINT8 status, UINT32& readData);
  // Records a message whose busy bit never clears: it has no effect.
  void RecordStuck(const SidebandTransaction& message);

  std::span<const SidebandEvent> Trace() const { return trace_; }
  std::vector<SidebandEvent> Messages() const;
  void ClearTrace() { trace_.clear(); }

 private:
  void WriteRegister(UINT8 port, UINT32 offset, UINT32 byteMask, UINT32 value);

  BootLog* log_;
  std::array<std::unique_ptr<SidebandPortSpace>, 256> ports_;
  std::vector<SidebandEvent> trace_;
};

}  // namespace sim
