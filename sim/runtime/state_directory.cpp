#include "sim/runtime/state_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "sim/runtime/host_file.h"
#include "sim/runtime/variable_file.h"

namespace sim {
namespace {

// Temporary files of a save start with this; Open removes what killed saves left. The same
// prefix covers the names that earlier versions used (".variables.json.XXXXXX").
constexpr std::string_view kTempPrefix = ".variables.json.";
// A new state file is private to its owner.
constexpr mode_t kNewFileMode = 0600;

std::string ErrnoText(int error) { return std::strerror(error); }

std::string NotAFile(mode_t mode) {
  return std::string("is ") + std::string(FileKindText(mode)) + ", not a regular file";
}

// Opens `dir` as a directory, creating it (and its parents) when it is missing.
int OpenOrCreateDirectory(const std::filesystem::path& dir, const std::string& name) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) throw StateDirError(name + " cannot be created: " + error.message());
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat st {};
  if (error == ENOTDIR && stat(dir.c_str(), &st) == 0) throw StateDirError(name + " exists and is not a directory");
  throw StateDirError(name + " cannot be opened: " + ErrnoText(error));
}

// Takes the run lock; the descriptor is returned open and locked.
int TakeLock(int dirFd, const std::string& name) {
  const std::string lockName = name + ": " + std::string(StateDirectory::kLockFile);
  UniqueFd fd(openat(dirFd, StateDirectory::kLockFile.data(),
                    O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kNewFileMode));
  if (fd.Get() < 0) {
    const int error = errno;
    if (error == ELOOP) throw StateDirError(lockName + " is a symbolic link; nothing in a state directory is followed");
    throw StateDirError(lockName + " cannot be opened: " + ErrnoText(error));
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) throw StateDirError(lockName + " cannot be checked: " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) throw StateDirError(lockName + " " + NotAFile(st.st_mode));
  while (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) throw StateDirError(name + " is in use by another dxesim run");
    throw StateDirError(lockName + " cannot be locked: " + ErrnoText(errno));
  }
  return fd.Release();
}

// Reads at most `limit` bytes; nothing when the file holds more.
std::optional<std::string> ReadBounded(int fd, UINT64 limit, int& error) {
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return std::nullopt;
    }
    if (n == 0) return text;
    if (text.size() + static_cast<UINT64>(n) > limit) {
      error = EFBIG;
      return std::nullopt;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
}

// 0, or the error that stopped the write.
int WriteAll(int fd, std::string_view text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A name for the temporary file that no save of this or another process uses.
std::string TempName(unsigned attempt) {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return std::string(kTempPrefix) + "tmp-" + std::to_string(getpid()) + "-" +
         std::to_string(static_cast<unsigned long long>(now.tv_sec) * 1'000'000'000ull + now.tv_nsec) + "-" +
         std::to_string(attempt);
}

}  // namespace

StateDirectory StateDirectory::Open(const std::filesystem::path& dir) {
  if (dir.empty()) throw StateDirError("the state directory path is empty");
  const std::string name = "state directory " + dir.string();
  UniqueFd dirFd(OpenOrCreateDirectory(dir, name));
  if (faccessat(dirFd.Get(), ".", W_OK | X_OK, 0) != 0)
    throw StateDirError(name + " is not writable: " + ErrnoText(errno));
  UniqueFd lockFd(TakeLock(dirFd.Get(), name));
  StateDirectory opened(dir, dirFd.Release(), lockFd.Release());
  opened.RemoveLeftovers();
  return opened;
}

StateDirectory StateDirectory::OpenReadOnly(const std::filesystem::path& dir) {
  if (dir.empty()) throw StateDirError("the state directory path is empty");
  const std::string name = "state directory " + dir.string();
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) throw StateDirError(name + " does not exist");
    if (error == ENOTDIR) throw StateDirError(name + " exists and is not a directory");
    throw StateDirError(name + " cannot be opened: " + ErrnoText(error));
  }
  return StateDirectory(dir, fd, -1);
}

StateDirectory::StateDirectory(std::filesystem::path path, int dirFd, int lockFd)
    : path_(std::move(path)), dirFd_(dirFd), lockFd_(lockFd) {}

StateDirectory::StateDirectory(StateDirectory&& other) noexcept
    : path_(std::move(other.path_)),
      dirFd_(std::exchange(other.dirFd_, -1)),
      lockFd_(std::exchange(other.lockFd_, -1)) {}

StateDirectory& StateDirectory::operator=(StateDirectory&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    dirFd_ = std::exchange(other.dirFd_, -1);
    lockFd_ = std::exchange(other.lockFd_, -1);
  }
  return *this;
}

StateDirectory::~StateDirectory() { Close(); }

void StateDirectory::Close() noexcept {
  // Closing (not unlocking) the lock descriptor: a forked child that shares it keeps the lock
  // for the parent when it exits, and the last close releases it.
  if (lockFd_ >= 0) (void)close(std::exchange(lockFd_, -1));
  if (dirFd_ >= 0) (void)close(std::exchange(dirFd_, -1));
}

std::string StateDirectory::FileName(std::string_view name) const { return (path_ / name).string(); }

void StateDirectory::RemoveLeftovers() const {
  const int listFd = dup(dirFd_);
  if (listFd < 0) throw StateDirError("state directory " + path_.string() + " cannot be listed: " + ErrnoText(errno));
  DIR* listing = fdopendir(listFd);
  if (listing == nullptr) {
    const int error = errno;
    (void)close(listFd);
    throw StateDirError("state directory " + path_.string() + " cannot be listed: " + ErrnoText(error));
  }
  rewinddir(listing);
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view entryName = entry->d_name;
    if (entryName.size() > kTempPrefix.size() && entryName.starts_with(kTempPrefix)) leftovers.emplace_back(entryName);
  }
  (void)closedir(listing);
  // unlinkat removes a link itself, never its target, and leaves a directory of that name alone.
  for (const std::string& leftover : leftovers) (void)unlinkat(dirFd_, leftover.c_str(), 0);
}

bool StateDirectory::LoadVariables(VariableStore& store, const VariableLimits& limits) const {
  const std::string file = FileName(kVariablesFile);
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  UniqueFd fd(openat(dirFd_, kVariablesFile.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    const int error = errno;
    if (error == ENOENT) {
      store.Replace({});
      return false;
    }
    if (error == ELOOP) throw StateDirError(file + ": is a symbolic link; nothing in a state directory is followed");
    // A socket cannot be opened at all (ENXIO): say what stands there.
    struct stat st {};
    if (fstatat(dirFd_, kVariablesFile.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      throw StateDirError(file + ": " + NotAFile(st.st_mode));
    throw StateDirError(file + ": cannot be opened: " + ErrnoText(error));
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) throw StateDirError(file + ": cannot be checked: " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) throw StateDirError(file + ": " + NotAFile(st.st_mode));
  // Bounded before anything is read: a huge file is refused unread, and one that grows while
  // it is read is refused at the bound.
  const UINT64 limit = VariableFileByteLimit(limits);
  const std::string overLimit =
      "more than the " + std::to_string(limit) + " bytes a state file of this machine's variable store can take";
  if (static_cast<UINT64>(st.st_size) > limit)
    throw StateDirError(file + ": is " + std::to_string(st.st_size) + " bytes, " + overLimit);
  int error = 0;
  std::optional<std::string> text = ReadBounded(fd.Get(), limit, error);
  if (!text) {
    if (error == EFBIG) throw StateDirError(file + ": holds " + overLimit);
    throw StateDirError(file + ": cannot be read: " + ErrnoText(error));
  }
  try {
    store.Replace(DecodeVariables(*text));
  } catch (const VariableFileError& e) {
    throw StateDirError(file + ": " + e.what());
  }
  return true;
}

void StateDirectory::SaveVariables(const VariableStore& store) const {
  const std::string file = FileName(kVariablesFile);
  if (lockFd_ < 0) throw StateDirError(file + ": cannot be saved: the state directory was opened only to be read");
  const std::string text = EncodeVariables(store);

  // The file it replaces gives the mode; a link is replaced, never followed; anything else in
  // its place is refused before a temporary file exists.
  mode_t mode = kNewFileMode;
  struct stat st {};
  if (fstatat(dirFd_, kVariablesFile.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode))
      mode = st.st_mode & 0777;
    else if (!S_ISLNK(st.st_mode))
      throw StateDirError(file + ": " + NotAFile(st.st_mode) + "; cannot save over it");
  } else if (errno != ENOENT) {
    throw StateDirError(file + ": cannot be checked: " + ErrnoText(errno));
  }

  std::string temp;
  int tempFd = -1;
  for (unsigned attempt = 0; tempFd < 0; ++attempt) {
    temp = TempName(attempt);
    tempFd = openat(dirFd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    kNewFileMode);
    if (tempFd < 0 && (errno != EEXIST || attempt == 100))
      throw StateDirError(file + ": cannot create a temporary file in " + path_.string() + ": " + ErrnoText(errno));
  }
  UniqueFd fd(tempFd);
  auto abandon = [&](const std::string& step, int error) {
    (void)close(fd.Release());
    (void)unlinkat(dirFd_, temp.c_str(), 0);
    throw StateDirError(file + ": cannot " + step + " " + FileName(temp) + ": " + ErrnoText(error));
  };
  if (const int error = WriteAll(fd.Get(), text); error != 0) abandon("write", error);
  if (fchmod(fd.Get(), mode) != 0) abandon("set the mode of", errno);
  if (fsync(fd.Get()) != 0) abandon("flush", errno);
  if (close(fd.Release()) != 0) {
    const int error = errno;
    (void)unlinkat(dirFd_, temp.c_str(), 0);
    throw StateDirError(file + ": cannot close " + FileName(temp) + ": " + ErrnoText(error));
  }
  if (renameat(dirFd_, temp.c_str(), dirFd_, kVariablesFile.data()) != 0) {
    const int error = errno;
    (void)unlinkat(dirFd_, temp.c_str(), 0);
    throw StateDirError(file + ": cannot replace it with " + FileName(temp) + ": " + ErrnoText(error));
  }
  // The rename itself is durable only once the directory is flushed; a file system that cannot
  // flush a directory (EINVAL) has nothing to flush.
  if (fsync(dirFd_) != 0 && errno != EINVAL)
    throw StateDirError("state directory " + path_.string() + ": cannot flush it: " + ErrnoText(errno));
}

}  // namespace sim
