/*
 * Serves the firmware's file protocols from a tree of shared nodes. OpenVolume and Open wrap a
 * node in an OpenFile, whose address is the handle the caller gets; the static thunks cast it back
 * and work on the node's data or children. Handles live in open_ until Close or Delete erases
 * them, so a handle must not be used after either. Tests build and inspect the same tree directly
 * through paths, and the fault settings are consulted at each call, so they can change between
 * calls.
 */
#include "tests/capsule_update/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "uefi/guids.h"
#include "uefi/status.h"

namespace capsule_test {

struct MemoryFileSystem::OpenFile {
  EFI_FILE_PROTOCOL protocol;  // first: the driver's handle points here
  MemoryFileSystem* fs;
  // Shared ownership keeps the data readable through this handle after the node has left the tree.
  std::shared_ptr<Node> node;
  UINT64 mode = EFI_FILE_MODE_READ;
  // Reads and writes move the same position.
  UINT64 position = 0;
  // The next directory record to hand out; each handle walks the directory on its own.
  size_t entryIndex = 0;
};

namespace {

// Folds only a to z, for example 0x61 to 0x41; other letters have to match exactly.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

// Empty parts are dropped, so leading, doubled and trailing separators make no difference. A path
// of separators alone gives an empty list, which callers take as their starting directory.
std::vector<std::u16string> Split(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The first match in directory order wins when names differ only in case or are duplicates.
MemoryFileSystem::Node* Child(MemoryFileSystem::Node& directory, std::u16string_view name) {
  for (auto& child : directory.children)
    if (SameName(child->name, name)) return child.get();
  return nullptr;
}

std::shared_ptr<MemoryFileSystem::Node> ChildShared(MemoryFileSystem::Node& directory, std::u16string_view name) {
  for (auto& child : directory.children)
    if (SameName(child->name, name)) return child;
  return nullptr;
}

}  // namespace

std::vector<UINT8> FileInfoRecord(std::u16string_view name, UINT64 fileSize, UINT64 attributes) {
  // The name starts at SIZE_OF_EFI_FILE_INFO, after the fixed fields. For A.CAP the record has (5
  // + 1) * 2 = 12 bytes more than that, and the zero fill supplies the terminator as well as empty
  // time stamps.
  std::vector<UINT8> record(SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16), 0);
  auto* info = reinterpret_cast<EFI_FILE_INFO*>(record.data());
  info->Size = record.size();
  info->FileSize = fileSize;
  info->PhysicalSize = fileSize;
  info->Attribute = attributes;
  std::memcpy(record.data() + SIZE_OF_EFI_FILE_INFO, name.data(), name.size() * sizeof(CHAR16));
  return record;
}

MemoryFileSystem::MemoryFileSystem() : root_(std::make_shared<Node>()) {
  // The root is the one node built without a parent; SharedOf, Delete and the handling of ".."
  // recognise it by that.
  root_->attributes = EFI_FILE_DIRECTORY;
  protocol_.fileSystem.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  protocol_.fileSystem.OpenVolume = OpenVolumeThunk;
  protocol_.self = this;
}

// Defined here because destroying open_ needs the complete OpenFile, which the header only
// declares.
MemoryFileSystem::~MemoryFileSystem() = default;

MemoryFileSystem::Node& MemoryFileSystem::AddDirectory(std::u16string_view path, UINT64 attributes) {
  Node* node = root_.get();
  for (const std::u16string& part : Split(path)) {
    Node* next = Child(*node, part);
    if (next == nullptr) {
      auto made = std::make_shared<Node>();
      made->name = part;
      made->attributes = EFI_FILE_DIRECTORY;
      made->parent = node;
      node->children.push_back(made);
      next = made.get();
    }
    node = next;
  }
  // Runs for a directory that already exists too, replacing its attributes.
  node->attributes = EFI_FILE_DIRECTORY | attributes;
  return *node;
}

// The path must hold at least one name, since the last part is taken without a check. An existing
// file of that name is not replaced: the new node goes behind it, and lookups keep finding the
// first.
MemoryFileSystem::Node& MemoryFileSystem::AddFile(std::u16string_view path, std::vector<UINT8> data,
                                                  UINT64 attributes) {
  std::vector<std::u16string> parts = Split(path);
  std::u16string name = parts.back();
  parts.pop_back();
  Node* directory = root_.get();
  std::u16string prefix;
  // For EFI\UpdateCapsule\A.CAP the prefix grows from \EFI to \EFI\UpdateCapsule. Each of these
  // directories ends up with EFI_FILE_DIRECTORY alone, so extra attributes have to be set after
  // the files are added.
  for (const std::u16string& part : parts) {
    prefix += u"\\" + part;
    directory = &AddDirectory(prefix);
  }
  auto node = std::make_shared<Node>();
  node->name = name;
  node->attributes = attributes;
  node->data = std::move(data);
  node->parent = directory;
  directory->children.push_back(node);
  return *node;
}

// Unlike Open, this gives "." and ".." no special meaning. An empty path finds the root.
MemoryFileSystem::Node* MemoryFileSystem::Find(std::u16string_view path) {
  Node* node = root_.get();
  for (const std::u16string& part : Split(path)) {
    node = Child(*node, part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

std::vector<UINT8> MemoryFileSystem::Contents(std::u16string_view path) {
  Node* node = Find(path);
  // A missing file, an empty file and a directory without data look alike here; Exists tells a
  // missing one apart.
  return node == nullptr ? std::vector<UINT8>{} : node->data;
}

std::vector<std::u16string> MemoryFileSystem::Names(std::u16string_view directory) {
  std::vector<std::u16string> names;
  if (Node* node = Find(directory); node != nullptr)
    for (auto& child : node->children) names.push_back(child->name);
  return names;
}

void MemoryFileSystem::Clear() {
  // The root node itself stays, and open_ is left alone, so handles still open keep counting in
  // OpenHandles.
  root_->children.clear();
  failOpen.clear();
  onWrite = nullptr;
  writeLimit.reset();
  failDirectoryReadAfter.reset();
  deleteStatus = EFI_SUCCESS;
  openVolumeStatus = EFI_SUCCESS;
  ClearRecords();
}

void MemoryFileSystem::ClearRecords() {
  writeRequests_.clear();
  openedNames_.clear();
}

EFI_FILE_PROTOCOL* MemoryFileSystem::OpenHandle(std::shared_ptr<Node> node) {
  // make_unique value-initialises the struct, so the protocol entries not assigned below are null.
  auto file = std::make_unique<OpenFile>();
  file->protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  file->protocol.Open = OpenThunk;
  file->protocol.Close = CloseThunk;
  file->protocol.Delete = DeleteThunk;
  file->protocol.Read = ReadThunk;
  file->protocol.Write = WriteThunk;
  file->protocol.GetInfo = GetInfoThunk;
  file->fs = this;
  file->node = std::move(node);
  // Taken before the move empties the pointer; the address is both the map key and the caller's
  // handle.
  OpenFile* raw = file.get();
  open_[raw] = std::move(file);
  return &raw->protocol;
}

void MemoryFileSystem::CloseHandle(OpenFile* file) { open_.erase(file); }

// A node knows its parent only by raw pointer, so the owning pointer is looked up among the
// parent's children. The root has no such list and comes from root_.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::SharedOf(Node* node) {
  if (node->parent == nullptr) return root_;
  for (auto& sibling : node->parent->children)
    if (sibling.get() == node) return sibling;
  return root_;
}

EFI_STATUS EFIAPI MemoryFileSystem::OpenVolumeThunk(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  MemoryFileSystem* fs = reinterpret_cast<Holder*>(This)->self;
  if (EFI_ERROR(fs->openVolumeStatus)) return fs->openVolumeStatus;
  *Root = fs->OpenHandle(fs->root_);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::OpenThunk(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName,
                                              UINT64 OpenMode, UINT64 Attributes) {
  auto* from = reinterpret_cast<OpenFile*>(This);
  MemoryFileSystem* fs = from->fs;
  std::u16string name(FileName);
  // Noted before the fault check, so that refused opens appear in OpenedNames too.
  fs->openedNames_.push_back(name);
  // The fault matches the name exactly as passed, including case and separators: one set for A.CAP
  // does not hit an open of a.cap, although the tree lookup would.
  if (auto fault = fs->failOpen.find(name); fault != fs->failOpen.end()) return fault->second;

  // A leading separator starts at the root; other names are relative to the handle's own node.
  std::shared_ptr<Node> node = name.starts_with(u"\\") ? fs->root_ : from->node;
  std::vector<std::u16string> parts = Split(name);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == u".") continue;
    if (parts[i] == u"..") {
      // At the root, ".." stays where it is.
      if (node->parent != nullptr) node = fs->SharedOf(node->parent);
      continue;
    }
    std::shared_ptr<Node> next = ChildShared(*node, parts[i]);
    if (next == nullptr) {
      // Only the last part can be created. Opening New\A.CAP in create mode without a directory
      // New is still EFI_NOT_FOUND.
      if (i + 1 != parts.size() || (OpenMode & EFI_FILE_MODE_CREATE) == 0) return EFI_NOT_FOUND;
      next = std::make_shared<Node>();
      next->name = parts[i];
      // Attributes count only for a new node; with EFI_FILE_DIRECTORY among them it becomes a
      // directory.
      next->attributes = Attributes;
      next->parent = node.get();
      node->children.push_back(next);
    }
    node = next;
  }
  EFI_FILE_PROTOCOL* handle = fs->OpenHandle(node);
  reinterpret_cast<OpenFile*>(handle)->mode = OpenMode;
  *NewHandle = handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::CloseThunk(EFI_FILE_PROTOCOL* This) {
  auto* file = reinterpret_cast<OpenFile*>(This);
  file->fs->CloseHandle(file);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::DeleteThunk(EFI_FILE_PROTOCOL* This) {
  auto* file = reinterpret_cast<OpenFile*>(This);
  MemoryFileSystem* fs = file->fs;
  const EFI_STATUS status = fs->deleteStatus;
  // Only plain success unlinks the node, and the root is never unlinked. The handle is closed
  // below in either case, as the UEFI specification requires of Delete.
  if (status == EFI_SUCCESS && file->node->parent != nullptr) {
    auto& siblings = file->node->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), file->node), siblings.end());
  }
  fs->CloseHandle(file);
  return status;
}

// The records are rebuilt on each call and picked by index, so adding or removing children between
// two reads shifts what the next one returns.
EFI_STATUS MemoryFileSystem::ReadDirectory(OpenFile& file, UINTN* size, void* buffer) {
  std::vector<std::vector<UINT8>> records;
  if (file.node->rawEntries) {
    records = *file.node->rawEntries;
  } else {
    if (file.node.get() != root_.get()) {
      records.push_back(FileInfoRecord(u".", 0, EFI_FILE_DIRECTORY));
      records.push_back(FileInfoRecord(u"..", 0, EFI_FILE_DIRECTORY));
    }
    for (auto& child : file.node->children)
      records.push_back(FileInfoRecord(child->name, child->data.size(), child->attributes));
  }
  // Counts "." and ".." as entries: with a limit of 2, a subdirectory yields those two and then
  // fails. Tested before the end of the list, so a limit equal to the number of records makes the
  // closing read fail.
  if (failDirectoryReadAfter && file.entryIndex >= *failDirectoryReadAfter) return EFI_DEVICE_ERROR;
  // Success with size 0 is how a directory read signals its end.
  if (file.entryIndex >= records.size()) {
    *size = 0;
    return EFI_SUCCESS;
  }
  const std::vector<UINT8>& record = records[file.entryIndex];
  // The index does not advance here, so a retry with a larger buffer gets the same record.
  if (buffer == nullptr || *size < record.size()) {
    *size = record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, record.data(), record.size());
  *size = record.size();
  ++file.entryIndex;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::ReadThunk(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  auto* file = reinterpret_cast<OpenFile*>(This);
  if (file->node->IsDirectory()) return file->fs->ReadDirectory(*file, BufferSize, Buffer);
  const std::vector<UINT8>& data = file->node->data;
  // The comparison keeps the unsigned subtraction from wrapping when the position lies past the
  // end. With 10 bytes and position 8, a request for 4 gets 2.
  const UINT64 remaining = file->position < data.size() ? data.size() - file->position : 0;
  const UINTN count = std::min<UINT64>(*BufferSize, remaining);
  if (count != 0) std::memcpy(Buffer, data.data() + file->position, count);
  file->position += count;
  *BufferSize = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::WriteThunk(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  auto* file = reinterpret_cast<OpenFile*>(This);
  MemoryFileSystem* fs = file->fs;
  if (file->node->IsDirectory()) return EFI_UNSUPPORTED;
  if ((file->mode & EFI_FILE_MODE_WRITE) == 0) return EFI_ACCESS_DENIED;
  const size_t index = fs->writeRequests_.size();
  // Recorded before the hook, so a write at which onWrite throws is still listed while its bytes
  // never reach the file.
  fs->writeRequests_.push_back(*BufferSize);
  if (fs->onWrite) fs->onWrite(index);
  UINTN count = *BufferSize;
  // A limited write still succeeds: a request for 10 with a limit of 4 stores 4 bytes, moves the
  // position by 4 and reports 4.
  if (fs->writeLimit) count = std::min(count, *fs->writeLimit);
  std::vector<UINT8>& data = file->node->data;
  // Grows the file but never shrinks it, so overwriting the start leaves the tail in place.
  if (data.size() < file->position + count) data.resize(file->position + count);
  if (count != 0) std::memcpy(data.data() + file->position, Buffer, count);
  file->position += count;
  *BufferSize = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryFileSystem::GetInfoThunk(EFI_FILE_PROTOCOL* This, EFI_GUID* InformationType, UINTN* BufferSize,
                                                 void* Buffer) {
  auto* file = reinterpret_cast<OpenFile*>(This);
  if (!GuidEquals(*InformationType, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  std::vector<UINT8> record = FileInfoRecord(file->node->name, file->node->data.size(), file->node->attributes);
  // Either way the caller learns the size it needs for the next try.
  if (Buffer == nullptr || *BufferSize < record.size()) {
    *BufferSize = record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, record.data(), record.size());
  *BufferSize = record.size();
  return EFI_SUCCESS;
}

}  // namespace capsule_test
