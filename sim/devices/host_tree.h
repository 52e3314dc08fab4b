// A directory of the host that holds state of the simulated machine (the state directory's
// device flash, the files of its disks). What it holds is outside input: it is reached through
// a descriptor opened once, every name is one component opened relative to its directory
// without following a link, only regular files and directories are taken, and no read goes
// past the bound its caller gives.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// What() names the file and the problem.
class HostTreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HostTree {
 public:
  struct Entry {
    std::string name;
    bool directory = false;
    UINT64 size = 0;  // a file's
  };
  struct Skipped {
    std::string name;
    std::string what;  // "a symbolic link", "cannot be checked: ..."
  };
  struct Listing {
    std::vector<Entry> entries;
    std::vector<Skipped> skipped;  // links, devices and the like
  };

  // Opens `dir`, creating it (and its parents) when asked and missing. Throws HostTreeError.
  static HostTree Open(const std::filesystem::path& dir, bool create);
  // The same directory on a descriptor of its own. Throws HostTreeError.
  HostTree Duplicate() const;
  // One component below; nothing when it is missing and `create` is false. Throws
  // HostTreeError for a link or anything that is not a directory in its place.
  std::optional<HostTree> Subdirectory(std::string_view name, bool create) const;

  HostTree(HostTree&& other) noexcept;
  HostTree& operator=(HostTree&& other) noexcept;
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;
  ~HostTree();

  const std::filesystem::path& Path() const { return path_; }

  // The file's bytes; nothing when it is missing. Throws for a link, a file that is not
  // regular or one longer than `limit`.
  std::optional<std::vector<UINT8>> ReadFile(std::string_view name, UINT64 limit) const;
  // Replaces the file whole: a temporary file written, flushed and renamed over it, so that a
  // run killed at any moment leaves the old file or the new one.
  void ReplaceFile(std::string_view name, std::span<const UINT8> bytes) const;
  // Writes into the file at `offset` (created when missing), without flushing.
  void WriteAt(std::string_view name, UINT64 offset, std::span<const UINT8> bytes) const;
  void Truncate(std::string_view name, UINT64 size) const;
  void MakeDirectory(std::string_view name) const;
  // Removes a file or an empty directory; a missing one is no error.
  void Remove(std::string_view name) const;
  void Rename(std::string_view from, std::string_view to) const;
  // At most `maxEntries` entries (more is an error), "." and ".." left out.
  Listing List(size_t maxEntries) const;
  // Removes the tree below `name` (links themselves, never what they name).
  void RemoveTree(std::string_view name) const;

  // A name is one component: not empty, not "." or "..", without '/' or NUL.
  static bool IsComponent(std::string_view name);

 private:
  HostTree(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string Name(std::string_view name) const;
  void Check(std::string_view name) const;

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace sim
