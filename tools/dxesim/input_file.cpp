#include "tools/dxesim/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace dxesim {

std::vector<UINT8> ReadInputFile(const std::filesystem::path& path, size_t maxBytes) {
  auto fail = [&](const std::string& why) { return InputFileError(path.string() + ": " + why); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw fail(S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file");
  const auto tooLarge = [&] { return fail("larger than the " + std::to_string(maxBytes) + " bytes it may have"); };
  if (static_cast<UINT64>(info.st_size) > maxBytes) throw tooLarge();
  // One byte beyond the size the file claims, so that a file that grew meanwhile is seen whole.
  std::vector<UINT8> bytes(static_cast<size_t>(info.st_size) + 1);
  size_t used = 0;
  for (;;) {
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

}  // namespace dxesim
