/*
 * Holds a partition's file tree as a flat vector of nodes that name their parent and children by
 * index. One constructor builds a read-only tree from the description; the other makes a writable
 * one, either in memory or loaded from a HostVolumeStore. Create, Write and Remove check their
 * arguments, pass the change to the store if there is one, and only then alter the nodes, so a
 * store that throws leaves the tree as it was. Removed nodes keep their slot, which keeps the
 * indices callers hold from shifting. Names are matched through SameName, without regard to case.
 */
#include "sim/devices/file_volume.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "sim/devices/host_volume_store.h"
#include "sim/runtime/utf16.h"
#include "uefi/file_info.h"

namespace sim {
namespace {

// Characters FAT does not allow in a long name, besides the separators and control characters.
constexpr std::u16string_view kForbidden = u"\"*:<>?|";

// Empty parts are dropped, so "\EFI\\BOOT\" gives EFI and BOOT, and "\" gives nothing. The results
// are views into `path`, whose characters must outlive them.
std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::vector<UINT8> ReadHostFile(const std::string& owner, const DiskFileSpec& file) {
  const auto fail = [&](const std::string& why) -> std::invalid_argument {
    return std::invalid_argument(owner + ": the host file " + file.hostPath + " of " + file.path + " " + why);
  };
  std::error_code error;
  // A FIFO or a device would block or never end: only regular files are read.
  if (!std::filesystem::is_regular_file(file.hostPath, error)) throw fail("is not a regular file");
  const auto size = std::filesystem::file_size(file.hostPath, error);
  if (error) throw fail("cannot be read: " + error.message());
  // Checked before the buffer is allocated, so the size of a host file cannot demand unbounded
  // memory.
  if (size > kMaxHostFileBytes)
    throw fail("has " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxHostFileBytes) +
               " a disk file may hold");
  std::ifstream in(file.hostPath, std::ios::binary);
  std::vector<UINT8> bytes(size);
  // The read must deliver all the bytes: a file that shrank since its size was taken fails here.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) throw fail("cannot be read");
  // A file that grew since its size was taken is read as it was then.
  return bytes;
}

}  // namespace

// Covers ASCII and the Latin-1 letters: 0xE9 becomes 0xC9. 0xF7 is the division sign, not a
// letter, and 0xFF is left alone because its capital lies outside Latin-1. Other characters match
// only themselves.
char16_t FileVolume::FoldToUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

bool FileVolume::SameName(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so names of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldToUpper(a[i]) != FoldToUpper(b[i])) return false;
  return true;
}

// Builds the read-only tree. Files may come in any order, as missing directories on the way are
// created. The nodes keep pointers to the elements of `files`, which must therefore outlive the
// volume.
FileVolume::FileVolume(std::string_view owner, std::span<const DiskFileSpec> files) {
  const std::string who(owner);
  // The root is its own parent, so ".." at the top stays there.
  nodes_.push_back(Node{u"", true, EFI_FILE_DIRECTORY, kRoot, {}, {}, nullptr, {}, false});
  hostContent_.reserve(files.size());
  for (const DiskFileSpec& file : files) {
    const auto fail = [&](const std::string& why) {
      return std::invalid_argument(who + ": the file path \"" + file.path + "\" " + why);
    };
    auto path = Utf8ToUtf16(file.path);
    if (!path) throw fail("is not valid UTF-8");
    // Both separators are accepted in descriptions; from here on only the backslash counts.
    for (char16_t& c : *path)
      if (c == u'/') c = u'\\';
    const auto names = SplitPath(*path);
    if (names.empty()) throw fail("names no file");
    // A path that ends with a separator describes a directory, which may stay empty.
    const bool directoryOnly = path->back() == u'\\';
    if (directoryOnly && (!file.Content().empty() || !file.hostPath.empty()))
      throw fail("names a directory but has content");
    // The whole path is checked before the tree is touched. Lookup gives "." and ".." a meaning of
    // their own, so nodes with those names could not be reached.
    for (std::u16string_view name : names) {
      if (name == u"." || name == u"..") throw fail("holds a . or .. name");
      for (char16_t c : name)
        if (c < 0x20 || kForbidden.find(c) != std::u16string_view::npos)
          throw fail("holds a character a FAT name may not hold");
    }
    size_t directory = kRoot;
    // Walks all names but the last: for "EFI\BOOT\A.EFI" it finds or makes EFI and then BOOT,
    // leaving A.EFI for the code below.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      const auto existing = Child(directory, names[i]);
      if (!existing) {
        directory = AddDirectory(directory, std::u16string(names[i]));
      } else if (!nodes_[*existing].directory) {
        throw fail("goes through a file as if it were a directory");
      } else {
        directory = *existing;
      }
    }
    const auto existing = Child(directory, names.back());
    if (directoryOnly && existing && nodes_[*existing].directory) continue;  // already implied by another path
    if (existing) throw fail("is given twice (names are compared without regard to case)");
    if (directoryOnly) {
      const size_t added = AddDirectory(directory, std::u16string(names.back()));
      nodes_[added].attribute |= file.attributes;
      continue;
    }

    Node node;
    node.name = std::u16string(names.back());
    // Masking the bit keeps the attribute in step with node.directory, which is false for a file.
    node.attribute = file.attributes & ~EFI_FILE_DIRECTORY;
    node.parent = directory;
    node.spec = &file;
    if (!file.hostPath.empty()) {
      hostContent_.push_back(ReadHostFile(who, file));
      node.content = hostContent_.back();
    } else {
      node.content = file.Content();
    }
    usedBytes_ += node.content.size();
    nodes_.push_back(std::move(node));
    // The index is taken after the push, when the new node is the last one.
    nodes_[directory].children.push_back(nodes_.size() - 1);
  }
}

// Stricter than the check on description paths: this is one name, so separators are refused as
// well. Create relies on it.
bool FileVolume::IsValidName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'\\' || c == u'/' || kForbidden.find(c) != std::u16string_view::npos) return false;
  return Utf16ToUtf8(name).has_value();  // an unpaired surrogate has no host name
}

// Builds the writable tree. Without a store it starts from the description. With one, the store's
// entries decide what exists, and the description only adds attributes and the spec pointer to
// paths that match; a described file the store lacks does not appear. `skipped` is set only when a
// store is loaded.
FileVolume::FileVolume(std::string_view owner, std::span<const DiskFileSpec> files, HostVolumeStore* store,
                       UINT64 byteLimit, std::vector<std::string>& skipped)
    : writable_(true), store_(store) {
  if (store == nullptr) {
    // In memory: the description's tree, its contents owned so that they can change.
    const FileVolume description(owner, files);
    nodes_ = description.nodes_;
    usedBytes_ = description.usedBytes_;
    for (Node& node : nodes_) {
      // The host file contents belong to `description`, which is gone after the return, so each
      // node needs its own copy before content is set from it.
      node.data.assign(node.content.begin(), node.content.end());
      node.content = node.data;
    }
    return;
  }
  // The description's attributes and names, by path.
  struct Described {
    std::vector<std::u16string> names;
    const DiskFileSpec* spec;
  };
  std::vector<Described> described;
  for (const DiskFileSpec& file : files) {
    auto path = Utf8ToUtf16(file.path);
    if (!path) continue;  // the seed refused it already
    for (char16_t& c : *path)
      if (c == u'/') c = u'\\';
    std::vector<std::u16string> names;
    for (std::u16string_view name : SplitPath(*path)) names.emplace_back(name);
    described.push_back({std::move(names), &file});
  }
  // Finds the description of a path, comparing depth first and then name by name without case, so
  // "efi\boot" in the store matches "EFI\BOOT". The first match wins, and null means the path was
  // not described.
  const auto describe = [&](const std::vector<std::u16string>& names) -> const DiskFileSpec* {
    for (const Described& d : described) {
      if (d.names.size() != names.size()) continue;  // another depth
      bool same = true;
      for (size_t i = 0; same && i < names.size(); ++i) same = SameName(d.names[i], names[i]);
      if (same) return d.spec;
    }
    return nullptr;
  };

  nodes_.push_back(Node{u"", true, EFI_FILE_DIRECTORY, kRoot, {}, {}, nullptr, {}, false});
  HostVolumeStore::Loaded loaded = store->Load(byteLimit);
  skipped = std::move(loaded.skipped);
  std::vector<std::u16string> names;
  for (HostVolumeStore::Entry& entry : loaded.entries) {
    names.clear();
    for (const std::string& host : entry.names) names.push_back(*Utf8ToUtf16(host));  // checked by Load
    size_t parent = kRoot;
    // The dereference depends on the store listing a directory before what it contains; an entry
    // ahead of its parent would have no Child to find.
    for (size_t i = 0; i + 1 < names.size(); ++i) parent = *Child(parent, names[i]);  // parents come first
    const DiskFileSpec* spec = describe(names);
    if (entry.directory) {
      const size_t added = AddDirectory(parent, names.back());
      if (spec != nullptr) nodes_[added].attribute |= spec->attributes & ~EFI_FILE_DIRECTORY;
      continue;
    }
    Node node;
    node.name = names.back();
    // A file the description does not mention, such as one created in an earlier run, gets the
    // archive attribute alone.
    node.attribute = spec != nullptr ? spec->attributes & ~EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
    node.parent = parent;
    node.spec = spec;
    node.data = std::move(entry.bytes);
    usedBytes_ += node.data.size();
    nodes_.push_back(std::move(node));
    // Set only after the move into nodes_, so that it is taken from the data of the stored node
    // rather than from the local one.
    nodes_.back().content = nodes_.back().data;
    nodes_[parent].children.push_back(nodes_.size() - 1);
  }
}

// Climbs from the node to the root and then reverses, giving names from the top down. The root
// itself gives an empty list, which Create extends for a new entry at the top.
std::vector<std::string> FileVolume::HostNames(size_t node) const {
  std::vector<std::string> names;
  for (size_t at = node; at != kRoot; at = nodes_[at].parent) {
    auto utf8 = Utf16ToUtf8(nodes_[at].name);
    if (!utf8) throw std::logic_error("a name that is not valid UTF-16");
    names.push_back(std::move(*utf8));
  }
  return {names.rbegin(), names.rend()};
}

void FileVolume::CheckWritable(size_t node) const {
  if (!writable_) throw std::logic_error("a change to a read-only volume");
  // Slots of removed nodes are still there, so a stale index is caught by the flag and not by the
  // range.
  if (node >= nodes_.size() || nodes_[node].removed) throw std::logic_error("a change to a node that is gone");
}

// Adds an empty file or directory and returns its index. Callers must have checked the name: an
// invalid or existing one is a logic_error, whereas too much depth is a HostTreeError.
size_t FileVolume::Create(size_t directory, std::u16string_view name, bool isDirectory, UINT64 attribute) {
  CheckWritable(directory);
  if (!nodes_[directory].directory || !IsValidName(name) || Child(directory, name))
    throw std::logic_error("a name that cannot be created here");
  std::vector<std::string> host = HostNames(directory);
  // Only directories are limited: a parent already kMaxVolumeDepth names deep can still take files
  // but no further directory.
  if (host.size() >= kMaxVolumeDepth && isDirectory) throw HostTreeError("deeper than the volume may go");
  auto utf8 = Utf16ToUtf8(name);
  if (!utf8) throw std::logic_error("a name that is not valid UTF-16");
  host.push_back(std::move(*utf8));
  if (store_ != nullptr) store_->Create(host, isDirectory);
  Node node;
  node.name = std::u16string(name);
  node.directory = isDirectory;
  node.attribute = isDirectory ? (attribute | EFI_FILE_DIRECTORY) : (attribute & ~EFI_FILE_DIRECTORY);
  node.parent = directory;
  // The push may reallocate nodes_, so references to nodes taken before it would dangle; the code
  // goes by index instead.
  nodes_.push_back(std::move(node));
  nodes_[directory].children.push_back(nodes_.size() - 1);
  return nodes_.size() - 1;
}

void FileVolume::Write(size_t node, UINT64 offset, std::span<const UINT8> bytes) {
  CheckWritable(node);
  Node& n = nodes_[node];
  if (n.directory) throw std::logic_error("a write to a directory");
  // An empty write changes nothing, even with an offset beyond the end, so it cannot be used to
  // extend a file.
  if (bytes.empty()) return;
  if (store_ != nullptr) store_->Write(HostNames(node), offset, bytes);
  const UINT64 end = offset + bytes.size();
  if (end > n.data.size()) {
    usedBytes_ += end - n.data.size();
    // A gap before the offset is filled with zeros. Writing 4 bytes at offset 20 of a 10-byte file
    // grows it to 24, adds 14 to usedBytes_ and leaves bytes 10 to 19 zero.
    n.data.resize(end);
  }
  std::copy(bytes.begin(), bytes.end(), n.data.begin() + static_cast<std::ptrdiff_t>(offset));
  // Repeated after each write because the resize may have moved or lengthened the data.
  n.content = n.data;
}

void FileVolume::Remove(size_t node) {
  CheckWritable(node);
  Node& n = nodes_[node];
  // Removal is not recursive: a directory has to be emptied first, or its children would be left
  // with a removed parent.
  if (node == kRoot || (n.directory && !n.children.empty())) throw std::logic_error("a node that cannot be removed");
  if (store_ != nullptr) store_->Remove(HostNames(node));
  std::vector<size_t>& siblings = nodes_[n.parent].children;
  // The search succeeds because a live node other than the root is listed once among its parent's
  // children.
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  usedBytes_ -= n.data.size();
  // The node is emptied but not erased from nodes_, as erasing would shift the indices held in
  // parent and children.
  n.removed = true;
  n.data = {};
  n.content = {};
}

// Changes the tree in memory only and does not look for an existing child of that name. Create,
// which also informs the store, does not go through it.
size_t FileVolume::AddDirectory(size_t parent, std::u16string name) {
  nodes_.push_back(Node{std::move(name), true, EFI_FILE_DIRECTORY, parent, {}, {}, nullptr, {}, false});
  nodes_[parent].children.push_back(nodes_.size() - 1);
  return nodes_.size() - 1;
}

std::optional<size_t> FileVolume::Child(size_t directory, std::u16string_view name) const {
  for (size_t child : nodes_[directory].children)
    if (SameName(nodes_[child].name, name)) return child;
  return std::nullopt;
}

// Resolves a path against `from`, or against the root if it begins with a backslash; an empty path
// gives `from` itself. From \EFI\BOOT, "..\A.TXT" climbs to EFI and looks for A.TXT there.
std::optional<size_t> FileVolume::Lookup(size_t from, std::u16string_view path) const {
  size_t node = !path.empty() && path.front() == u'\\' ? kRoot : from;
  for (std::u16string_view name : SplitPath(path)) {
    // Tested before each name, "." and ".." included, so "A.TXT\.." fails when A.TXT is a file. A
    // file is accepted as the last name.
    if (!nodes_[node].directory) return std::nullopt;
    if (name == u".") continue;
    if (name == u"..") {
      node = nodes_[node].parent;
      continue;
    }
    const auto child = Child(node, name);
    if (!child) return std::nullopt;
    node = *child;
  }
  return node;
}

}  // namespace sim
