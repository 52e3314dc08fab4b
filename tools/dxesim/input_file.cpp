/*
 * Opens, checks and loads files given as input. OpenInputFile makes the checks for both ways in:
 * ReadInputFile copies the bytes into a vector, and InputFile::Map maps them, falling back to
 * ReadInputFile when mmap fails. A failure to open, check or read becomes an InputFileError whose
 * text starts with the path.
 */
#include "tools/dxesim/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace dxesim {
namespace {

InputFileError Failure(const std::filesystem::path& path, const std::string& why) {
  return InputFileError(path.string() + ": " + why);
}

InputFileError TooLarge(const std::filesystem::path& path, size_t maxBytes) {
  return Failure(path, "larger than the " + std::to_string(maxBytes) + " bytes it may have");
}

// An open regular file of at most `maxBytes` (as it stood when opened), closed on destruction.
class OpenInputFile {
 public:
  OpenInputFile(const std::filesystem::path& path, size_t maxBytes) {
    fd_.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_.fd < 0) throw Failure(path, std::strerror(errno));
    struct stat info {};
    // fstat asks about the open descriptor, not the path, so the checks hold for the file that is
    // read even if the path is replaced after the open.
    if (::fstat(fd_.fd, &info) != 0) throw Failure(path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw Failure(path, S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file");
    if (static_cast<UINT64>(info.st_size) > maxBytes) throw TooLarge(path, maxBytes);
    size_ = static_cast<size_t>(info.st_size);
  }

  int Fd() const { return fd_.fd; }
  size_t Size() const { return size_; }

 private:
  struct Descriptor {  // a member, so that a throwing constructor closes it too
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } fd_;
  size_t size_ = 0;
};

}  // namespace

std::vector<UINT8> ReadInputFile(const std::filesystem::path& path, size_t maxBytes) {
  auto fail = [&](const std::string& why) { return Failure(path, why); };
  const OpenInputFile file(path, maxBytes);
  const int fd = file.Fd();
  const auto tooLarge = [&] { return TooLarge(path, maxBytes); };
  // One byte beyond the size the file claims, so that a file that grew meanwhile is seen whole.
  std::vector<UINT8> bytes(file.Size() + 1);
  size_t used = 0;
  for (;;) {
    // The buffer is full, so the file may have grown. With a claimed size of 10 and a limit of 12,
    // the buffer starts at 11 bytes and grows to 13; filling that as well proves the file too
    // large.
    if (used == bytes.size()) {
      if (bytes.size() > maxBytes) throw tooLarge();
      bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw fail(std::strerror(errno));
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  if (used > maxBytes) throw tooLarge();
  bytes.resize(used);
  return bytes;
}

InputFile InputFile::Map(const std::filesystem::path& path, size_t maxBytes) {
  const OpenInputFile file(path, maxBytes);
  if (file.Size() == 0) return InputFile();  // nothing to map; an empty mapping is refused
  // The mapping stays valid after `file` closes its descriptor on return.
  void* at = ::mmap(nullptr, file.Size(), PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.Fd(), 0);
  if (at == MAP_FAILED) {
    // A file system that cannot map files: the file is read instead.
    InputFile read;
    // This opens the path a second time, so the checks run again and the size may differ from the
    // one seen above.
    read.owned_ = ReadInputFile(path, maxBytes);
    read.data_ = read.owned_.data();
    read.size_ = read.owned_.size();
    return read;
  }
  InputFile mapped;
  mapped.data_ = static_cast<const UINT8*>(at);
  mapped.size_ = file.Size();
  mapped.mapped_ = true;
  return mapped;
}

// Moving a vector hands over its buffer, so data_ stays right when it points into owned_. Clearing
// mapped_ in the source leaves one object to unmap the pages.
InputFile::InputFile(InputFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      owned_(std::move(other.owned_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // `old` takes the present contents and releases them at the end of the block; overwriting
    // data_ directly would leak a mapping.
    InputFile old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    owned_ = std::move(other.owned_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (mapped_) ::munmap(const_cast<UINT8*>(data_), size_);
}

}  // namespace dxesim
