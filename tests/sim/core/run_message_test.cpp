// The frames between a run and a boot's process: what is sent arrives as it was, and a frame
// that is cut short or claims more than it holds is refused, never read past its end.
#include <gtest/gtest.h>

#include "sim/core/run_message.h"

namespace sim {
namespace {

std::vector<BootMessage> Samples() {
  LogEntry record{
      3, 1234567, "variable", "ProbeDriver", "set X", {{"size", UINT64{2}}, {"name", std::string("X")}, {"ok", true}}};
  VariableChange set{{{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}}, u"Boot\u00e9"},
                     VariableValue{7, {1, 2, 3}}};
  VariableChange erased{{{}, u"Gone"}, std::nullopt};
  BootFinished finished{BootEnded{BootEnded::Reason::Reset, EfiResetWarm, EFI_ABORTED}, 99, {{"ProbeDriver", 1, 24}}};
  return {record,
          ImageAdded{0x5000, "ProbeDriver", 0x7f0000000000, 0x7f0000004000},
          set,
          erased,
          finished,
          BootFinished{},
          BootFailed{true, "duplicate PCD token"}};
}

std::span<const UINT8> Payload(const std::vector<UINT8>& frame) { return std::span(frame).subspan(4); }

TEST(RunMessage, ArrivesAsItWasSent) {
  for (const BootMessage& sent : Samples()) {
    const std::vector<UINT8> frame = EncodeFrame(sent);
    const UINT32 length = frame[0] | frame[1] << 8 | frame[2] << 16 | UINT32{frame[3]} << 24;
    ASSERT_EQ(length, frame.size() - 4);
    const std::optional<BootMessage> got = DecodeBootMessage(Payload(frame));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->index(), sent.index());
    EXPECT_EQ(EncodeFrame(*got), frame);  // every field survived
  }
  const auto answer = DecodeCommitAnswer(Payload(EncodeFrame(CommitAnswer{EFI_DEVICE_ERROR})));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, EFI_DEVICE_ERROR);
}

TEST(RunMessage, RefusesEveryFrameCutShortOrLongerThanItsFields) {
  for (const BootMessage& sent : Samples()) {
    const std::vector<UINT8> frame = EncodeFrame(sent);
    const auto payload = Payload(frame);
    for (size_t cut = 0; cut < payload.size(); ++cut)
      EXPECT_FALSE(DecodeBootMessage(payload.first(cut)).has_value()) << "cut at " << cut;
    std::vector<UINT8> longer(payload.begin(), payload.end());
    longer.push_back(0);
    EXPECT_FALSE(DecodeBootMessage(longer).has_value());
  }
}

TEST(RunMessage, RefusesCountsAndKindsItCannotHold) {
  // A record claiming 2^32-1 fields in a payload that has room for none.
  std::vector<UINT8> frame = EncodeFrame(LogEntry{});
  for (int i = 1; i <= 4; ++i) frame[frame.size() - i] = 0xFF;
  EXPECT_FALSE(DecodeBootMessage(Payload(frame)).has_value());
  // A string claiming more bytes than follow.
  frame = EncodeFrame(BootFailed{false, "abc"});
  frame[frame.size() - 4] = 4;
  EXPECT_FALSE(DecodeBootMessage(Payload(frame)).has_value());
  const std::vector<UINT8> unknownKind = {0xEE, 0, 0, 0, 0};
  EXPECT_FALSE(DecodeBootMessage(unknownKind).has_value());
  EXPECT_FALSE(DecodeBootMessage({}).has_value());
  EXPECT_FALSE(DecodeCommitAnswer(Payload(EncodeFrame(BootFailed{}))).has_value());
}

}  // namespace
}  // namespace sim
