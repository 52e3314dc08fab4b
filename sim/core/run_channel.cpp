/*
 * Carries length-prefixed frames over a stream socket, which keeps no message boundaries: sends
 * loop until a whole frame is out, and the run's side gathers bytes in pending_ until a frame is
 * complete. After the fork each process drops one end; the boot's process then uses Send and
 * AwaitAnswer, the run Receive and Answer.
 */
#include "sim/core/run_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sim {
namespace {

bool SendAll(int fd, const std::vector<UINT8>& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, UINT8* to, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = read(fd, to + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Lowest byte first: 2C 01 00 00 gives 300. The top byte is widened before its shift, as 24 places
// could overflow an int.
UINT32 FrameLength(const UINT8* p) { return p[0] | p[1] << 8 | p[2] << 16 | UINT32{p[3]} << 24; }

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

RunChannel::RunChannel() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot connect to the boot's process");
  runFd_ = fds[0];
  bootFd_ = fds[1];
}

RunChannel::~RunChannel() {
  CloseFd(runFd_);
  CloseFd(bootFd_);
}

// A copy of the other end left open here would keep the socket connected, and a read would not
// notice the other process going.
void RunChannel::KeepBootEnd() { CloseFd(runFd_); }
void RunChannel::KeepRunEnd() { CloseFd(bootFd_); }

bool RunChannel::Send(const BootMessage& message) {
  const std::vector<UINT8> frame = EncodeFrame(message);
  // The prefix's own 4 bytes do not count towards the limit, just as Receive compares the length
  // without them.
  if (frame.size() - 4 > kMaxFrameBytes)
    throw std::length_error("a message of " + std::to_string(frame.size()) + " bytes is more than the run takes");
  return SendAll(bootFd_, frame);
}

std::optional<CommitAnswer> RunChannel::AwaitAnswer() {
  UINT8 length[4];
  if (!ReadAll(bootFd_, length, sizeof length)) return std::nullopt;
  const UINT32 size = FrameLength(length);
  // A valid answer's payload is 9 bytes, a kind and a 64-bit status; the bound keeps the read
  // inside the buffer.
  if (size > 64) return std::nullopt;
  UINT8 payload[64];
  if (!ReadAll(bootFd_, payload, size)) return std::nullopt;
  return DecodeCommitAnswer({payload, size});
}

bool RunChannel::Answer(const CommitAnswer& answer) { return SendAll(runFd_, EncodeFrame(answer)); }

RunChannel::Received RunChannel::Receive(std::vector<BootMessage>& out) {
  UINT8 chunk[64 * 1024];
  ssize_t n;
  do {
    n = read(runFd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  // The process is gone (a reset connection among it); a frame it was cut off in is dropped.
  if (n <= 0) return Received::Closed;
  pending_.insert(pending_.end(), chunk, chunk + n);

  size_t at = 0;
  // With 17 bytes pending and a first length of 10, one frame of 14 bytes is decoded and the 3
  // left wait for the next read.
  while (pending_.size() - at >= 4) {
    const UINT32 size = FrameLength(pending_.data() + at);
    // A payload holds at least its kind byte, so a length of 0 is malformed.
    if (size == 0 || size > kMaxFrameBytes) return Received::Malformed;
    if (pending_.size() - at - 4 < size) break;
    std::optional<BootMessage> message = DecodeBootMessage({pending_.data() + at + 4, size});
    if (!message) return Received::Malformed;
    out.push_back(std::move(*message));
    at += 4 + size;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return Received::Messages;
}

}  // namespace sim
