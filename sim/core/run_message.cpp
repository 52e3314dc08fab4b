/*
 * Turns the messages between a run and its boot's process into frames and back. A frame is a
 * 4-byte length and a payload whose first byte, the kind, picks the decoder; texts and byte blocks
 * carry their own length. Each Encode overload must write its fields in the order its decoder
 * reads them. The decoders mostly read on without checking, since a failed Reader stays failed and
 * yields zeros and empty values; a check at the end then refuses the whole message.
 */
#include "sim/core/run_message.h"

#include <cstring>

namespace sim {
namespace {

// Sent as numbers, so both ends must agree on them. None is 0, which is what a failed read
// returns, so an empty payload matches no kind.
enum class Kind : UINT8 { Record = 1, Image, Variable, Finished, Failed, Answer };
enum class ValueTag : UINT8 { String = 1, Number, Flag };

class Writer {
 public:
  // Four bytes are held back for the length, which is known only when the frame is complete.
  explicit Writer(Kind kind) : bytes_(4) { U8(static_cast<UINT8>(kind)); }
  void U8(UINT8 v) { bytes_.push_back(v); }
  void U32(UINT32 v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<UINT8>(v >> (8 * i)));
  }
  void U64(UINT64 v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<UINT8>(v >> (8 * i)));
  }
  void Bytes(const void* data, size_t size) {
    U32(static_cast<UINT32>(size));
    const auto* p = static_cast<const UINT8*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Text(std::string_view s) { Bytes(s.data(), s.size()); }
  void Guid(const EFI_GUID& g) {
    const auto* p = reinterpret_cast<const UINT8*>(&g);
    bytes_.insert(bytes_.end(), p, p + sizeof g);
  }
  // Consumes the writer, as the buffer is moved out. A commit answer has 9 payload bytes, so its
  // 13-byte frame starts with 09 00 00 00.
  std::vector<UINT8> Frame() && {
    const auto length = static_cast<UINT32>(bytes_.size() - 4);
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<UINT8>(length >> (8 * i));
    return std::move(bytes_);
  }

 private:
  std::vector<UINT8> bytes_;
};

// Reads fields off a payload; any read past its end makes the reader fail for good.
class Reader {
 public:
  explicit Reader(std::span<const UINT8> bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && at_ == bytes_.size(); }

  UINT8 U8() { return static_cast<UINT8>(Number(1)); }
  UINT32 U32() { return static_cast<UINT32>(Number(4)); }
  UINT64 U64() { return Number(8); }
  // The result is a view into the payload, not a copy, and must not outlive it. Take has already
  // moved at_ past the block, hence the step back.
  std::span<const UINT8> Bytes() {
    const UINT32 size = U32();
    if (!Take(size)) return {};
    return bytes_.subspan(at_ - size, size);
  }
  std::string Text() {
    const auto b = Bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  EFI_GUID Guid() {
    EFI_GUID g{};
    if (Take(sizeof g)) std::memcpy(&g, bytes_.data() + at_ - sizeof g, sizeof g);
    return g;
  }
  // A count of items each at least `minBytes` long: one the rest of the payload cannot hold fails.
  UINT32 Count(size_t minBytes) {
    const UINT32 n = U32();
    // Dividing avoids a product that could overflow: with 100 bytes left and items of at least 20,
    // a count above 5 fails before the caller loops on it.
    if (ok_ && n > (bytes_.size() - at_) / minBytes) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool Take(size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap. One failure clears ok_, and later
    // reads fail too, even those that would fit.
    if (!ok_ || n > bytes_.size() - at_) return ok_ = false;
    at_ += n;
    return true;
  }
  UINT64 Number(int width) {
    if (!Take(width)) return 0;
    UINT64 v = 0;
    // The bytes 2C 01 00 00 give 0x2C + (0x01 << 8) = 300, whatever the host's byte order.
    for (int i = 0; i < width; ++i) v |= UINT64{bytes_[at_ - width + i]} << (8 * i);
    return v;
  }

  std::span<const UINT8> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

void Encode(Writer& w, const LogEntry& e) {
  w.U32(static_cast<UINT32>(e.boot));
  w.U64(e.timeNs);
  w.Text(e.category);
  w.Text(e.image);
  w.Text(e.text);
  w.U32(static_cast<UINT32>(e.fields.size()));
  for (const LogField& f : e.fields) {
    w.Text(f.key);
    if (const auto* s = std::get_if<std::string>(&f.value)) {
      w.U8(static_cast<UINT8>(ValueTag::String));
      w.Text(*s);
    } else if (const auto* n = std::get_if<UINT64>(&f.value)) {
      w.U8(static_cast<UINT8>(ValueTag::Number));
      w.U64(*n);
    } else {
      w.U8(static_cast<UINT8>(ValueTag::Flag));
      w.U8(std::get<bool>(f.value) ? 1 : 0);
    }
  }
}

void Encode(Writer& w, const ImageAdded& m) {
  w.U64(m.handle);
  w.Text(m.name);
  w.U64(m.codeBase);
  w.U64(m.codeEnd);
  w.U8(m.target ? 1 : 0);
}

void Encode(Writer& w, const VariableChange& m) {
  w.Guid(m.key.guid);
  w.Bytes(m.key.name.data(), m.key.name.size() * sizeof(char16_t));
  // The flag tells a change with a value from one without; a value with no data still sends its
  // attributes and a zero length.
  w.U8(m.value ? 1 : 0);
  if (m.value) {
    w.U32(m.value->attributes);
    w.Bytes(m.value->data.data(), m.value->data.size());
  }
}

void Encode(Writer& w, const BootFinished& m) {
  w.U8(m.ended ? 1 : 0);
  if (m.ended) {
    w.U8(static_cast<UINT8>(m.ended->reason));
    w.U32(static_cast<UINT32>(m.ended->resetType));
    w.U64(m.ended->resetStatus);
  }
  w.U64(m.clockNs);
  w.U32(static_cast<UINT32>(m.leaks.size()));
  for (const LeakEntry& leak : m.leaks) {
    w.Text(leak.image);
    w.U64(leak.allocations);
    w.U64(leak.bytes);
  }
  w.U64(m.poolPeakBytes);
}

void Encode(Writer& w, const BootFailed& m) {
  w.U8(m.invalidMachine ? 1 : 0);
  w.Text(m.what);
}

template <typename Message>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<Message, LogEntry>) return Kind::Record;
  if constexpr (std::is_same_v<Message, ImageAdded>) return Kind::Image;
  if constexpr (std::is_same_v<Message, VariableChange>) return Kind::Variable;
  if constexpr (std::is_same_v<Message, BootFinished>) return Kind::Finished;
  if constexpr (std::is_same_v<Message, BootFailed>) return Kind::Failed;
}

std::optional<LogEntry> DecodeRecord(Reader& r) {
  LogEntry e;
  e.boot = static_cast<int>(r.U32());
  e.timeNs = r.U64();
  e.category = r.Text();
  e.image = r.Text();
  e.text = r.Text();
  // The shortest field takes 6 bytes: the 4-byte length of an empty key, a tag and a one-byte
  // flag.
  const UINT32 fields = r.Count(6);
  for (UINT32 i = 0; i < fields && r.Ok(); ++i) {
    LogField f;
    f.key = r.Text();
    switch (static_cast<ValueTag>(r.U8())) {
      case ValueTag::String:
        f.value = r.Text();
        break;
      case ValueTag::Number:
        f.value = r.U64();
        break;
      case ValueTag::Flag:
        f.value = r.U8() != 0;
        break;
      default:
        // Also reached when the payload ended before the tag, which then reads as 0.
        return std::nullopt;
    }
    e.fields.push_back(std::move(f));
  }
  return e;
}

std::optional<ImageAdded> DecodeImage(Reader& r) {
  ImageAdded m;
  m.handle = r.U64();
  m.name = r.Text();
  m.codeBase = r.U64();
  m.codeEnd = r.U64();
  m.target = r.U8() != 0;
  return m;
}

std::optional<VariableChange> DecodeVariable(Reader& r) {
  VariableChange m;
  m.key.guid = r.Guid();
  const auto name = r.Bytes();
  // An odd length would leave half a char16_t.
  if (name.size() % 2 != 0) return std::nullopt;
  m.key.name.resize(name.size() / 2);
  if (!name.empty()) std::memcpy(m.key.name.data(), name.data(), name.size());
  if (r.U8() != 0) {
    VariableValue value;
    value.attributes = r.U32();
    const auto data = r.Bytes();
    value.data.assign(data.begin(), data.end());
    m.value = std::move(value);
  }
  return m;
}

std::optional<BootFinished> DecodeFinished(Reader& r) {
  BootFinished m;
  if (r.U8() != 0) {
    BootEnded ended;
    const UINT8 reason = r.U8();
    // Numbers above Halt are refused before the cast to the enum.
    if (reason > static_cast<UINT8>(BootEnded::Reason::Halt)) return std::nullopt;
    ended.reason = static_cast<BootEnded::Reason>(reason);
    ended.resetType = static_cast<EFI_RESET_TYPE>(r.U32());
    ended.resetStatus = r.U64();
    m.ended = ended;
  }
  m.clockNs = r.U64();
  // A leak takes at least 20 bytes: an empty name's 4-byte length and two 64-bit numbers.
  const UINT32 leaks = r.Count(20);
  for (UINT32 i = 0; i < leaks && r.Ok(); ++i) {
    LeakEntry leak;
    leak.image = r.Text();
    leak.allocations = r.U64();
    leak.bytes = r.U64();
    m.leaks.push_back(std::move(leak));
  }
  m.poolPeakBytes = r.U64();
  return m;
}

std::optional<BootFailed> DecodeFailed(Reader& r) {
  BootFailed m;
  m.invalidMachine = r.U8() != 0;
  m.what = r.Text();
  return m;
}

// The message is decoded before this body runs, so `r` already stands behind it. A decoder may
// return zeros after a short read; AtEnd catches that as well as leftover bytes.
template <typename Message>
std::optional<BootMessage> Finish(Reader& r, std::optional<Message> m) {
  if (!m || !r.AtEnd()) return std::nullopt;
  return BootMessage(std::move(*m));
}

}  // namespace

std::vector<UINT8> EncodeFrame(const BootMessage& message) {
  // The type held by the variant picks both the kind byte and the Encode overload, so a new
  // message type needs an entry in KindOf, an Encode and a decoder case.
  return std::visit(
      [](const auto& m) {
        Writer w(KindOf<std::decay_t<decltype(m)>>());
        Encode(w, m);
        return std::move(w).Frame();
      },
      message);
}

std::vector<UINT8> EncodeFrame(const CommitAnswer& answer) {
  Writer w(Kind::Answer);
  w.U64(answer.status);
  return std::move(w).Frame();
}

std::optional<BootMessage> DecodeBootMessage(std::span<const UINT8> payload) {
  Reader r(payload);
  switch (static_cast<Kind>(r.U8())) {
    case Kind::Record:
      return Finish(r, DecodeRecord(r));
    case Kind::Image:
      return Finish(r, DecodeImage(r));
    case Kind::Variable:
      return Finish(r, DecodeVariable(r));
    case Kind::Finished:
      return Finish(r, DecodeFinished(r));
    case Kind::Failed:
      return Finish(r, DecodeFailed(r));
    default:
      return std::nullopt;
  }
}

std::optional<CommitAnswer> DecodeCommitAnswer(std::span<const UINT8> payload) {
  Reader r(payload);
  // An empty payload reads as kind 0 and is refused here; a status cut short fails the AtEnd check
  // below.
  if (static_cast<Kind>(r.U8()) != Kind::Answer) return std::nullopt;
  CommitAnswer answer{r.U64()};
  if (!r.AtEnd()) return std::nullopt;
  return answer;
}

}  // namespace sim
