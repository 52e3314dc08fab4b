#include "sim/devices/file_volume.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "sim/runtime/utf16.h"
#include "uefi/file_info.h"

namespace sim {
namespace {

// Characters FAT does not allow in a long name, besides the separators and control characters.
constexpr std::u16string_view kForbidden = u"\"*:<>?|";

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
  if (size > kMaxHostFileBytes)
    throw fail("has " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxHostFileBytes) +
               " a disk file may hold");
  std::ifstream in(file.hostPath, std::ios::binary);
  std::vector<UINT8> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) throw fail("cannot be read");
  // A file that grew since its size was taken is read as it was then.
  return bytes;
}

}  // namespace

char16_t FileVolume::FoldToUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

bool FileVolume::SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldToUpper(a[i]) != FoldToUpper(b[i])) return false;
  return true;
}

FileVolume::FileVolume(std::string_view owner, std::span<const DiskFileSpec> files) {
  const std::string who(owner);
  nodes_.push_back(Node{u"", true, EFI_FILE_DIRECTORY, kRoot, {}, {}, nullptr});
  hostContent_.reserve(files.size());
  for (const DiskFileSpec& file : files) {
    const auto fail = [&](const std::string& why) {
      return std::invalid_argument(who + ": the file path \"" + file.path + "\" " + why);
    };
    auto path = Utf8ToUtf16(file.path);
    if (!path) throw fail("is not valid UTF-8");
    for (char16_t& c : *path)
      if (c == u'/') c = u'\\';
    const auto names = SplitPath(*path);
    if (names.empty()) throw fail("names no file");
    // A path that ends with a separator describes a directory, which may stay empty.
    const bool directoryOnly = path->back() == u'\\';
    if (directoryOnly && (!file.bytes.empty() || !file.hostPath.empty()))
      throw fail("names a directory but has content");
    for (std::u16string_view name : names) {
      if (name == u"." || name == u"..") throw fail("holds a . or .. name");
      for (char16_t c : name)
        if (c < 0x20 || kForbidden.find(c) != std::u16string_view::npos)
          throw fail("holds a character a FAT name may not hold");
    }
    size_t directory = kRoot;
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
    node.attribute = file.attributes & ~EFI_FILE_DIRECTORY;
    node.parent = directory;
    node.spec = &file;
    if (!file.hostPath.empty()) {
      hostContent_.push_back(ReadHostFile(who, file));
      node.content = hostContent_.back();
    } else {
      node.content = file.bytes;
    }
    usedBytes_ += node.content.size();
    nodes_.push_back(std::move(node));
    nodes_[directory].children.push_back(nodes_.size() - 1);
  }
}

size_t FileVolume::AddDirectory(size_t parent, std::u16string name) {
  nodes_.push_back(Node{std::move(name), true, EFI_FILE_DIRECTORY, parent, {}, {}, nullptr});
  nodes_[parent].children.push_back(nodes_.size() - 1);
  return nodes_.size() - 1;
}

std::optional<size_t> FileVolume::Child(size_t directory, std::u16string_view name) const {
  for (size_t child : nodes_[directory].children)
    if (SameName(nodes_[child].name, name)) return child;
  return std::nullopt;
}

std::optional<size_t> FileVolume::Lookup(size_t from, std::u16string_view path) const {
  size_t node = !path.empty() && path.front() == u'\\' ? kRoot : from;
  for (std::u16string_view name : SplitPath(path)) {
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
