/*
 * Routes register accesses to one register space per port and keeps the history of writes.
 * WindowWrite and Deliver both end in the Write of the port's space, which can tell them apart by
 * the SidebandPath it is given; the register is then read back, since the space may have kept old
 * bits. Events go into trace_ before the log record is made. AddGpioCommunities has to run before
 * SetRegister puts a plain space on a GPIO port, because it leaves an occupied port alone and then
 * treats that port's space as a GpioCommunity.
 */
#include "sim/hw/sideband_fabric.h"

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/hw/gpio_community.h"
#include "sim/hw/gpio_group_layout.h"
#include "sim/runtime/hex_text.h"
#include "sim/machine/sideband_bridge_spec.h"
#include "sim/services/log_record.h"

namespace sim {
namespace {

enum class Direction : UINT8 { Read, Write };

// opcode, direction, name
struct OpcodeRow {
  UINT8 opcode;
  Direction direction;
  std::string_view name;
};
// The read opcodes differ only in name here: Deliver answers all three from the port's register. A
// write's opcode is passed on to the port space, which can therefore tell a GPIO lock write from a
// private write.
constexpr OpcodeRow kOpcodes[] = {
    {0x00, Direction::Read, "memory read"},        {0x01, Direction::Write, "memory write"},
    {0x04, Direction::Read, "configuration read"}, {0x05, Direction::Write, "configuration write"},
    {0x06, Direction::Read, "private read"},       {0x07, Direction::Write, "private write"},
    {0x13, Direction::Write, "GPIO lock write"},
};

// Null for an opcode outside the table; Deliver turns that into an error completion and logs the
// message without a name.
const OpcodeRow* FindOpcode(UINT8 opcode) {
  for (const OpcodeRow& row : kOpcodes)
    if (row.opcode == opcode) return &row;
  return nullptr;
}

// By completion status 0-3.
constexpr std::string_view kCompletionNames[] = {"success", "error", "no response", "error"};

std::string_view ResultName(SidebandWriteResult result) {
  switch (result) {
    case SidebandWriteResult::Stored:
      return "stored";
    case SidebandWriteResult::Masked:
      return "masked";
    case SidebandWriteResult::Refused:
      return "refused";
    case SidebandWriteResult::NoRegister:
      return "no-register";
  }
  return "unknown";
}

// What the text says after the write when the register did not simply take it.
std::string ResultSuffix(SidebandWriteResult result, UINT32 registerValue) {
  switch (result) {
    case SidebandWriteResult::Stored:
      return "";
    case SidebandWriteResult::Masked:
      return ", partly held by a lock: the register keeps " + HexText(registerValue, 8);
    case SidebandWriteResult::Refused:
      return ", refused: the register keeps " + HexText(registerValue, 8);
    case SidebandWriteResult::NoRegister:
      return ", lost: no register there";
  }
  return "";
}

// Leaves completion empty and the result at NoRegister. Deliver fills them in; RecordStuck does
// not, and the empty completion is what marks a stuck message in the trace.
SidebandEvent MessageEvent(const SidebandTransaction& m) {
  return {.kind = SidebandEvent::Kind::Message,
          .port = m.port,
          .offset = m.offset,
          .value = m.data,
          .opcode = m.opcode,
          .routing = m.routing};
}

std::string Where(UINT8 port, UINT32 offset) { return "port " + HexText(port, 2) + " offset " + HexText(offset, 4); }

}  // namespace

SidebandFabric::SidebandFabric(BootLog* log) : log_(log) {}

void SidebandFabric::AddGpioCommunities(UINT8 series, std::span<const GpioPadSpec> pads) {
  for (const GpioGroupLayout& group : GpioGroupLayouts(series)) {
    if (ports_[group.port] != nullptr) continue;  // the community of an earlier group
    ports_[group.port] = std::make_unique<GpioCommunity>(group.port, series);
  }
  std::set<UINT32> seen;
  for (const GpioPadSpec& pad : pads) {
    // A throw from this loop leaves the communities and the pads already handled in place.
    const std::optional<GpioPadLocation> location = LocateGpioPad(series, pad.pad);
    if (!location) throw std::invalid_argument("GPIO " + GpioPadProblem(series, pad.pad));
    // Two descriptions count as the same pad when they differ only in bits outside the mask:
    // 0x09020003 and 0x19020003 both reduce to 0x09020003.
    if (!seen.insert(pad.pad & 0x0F1F01FF).second)
      throw std::invalid_argument("GPIO pad " + HexText(pad.pad, 8) + " is described twice");
    if (pad.owner > 3) throw std::invalid_argument("GPIO pad " + HexText(pad.pad, 8) + ": an owner is 0 to 3");
    static_cast<GpioCommunity&>(*ports_[location->layout->port]).SetUpPad(*location, pad);
  }
}

void SidebandFabric::SetRegister(UINT8 port, UINT32 offset, UINT32 value) {
  // A port that already has a space, a GPIO community included, keeps it and is handed the
  // register.
  if (ports_[port] == nullptr) ports_[port] = std::make_unique<SidebandPortSpace>(port);
  ports_[port]->SetRegister(offset, value);
}

std::optional<UINT32> SidebandFabric::Register(UINT8 port, UINT32 offset) const {
  return ports_[port] == nullptr ? std::nullopt : ports_[port]->Register(offset);
}

UINT32 SidebandFabric::WindowRead(UINTN address, UINT8 width) const {
  UINT32 value = 0;
  for (UINT8 i = 0; i < width; ++i) {
    // An address below the window wraps round to a huge unsigned value, so the one size check
    // rejects both sides.
    const UINTN at = address + i - kWindowBase;
    UINT32 byte = 0xFF;
    if (at < kWindowSize) {
      // Address 0xFD6A0402 gives at = 0x6A0402: port 0x6A, register 0x0400, byte 2. A 32-bit read
      // there takes the upper half of 0x0400 and the lower half of 0x0404.
      if (std::optional<UINT32> r = Register(static_cast<UINT8>(at >> 16), static_cast<UINT32>(at & 0xFFFC)))
        byte = (*r >> (8 * (at & 3))) & 0xFF;
    }
    value |= byte << (8 * i);
  }
  return value;
}

void SidebandFabric::WindowWrite(UINTN address, UINT8 width, UINT32 value) {
  // The bytes of one register form one write, so a lock rule sees the whole word.
  UINT8 i = 0;
  while (i < width) {
    const UINTN at = address + i - kWindowBase;
    if (at >= kWindowSize) break;  // past the window's end
    const UINTN registerStart = at & ~UINTN{3};
    UINT32 mask = 0, bytes = 0;
    // Gathers the bytes that fall into one register and moves them to their place in its word.
    // Writing 0x11223344 at 0xFD6A0402 gives register 0x0400 the bytes 0x33440000 under mask
    // 0xFFFF0000, then 0x0404 the bytes 0x00001122 under mask 0x0000FFFF. The first byte always
    // matches, so each round of the outer loop advances i.
    for (; i < width && ((address + i - kWindowBase) & ~UINTN{3}) == registerStart; ++i) {
      const unsigned shift = 8 * ((address + i - kWindowBase) & 3);
      mask |= UINT32{0xFF} << shift;
      bytes |= ((value >> (8 * i)) & 0xFF) << shift;
    }
    WriteRegister(static_cast<UINT8>(registerStart >> 16), static_cast<UINT32>(registerStart & 0xFFFF), mask, bytes);
  }
}

void SidebandFabric::WriteRegister(UINT8 port, UINT32 offset, UINT32 byteMask, UINT32 value) {
  SidebandPortSpace* space = ports_[port].get();
  SidebandEvent event{.kind = SidebandEvent::Kind::WindowWrite, .port = port, .offset = offset, .value = value};
  std::optional<GpioPadWord> padWord;
  // Without a space the write is lost, but it is still traced and logged, with the event's default
  // result NoRegister.
  if (space != nullptr) {
    // With 0x40000201 in the register, a write of 0x00 to its lowest byte becomes a write of
    // 0x40000200. The event holds this merged word, not the bytes firmware sent.
    if (std::optional<UINT32> current = space->Register(offset))
      value = (*current & ~byteMask) | (value & byteMask);  // a narrow write keeps the other bytes
    event.value = value;
    event.result = space->Write(offset, value, SidebandPath{});
    event.registerValue = space->Register(offset).value_or(0);
    padWord = space->PadWordAt(offset);
  }
  trace_.push_back(event);

  // A write to a pad's configuration word is filed under the GPIO category and names the pad;
  // other window writes are filed as sideband.
  AddRecord(log_, padWord ? log_category::kGpio : log_category::kSideband, [&] {
    std::string text;
    std::vector<LogField> fields = MakeFields(
        LogField{"via", std::string("window")}, LogField{"port", UINT64{port}}, LogField{"offset", UINT64{offset}},
        LogField{"value", UINT64{event.value}}, LogField{"result", std::string(ResultName(event.result))});
    // Without a register, registerValue is only a filler 0, so it is left out.
    if (event.result != SidebandWriteResult::NoRegister) fields.push_back({"register", UINT64{event.registerValue}});
    if (padWord) {
      text = "pad " + HexText(padWord->pad, 8) + " word " + std::to_string(padWord->word) + " <- " +
             HexText(event.value, 8) + " (" + Where(port, offset) + ")";
      fields.push_back({"pad", UINT64{padWord->pad}});
      fields.push_back({"word", UINT64{padWord->word}});
      // The level comes from the register after the write, so a refused write reports the level
      // that is still in force.
      if (padWord->word == 0) {
        text += ", output level " + std::to_string(event.registerValue & 1);
        fields.push_back({"level", UINT64{event.registerValue & 1}});
      }
    } else {
      text = "window write " + HexText(event.value, 8) + " to " + Where(port, offset);
    }
    text += ResultSuffix(event.result, event.registerValue);
    return LogLine{std::move(text), std::move(fields)};
  });
}

UINT8 SidebandFabric::Deliver(const SidebandTransaction& message, UINT8 status, UINT32& readData) {
  SidebandEvent event = MessageEvent(message);
  const OpcodeRow* opcode = FindOpcode(message.opcode);
  SidebandPortSpace* space = ports_[message.port].get();
  // A failure chosen by the bridge stands as given. Otherwise the opcode is checked before the
  // port, so an unknown opcode sent to an empty port ends as an error, not as no response.
  if (status == kSidebandSuccess) {
    if (opcode == nullptr) {
      status = kSidebandError;  // an opcode no port understands
    } else if (space == nullptr || message.offset >= SidebandPortSpace::kSpaceBytes) {
      status = kSidebandNoResponse;  // nobody there to answer
    }
  }
  event.completion = status;
  // Status 0 at this point implies that opcode and space are both non-null, since the checks above
  // change the status otherwise. The code below dereferences them on that ground.
  if (status == kSidebandSuccess) {
    if (opcode->direction == Direction::Write) {
      event.result = space->Write(message.offset, message.data, SidebandPath{true, message.opcode});
      event.registerValue = space->Register(message.offset).value_or(0);
    } else {
      const std::optional<UINT32> value = space->Register(message.offset);
      // A read of a missing register still completes with success; only the result and the
      // all-ones data show that nothing was there. In every other case but a successful read,
      // readData keeps the caller's value.
      event.result = value ? SidebandWriteResult::Stored : SidebandWriteResult::NoRegister;
      readData = event.registerValue = value.value_or(0xFFFFFFFF);
    }
  }
  trace_.push_back(event);

  AddRecord(log_, log_category::kSideband, [&] {
    std::string text = "message " + HexText(message.opcode, 2);
    if (opcode != nullptr) text += " (" + std::string(opcode->name) + ")";
    text += " to " + Where(message.port, message.offset);
    const bool writes = opcode != nullptr && opcode->direction == Direction::Write;
    if (writes) text += ", data " + HexText(message.data, 8);
    // The mask keeps the index within the four names.
    text += ": " + std::string(kCompletionNames[status & 3]);
    std::vector<LogField> fields =
        MakeFields(LogField{"via", std::string("message")}, LogField{"opcode", UINT64{message.opcode}},
                   LogField{"port", UINT64{message.port}}, LogField{"offset", UINT64{message.offset}},
                   LogField{"data", UINT64{message.data}}, LogField{"routing", UINT64{message.routing}},
                   LogField{"completion", UINT64{status}});
    // A failed message never reached a register, so its default NoRegister result would mislead
    // and is not logged.
    if (status == kSidebandSuccess) {
      if (writes) {
        text += ResultSuffix(event.result, event.registerValue);
        fields.push_back({"result", std::string(ResultName(event.result))});
        if (event.result != SidebandWriteResult::NoRegister)
          fields.push_back({"register", UINT64{event.registerValue}});
      } else {
        text += ", read " + HexText(event.registerValue, 8);
        fields.push_back({"read", UINT64{event.registerValue}});
      }
    }
    return LogLine{std::move(text), std::move(fields)};
  });
  return status;
}

// The bridge calls this as the message starts, whereas Deliver runs when one completes, so the
// event takes its place in the trace at the start.
void SidebandFabric::RecordStuck(const SidebandTransaction& message) {
  trace_.push_back(MessageEvent(message));
  AddRecord(log_, log_category::kSideband, [&] {
    return LogLine{"message " + HexText(message.opcode, 2) + " to " + Where(message.port, message.offset) +
                       ": the bridge stays busy",
                   MakeFields(LogField{"via", std::string("message")}, LogField{"opcode", UINT64{message.opcode}},
                              LogField{"port", UINT64{message.port}}, LogField{"offset", UINT64{message.offset}},
                              LogField{"data", UINT64{message.data}}, LogField{"routing", UINT64{message.routing}},
                              LogField{"stuck", true})};
  });
}

// Copies in trace order, failed and stuck messages included. Messages from before the last
// ClearTrace are gone.
std::vector<SidebandEvent> SidebandFabric::Messages() const {
  std::vector<SidebandEvent> messages;
  for (const SidebandEvent& e : trace_)
    if (e.kind == SidebandEvent::Kind::Message) messages.push_back(e);
  return messages;
}

}  // namespace sim
