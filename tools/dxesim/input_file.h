// Reading the files a command is given as outside input: only a regular file, opened so that a
// FIFO cannot hold the open, and never more than the caller's bound, so that a link to a device
// or an ever-growing file is refused instead of read without end.
#pragma once
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "uefi/base_types.h"

namespace dxesim {

// A file that cannot be read or used; the message names it and says why.
class InputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole of the regular file at `path`, at most `maxBytes`. Throws InputFileError.
std::vector<UINT8> ReadInputFile(const std::filesystem::path& path, size_t maxBytes);

}  // namespace dxesim
