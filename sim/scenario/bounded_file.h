// Reading a file named by outside input: only a regular file, and never more than a bound, so
// that a FIFO, a device or an endless file cannot hang the loader or exhaust memory.
#pragma once
#include <cstddef>
#include <filesystem>
#include <vector>

#include "uefi/base_types.h"

namespace sim::scenario {

struct FileRead {
  std::vector<UINT8> bytes;
  std::string error;      // empty on success: otherwise what went wrong, e.g. "not a regular file"
  bool tooLarge = false;  // the error is that the file holds more than the limit
};

// The whole file at `path` (symbolic links followed, as for any path the user names), or an
// error when it cannot be opened, is not a regular file or holds more than `limit` bytes.
FileRead ReadBoundedFile(const std::filesystem::path& path, size_t limit);

// The same for `name` inside the open directory `directoryFd`, without following a symbolic link.
FileRead ReadBoundedFileAt(int directoryFd, const char* name, size_t limit);

}  // namespace sim::scenario
