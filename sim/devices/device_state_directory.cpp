/*
 * Keeps device flash images and disk directories below one HostTree root, which is either a run's
 * state directory or a temporary one deleted with its owner. SaveFlash wraps version and image in
 * a header and a CRC-32 and hands the result to ReplaceFile. LoadFlash reverses this, checking
 * size and magic, then length, then checksum, before it copies the image out. Both derive the
 * file's name through FileNameOf, so changing that mapping would orphan files already saved. The
 * temporary_ flag marks the object that must delete the directory, and a move passes it on.
 */
#include "sim/devices/device_state_directory.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "sim/services/crc32.h"

namespace sim {
namespace {

// A flash file: this magic, the version and a reserved word (UINT32 each), the image's length
// (UINT64), the image, and the CRC-32 of everything before it (little-endian throughout).
constexpr char kFlashMagic[8] = {'D', 'X', 'E', 'F', 'L', 'A', 'S', 'H'};
// Offsets that follow from this: version at 8, reserved word at 12, length at 16, image at 24.
// LoadFlash uses 8 and 16 as literals, so a new field has to change both places.
constexpr size_t kFlashHeaderBytes = 8 + 4 + 4 + 8;
constexpr size_t kFlashTrailerBytes = 4;

template <typename T>
void Put(std::vector<UINT8>& out, T value) {
  // Shifting puts the low byte first on any host: the UINT32 0x11223344 is appended as 44 33 22
  // 11.
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<UINT8>(static_cast<UINT64>(value) >> (8 * i)));
}

template <typename T>
T Get(const UINT8* in) {
  UINT64 value = 0;
  // The byte is widened before the shift, since a shift of 32 or more on a promoted int would be
  // undefined. The caller must already know that sizeof(T) bytes are there.
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<UINT64>(in[i]) << (8 * i);
  return static_cast<T>(value);
}

std::string FlashFile(std::string_view device) { return DeviceStateDirectory::FileNameOf(device) + ".flash"; }

}  // namespace

// Different names give different results because '%' is itself escaped: "a/b" becomes "a%2Fb",
// while a name that already reads "a%2Fb" becomes "a%252Fb". Escaping a leading dot rules out "."
// and ".." as results.
std::string DeviceStateDirectory::FileNameOf(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || (c == '.' && i != 0);
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      // Exactly '%', two hex digits and the terminating null.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  // A lone "%" cannot come from a non-empty name, whose escapes carry two digits each.
  return out.empty() ? "%" : out;
}

DeviceStateDirectory DeviceStateDirectory::Open(const std::filesystem::path& stateDir) {
  // The false leaves the directory in place when the object is destroyed. The sweep below cannot
  // hit a device's file, as FileNameOf turns a leading dot into "%2E"; it does rely on the run's
  // lock, without which it could delete a replacement still being written.
  DeviceStateDirectory opened(HostTree::Open(stateDir, true), false);
  // What killed replacements left behind.
  if (const std::optional<HostTree> flash = opened.root_.Subdirectory(kFlashDirectory, false))
    for (const HostTree::Entry& entry : flash->List(kMaxFlashFiles).entries)
      if (!entry.directory && entry.name.starts_with(".tmp-")) flash->Remove(entry.name);
  return opened;
}

DeviceStateDirectory DeviceStateDirectory::Temporary() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "dxesim-run-XXXXXX").string();
  // mkdtemp overwrites the X characters in the string's own buffer, so afterwards pattern is the
  // path of the new directory.
  if (mkdtemp(pattern.data()) == nullptr)
    throw HostTreeError("cannot make a temporary directory in " + base.string() + ": " + std::strerror(errno));
  return DeviceStateDirectory(HostTree::Open(pattern, false), true);
}

// Clearing the source's flag leaves one object responsible for the deletion; otherwise the
// moved-from object's destructor would remove the directory still in use.
DeviceStateDirectory::DeviceStateDirectory(DeviceStateDirectory&& other) noexcept
    : root_(std::move(other.root_)), temporary_(std::exchange(other.temporary_, false)) {}

DeviceStateDirectory& DeviceStateDirectory::operator=(DeviceStateDirectory&& other) noexcept {
  if (this != &other) {
    // This has to come before root_ is overwritten, because the removal takes its path from root_.
    // The self-check keeps a self-move from deleting its own directory.
    RemoveIfTemporary();
    root_ = std::move(other.root_);
    temporary_ = std::exchange(other.temporary_, false);
  }
  return *this;
}

DeviceStateDirectory::~DeviceStateDirectory() { RemoveIfTemporary(); }

void DeviceStateDirectory::RemoveIfTemporary() noexcept {
  if (!temporary_) return;
  // A failed removal is dropped, as a destructor has nobody to report it to; the directory then
  // stays behind.
  std::error_code error;
  std::filesystem::remove_all(root_.Path(), error);  // links inside are removed, never followed
}

// A missing directory or file gives nullopt, the state of a device never saved; a file that is
// present but malformed throws instead.
std::optional<FlashContent> DeviceStateDirectory::LoadFlash(std::string_view device) const {
  const std::optional<HostTree> flash = root_.Subdirectory(kFlashDirectory, false);
  if (!flash) return std::nullopt;
  const std::string file = FlashFile(device);
  std::optional<std::vector<UINT8>> bytes =
      flash->ReadFile(file, kMaxFlashBytes + kFlashHeaderBytes + kFlashTrailerBytes);
  if (!bytes) return std::nullopt;
  const std::string name = (flash->Path() / file).string();
  // The size test must come first: it keeps the memcmp and the fixed-offset reads below inside the
  // buffer. The smallest accepted file has 28 bytes and holds an empty image.
  if (bytes->size() < kFlashHeaderBytes + kFlashTrailerBytes || std::memcmp(bytes->data(), kFlashMagic, 8) != 0)
    throw HostTreeError(name + " is not a flash file");
  const UINT64 length = Get<UINT64>(bytes->data() + 16);
  // The sum is done on the real size, which is at least 28 here and cannot wrap, whereas adding to
  // the length read from the file could. A file of 128 bytes must state 100.
  if (length != bytes->size() - kFlashHeaderBytes - kFlashTrailerBytes)
    throw HostTreeError(name + ": its image is not as long as its header says");
  const size_t body = bytes->size() - kFlashTrailerBytes;
  if (Crc32(std::span(bytes->data(), body)) != Get<UINT32>(bytes->data() + body))
    throw HostTreeError(name + ": its checksum does not match");
  FlashContent content;
  content.version = Get<UINT32>(bytes->data() + 8);
  content.image.assign(bytes->begin() + kFlashHeaderBytes, bytes->begin() + static_cast<std::ptrdiff_t>(body));
  return content;
}

void DeviceStateDirectory::SaveFlash(std::string_view device, const FlashContent& content) {
  if (content.image.size() > kMaxFlashBytes)
    throw HostTreeError("the flash of \"" + std::string(device) + "\" is larger than " +
                        std::to_string(kMaxFlashBytes) + " bytes");
  std::vector<UINT8> bytes(kFlashMagic, kFlashMagic + 8);
  bytes.reserve(kFlashHeaderBytes + content.image.size() + kFlashTrailerBytes);
  Put<UINT32>(bytes, content.version);
  Put<UINT32>(bytes, 0);
  Put<UINT64>(bytes, content.image.size());
  bytes.insert(bytes.end(), content.image.begin(), content.image.end());
  // The checksum is computed before Put appends to the vector, so it covers the header and image
  // but not itself.
  Put<UINT32>(bytes, Crc32(bytes));
  root_.Subdirectory(kFlashDirectory, true)->ReplaceFile(FlashFile(device), bytes);
}

// Without `create`, a missing disks directory ends the search with nullopt. The escaped disk name
// is a single path component, so a '/' in it cannot lead to another directory.
std::optional<HostTree> DeviceStateDirectory::DiskDirectory(std::string_view disk, bool create) const {
  std::optional<HostTree> disks = root_.Subdirectory(kDisksDirectory, create);
  if (!disks) return std::nullopt;
  return disks->Subdirectory(FileNameOf(disk), create);
}

}  // namespace sim
