// The files of one FAT partition as a tree of directories and files: built from the machine's
// description, with the directories its paths imply, and looked up as FAT does, names compared
// without regard to case. The tree is the file system's model on its own, apart from the
// protocol that serves it (SimpleFileSystem), so that it can grow writes and persistence.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine/disk_spec.h"
#include "uefi/base_types.h"

namespace sim {

// A host file bigger than this is refused.
constexpr UINT64 kMaxHostFileBytes = UINT64{512} << 20;

class FileVolume {
 public:
  struct Node {
    std::u16string name;  // as the description spells it; empty for the root
    bool directory = false;
    UINT64 attribute = 0;          // EFI_FILE_DIRECTORY for a directory
    size_t parent = 0;             // the root is its own parent
    std::vector<size_t> children;  // in the order the description gives them
    std::span<const UINT8> content;
    const DiskFileSpec* spec = nullptr;  // the file's description; null for a directory
  };
  static constexpr size_t kRoot = 0;

  // Reads every host file. Throws std::invalid_argument, naming `owner` ("disk \"ssd\"
  // partition 1") and the path, for an empty or malformed path, a name given twice, a file
  // where a directory is needed, or a host file that is not a regular file, cannot be read or
  // is larger than kMaxHostFileBytes. The specs must outlive the volume.
  FileVolume(std::string_view owner, std::span<const DiskFileSpec> files);
  FileVolume(const FileVolume&) = delete;
  FileVolume& operator=(const FileVolume&) = delete;

  const Node& At(size_t node) const { return nodes_[node]; }
  size_t NodeCount() const { return nodes_.size(); }
  // Bytes of all files.
  UINT64 UsedBytes() const { return usedBytes_; }

  // The node `path` names, starting at directory `from`: `\` separates names, a leading `\`
  // starts at the root, "." stays and ".." goes up (not above the root), empty names are
  // skipped. Nothing when a name is missing or a file stands where a directory is needed.
  std::optional<size_t> Lookup(size_t from, std::u16string_view path) const;

  // FAT's folding of a name character for comparison: a-z and U+00E0-U+00FE (but U+00F7) to
  // upper case; every other character stays.
  static char16_t FoldToUpper(char16_t c);
  static bool SameName(std::u16string_view a, std::u16string_view b);

 private:
  std::optional<size_t> Child(size_t directory, std::u16string_view name) const;
  size_t AddDirectory(size_t parent, std::u16string name);

  std::vector<Node> nodes_;
  std::vector<std::vector<UINT8>> hostContent_;  // the host files' bytes, read once
  UINT64 usedBytes_ = 0;
};

}  // namespace sim
