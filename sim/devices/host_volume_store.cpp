/*
 * Keeps a partition's files as a directory tree on the host and makes changes to it through a
 * journal. Open seeds the tree from the description when it does not exist yet, replays a change
 * left in the journal and only then returns the store, so that Load sees no half-made change.
 * Write, Create and Remove all go through Keep, which records the change, makes it with Make and
 * empties the journal. Replay uses the same Make, so each kind of change must give the same result
 * when made twice.
 */
#include "sim/devices/host_volume_store.h"

#include <fstream>
#include <stdexcept>

#include "sim/devices/device_state_directory.h"
#include "sim/devices/file_volume.h"
#include "sim/runtime/utf16.h"
#include "sim/services/crc32.h"

namespace sim {
namespace {

// Starts each record and is covered by its checksum.
constexpr char kJournalMagic[4] = {'D', 'X', 'J', '1'};
// A journal record is a change of at most one write; this bounds what is read back.
constexpr UINT64 kMaxJournalBytes = (UINT64{512} << 20) + (UINT64{1} << 20);

template <typename T>
void Put(std::vector<UINT8>& out, T value) {
  // Lowest byte first, whatever the host's byte order: the UINT32 0x102 becomes 02 01 00 00.
  // Reader::Get is the inverse.
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<UINT8>(static_cast<UINT64>(value) >> (8 * i)));
}

// Reads little-endian values from a record, failing once past its end.
class Reader {
 public:
  explicit Reader(std::span<const UINT8> bytes) : bytes_(bytes) {}
  template <typename T>
  std::optional<T> Get() {
    // at_ never passes the end, so the subtraction cannot wrap, while at_ + size could for a huge
    // size read from the record.
    if (bytes_.size() - at_ < sizeof(T)) return std::nullopt;
    UINT64 value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<UINT64>(bytes_[at_ + i]) << (8 * i);
    at_ += sizeof(T);
    return static_cast<T>(value);
  }
  std::optional<std::span<const UINT8>> Take(UINT64 size) {
    if (bytes_.size() - at_ < size) return std::nullopt;
    auto part = bytes_.subspan(at_, size);
    at_ += size;
    return part;
  }
  size_t At() const { return at_; }

 private:
  std::span<const UINT8> bytes_;
  size_t at_ = 0;
};

// Throws std::invalid_argument, as this is an error in the description, not in the stored tree. An
// empty file gives an empty vector; one that shrinks after it was measured fails at the read.
std::vector<UINT8> ReadDescriptionFile(const std::string& owner, const DiskFileSpec& file) {
  const auto fail = [&](const std::string& why) {
    return std::invalid_argument(owner + ": the host file " + file.hostPath + " of " + file.path + " " + why);
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(file.hostPath, error)) throw fail("is not a regular file");
  const auto size = std::filesystem::file_size(file.hostPath, error);
  if (error) throw fail("cannot be read: " + error.message());
  if (size > kMaxHostFileBytes) throw fail("is larger than a disk file may be");
  std::ifstream in(file.hostPath, std::ios::binary);
  std::vector<UINT8> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) throw fail("cannot be read");
  return bytes;
}

// A name may be valid UTF-16 and still hold a '/' or NUL, which the host could not store as one
// component.
std::string HostName(std::u16string_view name) {
  auto utf8 = Utf16ToUtf8(name);
  if (!utf8 || !HostTree::IsComponent(*utf8)) throw HostTreeError("a name that cannot be a host file name");
  return *utf8;
}

// Writes the volume's node (and what lies below it) into `dir`.
void Seed(const FileVolume& volume, size_t node, const HostTree& dir) {
  for (size_t child : volume.At(node).children) {
    const FileVolume::Node& n = volume.At(child);
    const std::string name = HostName(n.name);
    if (n.directory) {
      // With `create` true, Subdirectory returns a directory or throws, so the result can be
      // dereferenced.
      Seed(volume, child, *dir.Subdirectory(name, true));
    } else {
      // Also creates an empty file, since WriteAt creates the file before it has anything to
      // write.
      dir.WriteAt(name, 0, n.content);
    }
  }
}

}  // namespace

HostVolumeStore HostVolumeStore::Open(const DeviceStateDirectory& state, std::string_view disk, UINT32 partition,
                                      std::span<const DiskFileSpec> files, const std::string& owner) {
  HostTree diskDir = *state.DiskDirectory(disk, true);
  const std::string name = std::to_string(partition);
  // An existing directory wins: the description's files are used only to make the tree the first
  // time, so later runs keep what was written.
  std::optional<HostTree> root = diskDir.Subdirectory(name, false);
  if (!root) {
    // Made aside and renamed into place: a run killed while it is made leaves none.
    const std::string seed = ".seed-" + name;
    // Clears what an interrupted earlier seeding left, so that none of its files end up in the new
    // tree.
    diskDir.RemoveTree(seed);
    {
      std::vector<DiskFileSpec> own(files.begin(), files.end());
      for (DiskFileSpec& file : own)
        if (!file.hostPath.empty()) {
          // The host files are read before the seed directory is made, so one that cannot be read
          // stops Open with nothing half built.
          file.bytes = ReadDescriptionFile(owner, file);
          file.hostPath.clear();
        }
      // The volume refers to the specs in `own`, which must therefore live until Seed is done.
      const FileVolume description(owner, own);
      Seed(description, FileVolume::kRoot, *diskDir.Subdirectory(seed, true));
    }
    // From here on the tree counts as made. Seed, tree and journal are siblings in the disk's
    // directory, for partition 1 ".seed-1", "1" and "1.journal", so the journal never shows up as
    // a file of the volume.
    diskDir.Rename(seed, name);
    root = diskDir.Subdirectory(name, false);
    if (!root) throw HostTreeError((diskDir.Path() / name).string() + " vanished as it was made");
  }
  HostVolumeStore store(std::move(diskDir), std::move(*root), name + ".journal");
  store.ReplayJournal();
  return store;
}

// Opens the directory that holds the last name: for {"a", "b", "c"} it enters "a", then "b", and
// leaves "c" to the caller. A single name gives the root, and missing directories are not created.
HostTree HostVolumeStore::Parent(std::span<const std::string> names) const {
  if (names.empty()) throw HostTreeError(root_.Path().string() + ": a change without a name");
  HostTree dir = root_.Duplicate();  // the directory opened once, never found again by its path
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    std::optional<HostTree> sub = dir.Subdirectory(names[i], false);
    if (!sub) throw HostTreeError((dir.Path() / names[i]).string() + " is missing");
    dir = std::move(*sub);
  }
  return dir;
}

// Each case can be repeated: the same bytes go to the same offset, creating accepts what exists,
// and removing accepts what is missing.
void HostVolumeStore::Make(Change change, std::span<const std::string> names, UINT64 offset,
                           std::span<const UINT8> bytes) const {
  const HostTree parent = Parent(names);
  const std::string& last = names.back();
  switch (change) {
    case Change::Write:
      parent.WriteAt(last, offset, bytes);
      return;
    case Change::Create:
      parent.WriteAt(last, 0, {});
      return;
    case Change::CreateDirectory:
      parent.MakeDirectory(last);
      return;
    case Change::Remove:
      parent.Remove(last);
      return;
  }
  throw HostTreeError("an unknown change");
}

// The record holds magic, change, name count, each name with its length, offset, byte count, bytes
// and CRC32. Creating "A" takes 4 + 1 + 4 + (4 + 1) + 8 + 8 + 4 = 34 bytes.
void HostVolumeStore::Keep(Change change, std::span<const std::string> names, UINT64 offset,
                           std::span<const UINT8> bytes) {
  std::vector<UINT8> record(kJournalMagic, kJournalMagic + 4);
  record.reserve(64 + bytes.size());
  Put<UINT8>(record, static_cast<UINT8>(change));
  Put<UINT32>(record, static_cast<UINT32>(names.size()));
  for (const std::string& name : names) {
    Put<UINT32>(record, static_cast<UINT32>(name.size()));
    record.insert(record.end(), name.begin(), name.end());
  }
  Put<UINT64>(record, offset);
  Put<UINT64>(record, bytes.size());
  record.insert(record.end(), bytes.begin(), bytes.end());
  // The checksum is computed over everything before it, then appended.
  Put<UINT32>(record, Crc32(record));
  disk_.WriteAt(journal_, 0, record);
  // Cuts off what a longer earlier record may have left behind; replay expects the checksum in the
  // last four bytes.
  disk_.Truncate(journal_, record.size());
  try {
    Make(change, names, offset, bytes);
  } catch (const HostTreeError&) {
    // Not made, and not to be made again at the next Open.
    disk_.Truncate(journal_, 0);
    throw;
  }
  // The change is complete, so its record must go. A run killed just before this repeats the
  // change at the next Open, with the same result.
  disk_.Truncate(journal_, 0);
}

void HostVolumeStore::ReplayJournal() {
  const std::optional<std::vector<UINT8>> record = disk_.ReadFile(journal_, kMaxJournalBytes);
  if (!record || record->empty()) return;
  const auto decode = [&]() -> bool {
    // Keeps the subtraction below from wrapping; the last four bytes are the checksum, the rest is
    // the body.
    if (record->size() < 8) return false;
    const size_t body = record->size() - 4;
    Reader crc(std::span(*record).subspan(body));
    if (crc.Get<UINT32>() != Crc32(std::span(record->data(), body))) return false;  // torn: never began
    Reader in(std::span(record->data(), body));
    if (!in.Take(4)) return false;
    const auto change = in.Get<UINT8>();
    const auto count = in.Get<UINT32>();
    // A file may lie one level below the deepest directory, hence one name more than
    // kMaxVolumeDepth.
    if (!change || !count || *count == 0 || *count > kMaxVolumeDepth + 1) return false;
    std::vector<std::string> names;
    for (UINT32 i = 0; i < *count; ++i) {
      const auto length = in.Get<UINT32>();
      if (!length) return false;
      const auto name = in.Take(*length);
      if (!name) return false;
      names.emplace_back(name->begin(), name->end());
      // Names from the journal are checked again before they are used on the host.
      if (!HostTree::IsComponent(names.back())) return false;
    }
    const auto offset = in.Get<UINT64>();
    const auto size = in.Get<UINT64>();
    if (!offset || !size) return false;
    const auto bytes = in.Take(*size);
    // The fields must fill the body exactly; leftover bytes make the record invalid.
    if (!bytes || in.At() != body) return false;
    if (*change < 1 || *change > 4) return false;
    try {
      Make(static_cast<Change>(*change), names, *offset, *bytes);
    } catch (const HostTreeError&) {
      return false;  // a change that cannot be made (its directory is gone) is dropped, not retried forever
    }
    return true;
  };
  (void)decode();  // a record that does not decode is a change that never began
  // Emptied whether or not the change was made, so a bad record cannot stop every later Open.
  disk_.Truncate(journal_, 0);
}

void HostVolumeStore::Write(std::span<const std::string> names, UINT64 offset, std::span<const UINT8> bytes) {
  Keep(Change::Write, names, offset, bytes);
}

void HostVolumeStore::Create(std::span<const std::string> names, bool directory) {
  Keep(directory ? Change::CreateDirectory : Change::Create, names, 0, {});
}

void HostVolumeStore::Remove(std::span<const std::string> names) { Keep(Change::Remove, names, 0, {}); }

// Walks the tree depth first, with `names` as the path of the current entry: each entry is pushed
// before its use and popped on every way out. A directory is listed ahead of its contents. Entries
// a FAT volume cannot show are reported in `skipped` and stay on the host.
HostVolumeStore::Loaded HostVolumeStore::Load(UINT64 byteLimit) const {
  Loaded loaded;
  UINT64 bytes = 0;
  std::vector<std::string> names;
  const auto walk = [&](auto& self, const HostTree& dir) -> void {
    HostTree::Listing listing = dir.List(kMaxDirectoryEntries);
    const auto where = [&](const std::string& name) {
      std::string path;
      for (const std::string& n : names) path += n + "/";
      return path + name;
    };
    for (const HostTree::Skipped& skipped : listing.skipped)
      loaded.skipped.push_back(where(skipped.name) + ": " + skipped.what);
    std::vector<std::u16string> seen;
    for (const HostTree::Entry& entry : listing.entries) {
      const auto name = Utf8ToUtf16(entry.name);
      if (!name || !FileVolume::IsValidName(*name)) {
        loaded.skipped.push_back(where(entry.name) + ": not a name a FAT file system can hold");
        continue;
      }
      bool twice = false;
      // The host may hold both "A.txt" and "a.txt", which FAT treats as one name. The first one
      // listed is kept.
      for (const std::u16string& other : seen) twice = twice || FileVolume::SameName(other, *name);
      if (twice) {
        loaded.skipped.push_back(where(entry.name) + ": another entry has this name in another case");
        continue;
      }
      seen.push_back(*name);
      names.push_back(entry.name);
      if (entry.directory) {
        // `names` already includes this directory, so one at exactly kMaxVolumeDepth is still
        // entered.
        if (names.size() > kMaxVolumeDepth) {
          loaded.skipped.push_back(where("") + ": deeper than " + std::to_string(kMaxVolumeDepth) + " directories");
          names.pop_back();
          continue;
        }
        loaded.entries.push_back({names, true, {}});
        self(self, *dir.Subdirectory(entry.name, false));
      } else {
        // The limit covers all files together: with 100 bytes allowed and 60 loaded, the next file
        // may hold 40. ReadFile throws beyond that, so the subtraction cannot wrap. A file that
        // has vanished since the listing is left out.
        std::optional<std::vector<UINT8>> content = dir.ReadFile(entry.name, byteLimit - bytes);
        if (content) {
          bytes += content->size();
          loaded.entries.push_back({names, false, std::move(*content)});
        }
      }
      names.pop_back();
    }
  };
  walk(walk, root_);
  return loaded;
}

}  // namespace sim
