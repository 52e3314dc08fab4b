/*
 * Performs file operations inside one host directory through a held descriptor, with the *at
 * system calls. Names are checked as single components before use, and system call failures become
 * HostTreeError with the path in the text; path_ serves those messages, while fd_ decides what is
 * touched. Subdirectory hands out a further HostTree for the level below, which is how deeper
 * files are reached and how RemoveTree recurses. The object owns its descriptor: a move passes it
 * on and leaves -1, and Duplicate makes a second one.
 */
#include "sim/devices/host_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/runtime/host_file.h"

namespace sim {
namespace {

// Access for the owner only; the process's umask can narrow these modes but not widen them.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

// A '/' would let a name reach another directory, and a NUL would cut it short at c_str(), so that
// "a\0b" opened "a".
bool HostTree::IsComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string HostTree::Name(std::string_view name) const { return (path_ / std::string(name)).string(); }

void HostTree::Check(std::string_view name) const {
  if (!IsComponent(name)) throw HostTreeError(path_.string() + ": \"" + std::string(name) + "\" is not a file name");
}

// O_NOFOLLOW refuses a link only as the last component; links among the parents of `dir` are
// followed. Creation is tried on ENOENT alone, so a file or link in the place is an error and is
// not replaced.
HostTree HostTree::Open(const std::filesystem::path& dir, bool create) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) throw HostTreeError(dir.string() + " cannot be created: " + error.message());
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) throw HostTreeError(dir.string() + " cannot be opened as a directory: " + ErrnoText(errno));
  return HostTree(dir, fd);
}

HostTree::HostTree(HostTree&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

// The old descriptor is closed before the new one is taken over; the self-check keeps `a =
// std::move(a)` from closing the descriptor it still needs.
HostTree& HostTree::operator=(HostTree&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HostTree::~HostTree() {
  if (fd_ >= 0) (void)close(fd_);
}

// The copy can be closed independently, but it shares the file position of the original, which is
// why List does not use it.
HostTree HostTree::Duplicate() const {
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw HostTreeError(path_.string() + " cannot be opened again: " + ErrnoText(errno));
  return HostTree(path_, fd);
}

std::optional<HostTree> HostTree::Subdirectory(std::string_view name, bool create) const {
  Check(name);
  const std::string own(name);
  int fd = openat(fd_, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (!create) return std::nullopt;
    // EEXIST means that another process made the entry since the first open. The open below then
    // decides whether it is a directory.
    if (mkdirat(fd_, own.c_str(), kDirectoryMode) != 0 && errno != EEXIST)
      throw HostTreeError(Name(name) + " cannot be created: " + ErrnoText(errno));
    fd = openat(fd_, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    // fstatat may overwrite errno, so the reason for the failed open is saved first. The second
    // look only serves a clearer message.
    const int error = errno;
    struct stat st {};
    if (fstatat(fd_, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      throw HostTreeError(Name(name) + " is " + std::string(FileKindText(st.st_mode)) + ", not a directory");
    throw HostTreeError(Name(name) + " cannot be opened: " + ErrnoText(error));
  }
  return HostTree(path_ / own, fd);
}

std::optional<std::vector<UINT8>> HostTree::ReadFile(std::string_view name, UINT64 limit) const {
  Check(name);
  const std::string own(name);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd fd(openat(fd_, own.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    struct stat st {};
    if (fstatat(fd_, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      throw HostTreeError(Name(name) + " is " + std::string(FileKindText(st.st_mode)) + ", not a regular file");
    throw HostTreeError(Name(name) + " cannot be opened: " + ErrnoText(error));
  }
  struct stat st {};
  // The kind is checked on the open descriptor, so it is the kind of the very file that is read,
  // even if the name is changed meanwhile.
  if (fstat(fd.Get(), &st) != 0) throw HostTreeError(Name(name) + " cannot be checked: " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode))
    throw HostTreeError(Name(name) + " is " + std::string(FileKindText(st.st_mode)) + ", not a regular file");
  const auto tooLong = [&] {
    return HostTreeError(Name(name) + " holds more than the " + std::to_string(limit) + " bytes it may hold");
  };
  if (static_cast<UINT64>(st.st_size) > limit) throw tooLong();
  std::vector<UINT8> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // The measured size is only a first guess. When the buffer is full, one byte is probed: none
  // means the end, one makes the buffer grow. With a size of 10 and a limit of 5000, an 11th byte
  // extends it to 11 * 2 + 4096 = 4118 bytes; once it holds 5000, a further byte throws.
  for (;;) {
    if (done == bytes.size()) {
      // A file that grew since it was measured is read to the bound, no further.
      UINT8 probe = 0;
      const ssize_t more = read(fd.Get(), &probe, 1);
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) break;
      if (bytes.size() >= limit) throw tooLong();
      bytes.push_back(probe);
      ++done;
      bytes.resize(std::min<UINT64>(limit, bytes.size() * 2 + 4096));
      continue;
    }
    const ssize_t n = read(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HostTreeError(Name(name) + " cannot be read: " + ErrnoText(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // Drops the unused part of the buffer, left when the file shrank or the buffer was grown ahead
  // of the data.
  bytes.resize(done);
  return bytes;
}

void HostTree::ReplaceFile(std::string_view name, std::span<const UINT8> bytes) const {
  Check(name);
  const std::string own(name);
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  std::string temp;
  int tempFd = -1;
  // O_EXCL makes the open fail on an existing name instead of reusing that file. Only this
  // collision is retried, with the next attempt number, up to attempt 100.
  for (unsigned attempt = 0; tempFd < 0; ++attempt) {
    temp = ".tmp-" + own + "-" + std::to_string(getpid()) + "-" + std::to_string(now.tv_nsec) + "-" +
           std::to_string(attempt);
    tempFd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kFileMode);
    if (tempFd < 0 && (errno != EEXIST || attempt == 100))
      throw HostTreeError(Name(name) + ": cannot create a temporary file: " + ErrnoText(errno));
  }
  UniqueFd fd(tempFd);
  // Always throws. `error` is passed in because close and unlinkat may change errno, and Release
  // keeps `fd` from closing the descriptor a second time.
  const auto abandon = [&](const std::string& step, int error) {
    (void)close(fd.Release());
    (void)unlinkat(fd_, temp.c_str(), 0);
    throw HostTreeError(Name(name) + ": cannot " + step + ": " + ErrnoText(error));
  };
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as EIO; otherwise the loop would never end.
    if (n <= 0) abandon("write it", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on a
  // file with missing contents.
  if (fsync(fd.Get()) != 0) abandon("flush it", errno);
  if (close(fd.Release()) != 0) {
    (void)unlinkat(fd_, temp.c_str(), 0);
    throw HostTreeError(Name(name) + ": cannot close it: " + ErrnoText(errno));
  }
  if (renameat(fd_, temp.c_str(), fd_, own.c_str()) != 0) {
    const int error = errno;
    (void)unlinkat(fd_, temp.c_str(), 0);
    throw HostTreeError(Name(name) + ": cannot replace it: " + ErrnoText(error));
  }
  // Flushing the directory makes the rename itself durable. EINVAL is let pass because some file
  // systems cannot flush a directory.
  if (fsync(fd_) != 0 && errno != EINVAL) throw HostTreeError(path_.string() + ": cannot flush: " + ErrnoText(errno));
}

// The file is not truncated, so bytes outside the written range stay. Empty `bytes` merely create
// the file, and an offset past the end leaves a gap that reads as zeros.
void HostTree::WriteAt(std::string_view name, UINT64 offset, std::span<const UINT8> bytes) const {
  Check(name);
  UniqueFd fd(openat(fd_, std::string(name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kFileMode));
  if (fd.Get() < 0) throw HostTreeError(Name(name) + " cannot be opened for writing: " + ErrnoText(errno));
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) throw HostTreeError(Name(name) + " is not a regular file");
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = pwrite(fd.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw HostTreeError(Name(name) + " cannot be written: " + ErrnoText(n < 0 ? errno : EIO));
    done += static_cast<size_t>(n);
  }
}

// Creates a missing file too. Growing a file adds zeros; size 0 empties it but keeps it.
void HostTree::Truncate(std::string_view name, UINT64 size) const {
  Check(name);
  UniqueFd fd(openat(fd_, std::string(name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kFileMode));
  if (fd.Get() < 0) throw HostTreeError(Name(name) + " cannot be opened for writing: " + ErrnoText(errno));
  if (ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
    throw HostTreeError(Name(name) + " cannot be resized: " + ErrnoText(errno));
}

void HostTree::MakeDirectory(std::string_view name) const {
  Check(name);
  // EEXIST counts as done, so that the same change can be made twice.
  if (mkdirat(fd_, std::string(name).c_str(), kDirectoryMode) != 0 && errno != EEXIST)
    throw HostTreeError(Name(name) + " cannot be created: " + ErrnoText(errno));
}

void HostTree::Remove(std::string_view name) const {
  Check(name);
  const std::string own(name);
  struct stat st {};
  if (fstatat(fd_, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw HostTreeError(Name(name) + " cannot be checked: " + ErrnoText(errno));
  }
  // unlinkat needs AT_REMOVEDIR for a directory and rejects it for anything else, hence the look
  // at the kind first. A directory that still has entries is an error.
  if (unlinkat(fd_, own.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    throw HostTreeError(Name(name) + " cannot be removed: " + ErrnoText(errno));
}

// An existing file at `to` is replaced in one step; an existing directory there is replaced only
// if it is empty.
void HostTree::Rename(std::string_view from, std::string_view to) const {
  Check(from);
  Check(to);
  if (renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) != 0)
    throw HostTreeError(Name(from) + " cannot be renamed to " + std::string(to) + ": " + ErrnoText(errno));
}

HostTree::Listing HostTree::List(size_t maxEntries) const {
  // Opening "." gives a file position of its own, so each listing starts at the beginning. A
  // duplicated descriptor would continue where the previous listing stopped.
  const int listFd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) throw HostTreeError(path_.string() + " cannot be listed: " + ErrnoText(errno));
  DIR* listing = fdopendir(listFd);
  if (listing == nullptr) {
    const int error = errno;
    (void)close(listFd);
    throw HostTreeError(path_.string() + " cannot be listed: " + ErrnoText(error));
  }
  Listing out;
  try {
    while (const dirent* entry = readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Skipped entries count too, so the bound limits the work and not just the result. With a
      // bound of 2, the third entry throws.
      if (out.entries.size() + out.skipped.size() >= maxEntries)
        throw HostTreeError(path_.string() + " holds more than the " + std::to_string(maxEntries) +
                            " entries a directory may hold");
      struct stat st {};
      if (fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.skipped.push_back({std::string(name), "cannot be checked: " + ErrnoText(errno)});
        continue;
      }
      if (S_ISDIR(st.st_mode))
        out.entries.push_back({std::string(name), true, 0});
      else if (S_ISREG(st.st_mode))
        out.entries.push_back({std::string(name), false, static_cast<UINT64>(st.st_size)});
      else
        out.skipped.push_back({std::string(name), std::string(FileKindText(st.st_mode))});
    }
  } catch (...) {
    (void)closedir(listing);
    throw;
  }
  (void)closedir(listing);
  return out;
}

// Works depth first, since a directory can be removed only when it is empty. A missing `name` is
// no error.
void HostTree::RemoveTree(std::string_view name) const {
  std::optional<HostTree> sub;
  try {
    sub = Subdirectory(name, false);
  } catch (const HostTreeError&) {
    Remove(name);  // a file or a link in its place
    return;
  }
  if (!sub) return;
  // The listing is complete before the first removal, so nothing is deleted while the directory is
  // being read.
  for (const Entry& entry : sub->List(SIZE_MAX).entries) {
    if (entry.directory)
      sub->RemoveTree(entry.name);
    else
      sub->Remove(entry.name);
  }
  // Links, devices and the like are unlinked without being opened. A failure is ignored here
  // because the Remove below then fails on the directory that is not empty.
  for (const Skipped& skipped : sub->List(SIZE_MAX).skipped) (void)unlinkat(sub->fd_, skipped.name.c_str(), 0);
  Remove(name);
}

}  // namespace sim
