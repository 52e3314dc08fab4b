// The host directory that keeps a writable file system's files across boots and runs: the state's
// copy of a partition (disks/<disk>/<partition>/ of the device state directory), made from the
// machine's description the first time and read back at every boot.
//
// Every change is kept before the file system reports it done, and a run killed at any moment
// leaves each change whole or not at all: the change is first written as one record to the
// partition's journal (disks/<disk>/<partition>.journal, with a checksum), then made in the
// directory, then the journal is emptied. A journal left behind holds a change that may be half
// made: the next Open makes it again; a torn record (its checksum does not match) is a change
// that never began, and is dropped. Changes are not flushed to the disk one by one: they survive
// the run's end and its being killed, not a crash of the host.
//
// What the directory holds is outside input (HostTree): no link is followed, only regular files
// and directories are taken (anything else, a name that is not valid UTF-8 or that a FAT name
// cannot be, and a second name that differs only in case are left out and reported), the tree
// is at most kMaxVolumeDepth deep, and no more than the partition's size is read.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/devices/host_tree.h"
#include "sim/machine/disk_spec.h"

namespace sim {

class DeviceStateDirectory;

constexpr size_t kMaxVolumeDepth = 16;
constexpr size_t kMaxDirectoryEntries = 16384;

class HostVolumeStore {
 public:
  // One entry read back: its names from the root (host names, UTF-8), whether it is a
  // directory, and a file's bytes.
  struct Entry {
    std::vector<std::string> names;
    bool directory = false;
    std::vector<UINT8> bytes;
  };
  struct Loaded {
    std::vector<Entry> entries;        // parents before children
    std::vector<std::string> skipped;  // what was left out, and why
  };

  // Opens the partition's copy in `state`, making it from `files` when it does not exist yet
  // (whole or not at all), and makes again a change a killed run left half made. Throws
  // HostTreeError, and std::invalid_argument for a description file that cannot be read.
  static HostVolumeStore Open(const DeviceStateDirectory& state, std::string_view disk, UINT32 partition,
                              std::span<const DiskFileSpec> files, const std::string& owner);

  // Reads the tree, at most `byteLimit` bytes of files. Throws HostTreeError.
  Loaded Load(UINT64 byteLimit) const;

  // The changes, each kept before it returns; `names` are host names from the root. Throw
  // HostTreeError, the directory as it was.
  void Write(std::span<const std::string> names, UINT64 offset, std::span<const UINT8> bytes);
  void Create(std::span<const std::string> names, bool directory);
  void Remove(std::span<const std::string> names);

  const std::filesystem::path& Path() const { return root_.Path(); }

 private:
  enum class Change : UINT8 { Write = 1, Create = 2, CreateDirectory = 3, Remove = 4 };
  HostVolumeStore(HostTree disk, HostTree root, std::string journal)
      : disk_(std::move(disk)), root_(std::move(root)), journal_(std::move(journal)) {}
  void Keep(Change change, std::span<const std::string> names, UINT64 offset, std::span<const UINT8> bytes);
  void Make(Change change, std::span<const std::string> names, UINT64 offset, std::span<const UINT8> bytes) const;
  void ReplayJournal();
  // The directory that holds the last name.
  HostTree Parent(std::span<const std::string> names) const;

  HostTree disk_;  // disks/<disk>, which holds the journal
  HostTree root_;  // disks/<disk>/<partition>
  std::string journal_;
};

}  // namespace sim
