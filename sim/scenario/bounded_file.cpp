/*
 * Reads a whole regular file into memory under a size limit. Both entry points only open the file,
 * by path or relative to a directory, and hand the descriptor to one shared routine that closes
 * it, checks the file's kind and reads. Failures come back as text in the result instead of
 * exceptions, so callers test `error` before using the bytes.
 */
#include "sim/scenario/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sim::scenario {
namespace {

// Closes the descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) (void)close(fd);
  }
};

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// Starts from a fresh result, so bytes already read are not handed out with the error.
FileRead TooLarge(size_t limit) {
  FileRead result;
  result.error = "larger than the " + std::to_string(limit) + " bytes allowed";
  result.tooLarge = true;
  return result;
}

FileRead ReadOpened(int fd, size_t limit) {
  FileRead result;
  const FdCloser closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    result.error = std::string("cannot be examined: ") + std::strerror(errno);
    return result;
  }
  // Has to come before the first read: the open accepts FIFOs and devices too.
  if (!S_ISREG(info.st_mode)) {
    const std::string kind = KindOf(info.st_mode);
    result.error = kind == "not a regular file" ? kind : "not a regular file (" + kind + ")";
    return result;
  }
  // The size is a hint only: the file may grow or shrink while it is read.
  if (static_cast<unsigned long long>(info.st_size) > limit) return TooLarge(limit);
  result.bytes.resize(static_cast<size_t>(info.st_size));
  size_t have = 0;
  while (true) {
    // A full buffer grows by up to 64 KiB but stops at limit + 1. That one extra byte tells a file
    // at the limit from a longer one: with a limit of 100, reading 100 bytes passes and reading
    // 101 ends the loop as too large.
    if (have == result.bytes.size()) {
      if (have > limit) break;
      result.bytes.resize(std::min(limit + 1, have + 65536));
    }
    const ssize_t got = read(fd, result.bytes.data() + have, result.bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.bytes.clear();
      result.error = std::string("cannot be read: ") + std::strerror(errno);
      return result;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have > limit) return TooLarge(limit);
  // Cuts off the unused end of the buffer, also when the file shrank.
  result.bytes.resize(have);
  return result;
}

FileRead OpenFailed(int error) {
  FileRead result;
  result.error = error == ELOOP ? "a symbolic link, which is not followed"
                                : std::string("cannot be opened: ") + std::strerror(error);
  return result;
}

}  // namespace

FileRead ReadBoundedFile(const std::filesystem::path& path, size_t limit) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return OpenFailed(errno);
  return ReadOpened(fd, limit);
}

FileRead ReadBoundedFileAt(int directoryFd, const char* name, size_t limit) {
  // O_NOFOLLOW makes the open fail with ELOOP when `name` is a symbolic link.
  const int fd = openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return OpenFailed(errno);
  return ReadOpened(fd, limit);
}

}  // namespace sim::scenario
