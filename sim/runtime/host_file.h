// Host files the simulator opens itself (the state directory, a disk's host copy): a descriptor
// closed on every way out of a scope, and the kind of a file for messages.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace sim {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) (void)close(fd_);  // nothing is left to do with a descriptor that fails to close
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// "a directory", "a FIFO", ...: what a file that is not the expected kind is.
constexpr std::string_view FileKindText(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "of an unknown kind";
}

}  // namespace sim
