// Reading the files a command is given as outside input: only a regular file, opened so that a
// FIFO cannot hold the open, and never more than the caller's bound, so that a link to a device
// or an ever-growing file is refused instead of read without end. A large file (an image to
// hash) is mapped rather than read: its pages are the page cache's, with no copy and no
// zero-filled buffer.
#pragma once
#include <cstddef>
#include <filesystem>
#include <span>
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

// A regular file mapped read-only and private, its pages faulted in at once (they are about to
// be read whole), or read where its file system cannot map it. Its bytes are the file's size
// when it was opened. The file must not be truncated while mapped: pages beyond a new end
// cannot be read (SIGBUS), as with any mapping.
class InputFile {
 public:
  // Maps the regular file at `path`, at most `maxBytes`. Throws InputFileError, with the
  // messages of ReadInputFile.
  static InputFile Map(const std::filesystem::path& path, size_t maxBytes);

  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::span<const UINT8> Bytes() const { return {data_, size_}; }

 private:
  const UINT8* data_ = nullptr;  // null for an empty file, which is not mapped
  size_t size_ = 0;
  bool mapped_ = false;       // data_ is a mapping of size_ bytes, unmapped on destruction
  std::vector<UINT8> owned_;  // the bytes read, when the file could not be mapped
};

}  // namespace dxesim
