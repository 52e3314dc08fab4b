// The state directory of a run: where what a machine keeps across runs lives (variables.json,
// later disks and device flash). Its content is outside input: the directory is opened once,
// every file in it is opened relative to that descriptor without following links, only regular
// files are read, and no read goes past what the machine's stores can hold.
//
// One run at a time: Open takes an exclusive lock (flock on .dxesim.lock inside) for the life of
// the object. The lock belongs to the open file, so a forked child shares it (and may save); a
// second Open anywhere fails at once while it is held. The lock file stays; removing it would
// let two runs lock two different files.
//
// Saving is atomic: the new file is written to a temporary file (O_EXCL, in the directory),
// flushed, given the old file's mode, renamed over the old one and the directory flushed, so a
// run killed at any moment leaves the old file or the new one. Open removes the temporary files
// that killed saves left behind.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/machine/variable_spec.h"
#include "sim/runtime/variable_store.h"

namespace sim {

// A state directory that cannot be used, or a state file in it that cannot be read or written;
// what() names the directory or file and the problem.
class StateDirError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StateDirectory {
 public:
  static constexpr std::string_view kVariablesFile = "variables.json";
  static constexpr std::string_view kLockFile = ".dxesim.lock";

  // Creates the directory when missing, opens it, takes the run lock and removes leftovers of
  // killed saves. Throws StateDirError.
  static StateDirectory Open(const std::filesystem::path& dir);
  // Opens an existing directory only to read it, also while a run holds it: no lock is taken,
  // nothing is created or removed, and a save throws. A run replaces a file by renaming a whole
  // new one over it, so a read sees the old file or the new. Throws StateDirError.
  static StateDirectory OpenReadOnly(const std::filesystem::path& dir);

  StateDirectory(StateDirectory&& other) noexcept;
  StateDirectory& operator=(StateDirectory&& other) noexcept;
  StateDirectory(const StateDirectory&) = delete;
  StateDirectory& operator=(const StateDirectory&) = delete;
  ~StateDirectory();

  // Replaces the store's content with variables.json. Without that file the store is emptied
  // and the result is false. A file that is a link, not a regular file, longer than a store
  // of `limits` can give, or not a valid state file throws StateDirError and leaves the store
  // unchanged.
  bool LoadVariables(VariableStore& store, const VariableLimits& limits = {}) const;
  // Writes variables.json atomically, keeping the mode of the file it replaces (0600 for a new
  // one). Throws StateDirError.
  void SaveVariables(const VariableStore& store) const;

  const std::filesystem::path& Path() const { return path_; }

 private:
  StateDirectory(std::filesystem::path path, int dirFd, int lockFd);
  void Close() noexcept;
  void RemoveLeftovers() const;
  std::string FileName(std::string_view name) const;

  std::filesystem::path path_;
  int dirFd_ = -1;
  int lockFd_ = -1;  // -1 when opened read-only
};

}  // namespace sim
