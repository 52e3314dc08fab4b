/*
 * Serves a FileVolume through the UEFI file protocols as a read-only file system. OpenVolume hands
 * out a handle on the root, and Open makes further handles from existing ones; each is an OpenFile
 * with its own protocol table, node and position, owned by open_ and registered in the files
 * registry. A call on a handle goes through a thunk to the SimpleFileSystem that owns it, which
 * finds the OpenFile by the same pointer. The Ex variants run the plain operation at once and then
 * report through the token. A handle must not be used after Close or Delete, which destroy it.
 */
#include "sim/devices/simple_file_system.h"

#include <algorithm>
#include <cstring>

#include "sim/core/boot.h"
#include "uefi/guids.h"

namespace sim {
namespace {

// Registry for file handles. Many handles can map to the same SimpleFileSystem, so the thunks pass
// This on to let it tell them apart.
constexpr auto kFiles = &DeviceInterfaces::files;

// Uses the fileSystems registry instead of kFiles, because This is here the volume's protocol and
// not a file handle.
EFI_STATUS EFIAPI OpenVolumeThunk(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  return WithDevice<&DeviceInterfaces::fileSystems>("SimpleFileSystem.OpenVolume", This,
                                                    [&](SimpleFileSystem& fs) { return fs.OpenVolume(Root); });
}

EFI_STATUS EFIAPI OpenThunk(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName, UINT64 OpenMode,
                            UINT64 Attributes) {
  return WithDevice<kFiles>("File.Open", This, [&](SimpleFileSystem& fs) {
    return fs.Open(This, NewHandle, FileName, OpenMode, Attributes);
  });
}

EFI_STATUS EFIAPI CloseThunk(EFI_FILE_PROTOCOL* This) {
  return WithDevice<kFiles>("File.Close", This, [&](SimpleFileSystem& fs) { return fs.Close(This); });
}

EFI_STATUS EFIAPI DeleteThunk(EFI_FILE_PROTOCOL* This) {
  return WithDevice<kFiles>("File.Delete", This, [&](SimpleFileSystem& fs) { return fs.Delete(This); });
}

EFI_STATUS EFIAPI ReadThunk(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  return WithDevice<kFiles>("File.Read", This, [&](SimpleFileSystem& fs) { return fs.Read(This, BufferSize, Buffer); });
}

EFI_STATUS EFIAPI WriteThunk(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  return WithDevice<kFiles>("File.Write", This,
                            [&](SimpleFileSystem& fs) { return fs.Write(This, BufferSize, Buffer); });
}

EFI_STATUS EFIAPI GetPositionThunk(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  return WithDevice<kFiles>("File.GetPosition", This,
                            [&](SimpleFileSystem& fs) { return fs.GetPosition(This, Position); });
}

EFI_STATUS EFIAPI SetPositionThunk(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  return WithDevice<kFiles>("File.SetPosition", This,
                            [&](SimpleFileSystem& fs) { return fs.SetPosition(This, Position); });
}

EFI_STATUS EFIAPI GetInfoThunk(EFI_FILE_PROTOCOL* This, EFI_GUID* InformationType, UINTN* BufferSize, void* Buffer) {
  return WithDevice<kFiles>("File.GetInfo", This, [&](SimpleFileSystem& fs) {
    return fs.GetInfo(This, InformationType, BufferSize, Buffer);
  });
}

EFI_STATUS EFIAPI SetInfoThunk(EFI_FILE_PROTOCOL* This, EFI_GUID* InformationType, UINTN BufferSize, void* Buffer) {
  return WithDevice<kFiles>("File.SetInfo", This, [&](SimpleFileSystem& fs) {
    return fs.SetInfo(This, InformationType, BufferSize, Buffer);
  });
}

EFI_STATUS EFIAPI FlushThunk(EFI_FILE_PROTOCOL* This) {
  return WithDevice<kFiles>("File.Flush", This, [&](SimpleFileSystem& fs) { return fs.Flush(This); });
}

EFI_STATUS EFIAPI OpenExThunk(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName, UINT64 OpenMode,
                              UINT64 Attributes, EFI_FILE_IO_TOKEN* Token) {
  return WithDevice<kFiles>("File.OpenEx", This, [&](SimpleFileSystem& fs) {
    return fs.OpenEx(This, NewHandle, FileName, OpenMode, Attributes, Token);
  });
}

EFI_STATUS EFIAPI ReadExThunk(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token) {
  return WithDevice<kFiles>("File.ReadEx", This, [&](SimpleFileSystem& fs) { return fs.ReadEx(This, Token); });
}

EFI_STATUS EFIAPI WriteExThunk(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token) {
  return WithDevice<kFiles>("File.WriteEx", This, [&](SimpleFileSystem& fs) { return fs.WriteEx(This, Token); });
}

EFI_STATUS EFIAPI FlushExThunk(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token) {
  return WithDevice<kFiles>("File.FlushEx", This, [&](SimpleFileSystem& fs) { return fs.FlushEx(This, Token); });
}

// Reads a caller's terminated name, bounded.
std::optional<std::u16string_view> NameOf(const CHAR16* name) {
  // The bound is inclusive: a name of exactly kMaxFileNameChars characters passes if its
  // terminator follows. The returned view points into the caller's buffer and copies nothing.
  for (size_t i = 0; i <= kMaxFileNameChars; ++i)
    if (name[i] == 0) return std::u16string_view(name, i);
  return std::nullopt;
}

// Grows the record by the name plus one character; the zero fill supplies the terminator. A
// two-character name adds 6 bytes, of which 4 are copied.
void AppendName(std::vector<UINT8>& record, std::u16string_view name) {
  const size_t at = record.size();
  record.resize(at + (name.size() + 1) * sizeof(CHAR16), 0);
  std::memcpy(record.data() + at, name.data(), name.size() * sizeof(CHAR16));
}

// Copies a record into the caller's buffer, or says how large it is.
EFI_STATUS Answer(const std::vector<UINT8>& record, UINTN* bufferSize, void* buffer) {
  // Size is tested before the buffer pointer, so a caller can pass size 0 with a null buffer to
  // learn the size needed.
  if (*bufferSize < record.size()) {
    *bufferSize = record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, record.data(), record.size());
  *bufferSize = record.size();
  return EFI_SUCCESS;
}

// Open compares against these as whole values, so write without read, create without write, or an
// additional bit is an invalid parameter.
constexpr UINT64 kValidModes[] = {
    EFI_FILE_MODE_READ,
    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
};

}  // namespace

// The volume is kept by reference and must outlive this object. No file handle exists yet; the
// first comes from OpenVolume.
SimpleFileSystem::SimpleFileSystem(DeviceInterfaces& interfaces, const FileVolume& volume, VolumeInfo info)
    : interfaces_(interfaces), volume_(volume), info_(std::move(info)) {
  protocol_.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  protocol_.OpenVolume = OpenVolumeThunk;
  interfaces_.fileSystems.Add(&protocol_, *this);
}

SimpleFileSystem::~SimpleFileSystem() {
  // Handles the caller never closed are still registered here. They must leave the registry before
  // open_ is destroyed and frees their protocol tables.
  for (const auto& [file, open] : open_) interfaces_.files.Remove(file);
  interfaces_.fileSystems.Remove(&protocol_);
}

// Creates an open file at position 0 of the node and returns the address of its protocol table,
// which serves as the key both in open_ and in the registry.
EFI_FILE_PROTOCOL* SimpleFileSystem::NewHandle(size_t node) {
  auto open = std::make_unique<OpenFile>();
  open->node = node;
  EFI_FILE_PROTOCOL& p = open->protocol;
  p.Revision = EFI_FILE_PROTOCOL_REVISION2;
  p.Open = OpenThunk;
  p.Close = CloseThunk;
  p.Delete = DeleteThunk;
  p.Read = ReadThunk;
  p.Write = WriteThunk;
  p.GetPosition = GetPositionThunk;
  p.SetPosition = SetPositionThunk;
  p.GetInfo = GetInfoThunk;
  p.SetInfo = SetInfoThunk;
  p.Flush = FlushThunk;
  p.OpenEx = OpenExThunk;
  p.ReadEx = ReadExThunk;
  p.WriteEx = WriteExThunk;
  p.FlushEx = FlushExThunk;
  // Moving the unique_ptr into open_ does not move the OpenFile it points to, so this address
  // stays valid as key and as handle.
  EFI_FILE_PROTOCOL* handle = &p;
  open_.emplace(handle, std::move(open));
  try {
    interfaces_.files.Add(handle, *this);
  } catch (...) {
    // If registration throws, the entry is taken back, so open_ never keeps a handle that the
    // registry does not know.
    open_.erase(handle);
    throw;
  }
  return handle;
}

// Expects a handle that is open: at() raises an exception for an unknown pointer instead of adding
// an entry.
SimpleFileSystem::OpenFile& SimpleFileSystem::Handle(const EFI_FILE_PROTOCOL* file) { return *open_.at(file); }

// Each call makes a new root handle with its own position, so two listings of the root do not
// disturb each other.
EFI_STATUS SimpleFileSystem::OpenVolume(EFI_FILE_PROTOCOL** root) {
  if (root == nullptr) return EFI_INVALID_PARAMETER;
  *root = NewHandle(FileVolume::kRoot);
  return EFI_SUCCESS;
}

EFI_STATUS SimpleFileSystem::Open(const EFI_FILE_PROTOCOL* file, EFI_FILE_PROTOCOL** newHandle, const CHAR16* fileName,
                                  UINT64 openMode, UINT64 attributes) {
  // The checks run from arguments to lookup to write protection, and *newHandle is written only on
  // success.
  if (newHandle == nullptr || fileName == nullptr) return EFI_INVALID_PARAMETER;
  if (std::find(std::begin(kValidModes), std::end(kValidModes), openMode) == std::end(kValidModes))
    return EFI_INVALID_PARAMETER;
  const auto name = NameOf(fileName);
  if (!name) return EFI_INVALID_PARAMETER;
  // Names are looked up from a directory; a file handle has no entries: it opens only itself
  // ("") or an absolute path.
  const size_t from = Handle(file).node;
  // Stays empty when a relative name is asked of a file handle, which then ends like a name that
  // was not found.
  std::optional<size_t> node;
  if (volume_.At(from).directory || name->empty() || name->front() == u'\\') node = volume_.Lookup(from, *name);
  // The medium is read-only: nothing is created and nothing is opened for writing.
  if (!node) return (openMode & EFI_FILE_MODE_CREATE) != 0 ? EFI_WRITE_PROTECTED : EFI_NOT_FOUND;
  // Reached only for an existing node, so opening a missing file with read and write gives
  // EFI_NOT_FOUND, while an existing one gives EFI_WRITE_PROTECTED.
  if ((openMode & EFI_FILE_MODE_WRITE) != 0) return EFI_WRITE_PROTECTED;
  *newHandle = NewHandle(*node);
  return EFI_SUCCESS;
}

EFI_STATUS SimpleFileSystem::Close(const EFI_FILE_PROTOCOL* file) {
  // Unregisters first, since the erase frees the memory `file` points to. After it the pointer
  // serves neither here nor for the caller.
  interfaces_.files.Remove(file);
  open_.erase(file);
  return EFI_SUCCESS;
}

EFI_STATUS SimpleFileSystem::Delete(const EFI_FILE_PROTOCOL* file) {
  (void)Close(file);  // Delete closes the handle whether or not the file goes
  // A warning and not an error code, so EFI_ERROR is false for it: the handle is gone but the file
  // remains.
  return EFI_WARN_DELETE_FAILURE;
}

// Directories and files share this entry point. For a file the position counts bytes, for a
// directory it counts entries already listed.
EFI_STATUS SimpleFileSystem::Read(const EFI_FILE_PROTOCOL* file, UINTN* bufferSize, void* buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  OpenFile& open = Handle(file);
  if (volume_.At(open.node).directory) return ReadDirectory(open, bufferSize, buffer);
  // A null buffer is accepted for a read of zero bytes, which then succeeds without copying.
  if (*bufferSize != 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
  const std::span<const UINT8> content = volume_.At(open.node).content;
  // A position exactly at the end is no error and reads 0 bytes; one beyond it, which SetPosition
  // allows, fails here. The check also keeps the subtraction below from wrapping.
  if (open.position > content.size()) return EFI_DEVICE_ERROR;
  // With 1000 bytes of content, position 900 and a 512-byte buffer, 100 bytes are copied and the
  // position becomes 1000. The next read reports 0, the sign of the end of the file.
  const UINTN count = std::min<UINT64>(*bufferSize, content.size() - open.position);
  if (count != 0) std::memcpy(buffer, content.data() + open.position, count);
  open.position += count;
  *bufferSize = count;
  return EFI_SUCCESS;
}

// Returns one EFI_FILE_INFO record per call, chosen by the position. Expects bufferSize to have
// been checked by Read.
EFI_STATUS SimpleFileSystem::ReadDirectory(OpenFile& open, UINTN* bufferSize, void* buffer) {
  const FileVolume::Node& directory = volume_.At(open.node);
  // A subdirectory lists itself and its parent first, as FAT keeps them.
  const size_t dots = open.node == FileVolume::kRoot ? 0 : 2;
  // A subdirectory with 3 children has 5 entries: positions 0 and 1 are the dots, 2 to 4 are
  // children 0 to 2, and position 5 is the end.
  const UINT64 entries = dots + directory.children.size();
  if (open.position >= entries) {
    *bufferSize = 0;
    // The end of a listing is success with size 0, not an error.
    return EFI_SUCCESS;
  }
  std::vector<UINT8> record;
  if (open.position < dots) {
    record = open.position == 0 ? FileInfo(open.node, u".") : FileInfo(directory.parent, u"..");
  } else {
    // Subtracting the dots turns the position into a child index; in the root there are none, so
    // the two are equal.
    const size_t child = directory.children[open.position - dots];
    record = FileInfo(child, volume_.At(child).name);
  }
  if (EFI_STATUS s = Answer(record, bufferSize, buffer); EFI_ERROR(s)) return s;
  // Moves on only after the record was delivered. A buffer that was too small gets the same entry
  // again on the next call, so none is skipped.
  ++open.position;
  return EFI_SUCCESS;
}

// Refuses in either case, but with different codes for directory and file, and leaves *bufferSize
// as the caller set it.
EFI_STATUS SimpleFileSystem::Write(const EFI_FILE_PROTOCOL* file, UINTN* bufferSize, const void* buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (volume_.At(Handle(file).node).directory) return EFI_UNSUPPORTED;
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS SimpleFileSystem::GetPosition(const EFI_FILE_PROTOCOL* file, UINT64* position) {
  if (position == nullptr) return EFI_INVALID_PARAMETER;
  const OpenFile& open = Handle(file);
  // A directory's position is an entry index and not a byte offset, so it is not given out.
  if (volume_.At(open.node).directory) return EFI_UNSUPPORTED;
  *position = open.position;
  return EFI_SUCCESS;
}

EFI_STATUS SimpleFileSystem::SetPosition(const EFI_FILE_PROTOCOL* file, UINT64 position) {
  OpenFile& open = Handle(file);
  const FileVolume::Node& node = volume_.At(open.node);
  if (node.directory) {
    // A directory can only be listed again from its start.
    if (position != 0) return EFI_UNSUPPORTED;
    // Entry 0 is the next to be read, so the following Read starts the listing anew.
    open.position = 0;
    return EFI_SUCCESS;
  }
  // All bits set means the end of the file. Other values are stored unchecked, and Read decides
  // whether they lie past the end.
  open.position = position == ~UINT64{0} ? node.content.size() : position;
  return EFI_SUCCESS;
}

// The name is a parameter because one node can be listed under different names: its own, "." from
// inside itself, or ".." from a child.
std::vector<UINT8> SimpleFileSystem::FileInfo(size_t node, std::u16string_view name) const {
  const FileVolume::Node& n = volume_.At(node);
  EFI_FILE_INFO info{};
  info.FileSize = n.directory ? 0 : n.content.size();
  const UINT64 cluster = info_.blockSize;
  // Rounds up to whole blocks, so blockSize must not be zero. A file of 5000 bytes with blocks of
  // 4096 takes 8192; an empty file or a directory takes 0.
  info.PhysicalSize = (info.FileSize + cluster - 1) / cluster * cluster;
  info.CreateTime = info.LastAccessTime = info.ModificationTime = info_.time;
  info.Attribute = n.attribute;
  std::vector<UINT8> record(SIZE_OF_EFI_FILE_INFO);
  AppendName(record, name);
  // Size counts the fixed part and the terminated name, so it can be set only after the name was
  // appended. For "a.txt" that is 80 + 12 = 92 bytes.
  info.Size = record.size();
  // Copies just the fixed part. The struct's own size can include its name field and padding,
  // which would overwrite the start of the name already in place.
  std::memcpy(record.data(), &info, SIZE_OF_EFI_FILE_INFO);
  return record;
}

std::vector<UINT8> SimpleFileSystem::SystemInfo() const {
  std::vector<UINT8> record(SIZE_OF_EFI_FILE_SYSTEM_INFO);
  // As in FileInfo, the name goes in first, so that record.size() below is final when it is stored
  // in Size.
  AppendName(record, info_.label);
  EFI_FILE_SYSTEM_INFO info{};
  info.Size = record.size();
  info.ReadOnly = TRUE;
  info.VolumeSize = info_.volumeSize;
  // The values are unsigned, so a volume declared smaller than its contents reports 0 free bytes
  // and not a huge number.
  info.FreeSpace = info_.volumeSize > volume_.UsedBytes() ? info_.volumeSize - volume_.UsedBytes() : 0;
  info.BlockSize = info_.blockSize;
  std::memcpy(record.data(), &info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  return record;
}

// The GUID selects the record. File information depends on the handle's node, while the system
// record and the label are the same from every handle of the volume.
EFI_STATUS SimpleFileSystem::GetInfo(const EFI_FILE_PROTOCOL* file, const EFI_GUID* informationType, UINTN* bufferSize,
                                     void* buffer) {
  if (informationType == nullptr || bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const OpenFile& open = Handle(file);
  if (GuidEquals(*informationType, EFI_FILE_INFO_ID))
    return Answer(FileInfo(open.node, volume_.At(open.node).name), bufferSize, buffer);
  if (GuidEquals(*informationType, EFI_FILE_SYSTEM_INFO_ID)) return Answer(SystemInfo(), bufferSize, buffer);
  if (GuidEquals(*informationType, EFI_FILE_SYSTEM_VOLUME_LABEL_ID)) {
    // This record has no fixed part: it is the terminated label alone.
    std::vector<UINT8> label;
    AppendName(label, info_.label);
    return Answer(label, bufferSize, buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS SimpleFileSystem::SetInfo(const EFI_FILE_PROTOCOL*, const EFI_GUID* informationType, UINTN,
                                     const void* buffer) {
  // Null arguments are reported ahead of write protection. The kind of information is not looked
  // at, since no change is accepted.
  if (informationType == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_WRITE_PROTECTED;
}

// Every handle is open for reading only.
EFI_STATUS SimpleFileSystem::Flush(const EFI_FILE_PROTOCOL*) { return EFI_ACCESS_DENIED; }

// Ends each Ex call. The work is already done at this point, so a caller that passed an event
// finds the request complete when the call returns.
EFI_STATUS SimpleFileSystem::Complete(EFI_FILE_IO_TOKEN* token, EFI_STATUS status) const {
  // Stored before the event is signalled, because a notification function may run during
  // SignalEvent and read it.
  token->Status = status;
  if (token->Event == nullptr) return status;  // blocking: the call's status is the request's
  Boot& boot = ActiveBoot();
  if (boot.systemTable == nullptr || boot.systemTable->BootServices == nullptr) return EFI_DEVICE_ERROR;
  // With an event the return value tells only whether signalling worked. OpenEx on a missing file
  // can thus return success while token->Status holds EFI_NOT_FOUND.
  return boot.systemTable->BootServices->SignalEvent(token->Event);
}

EFI_STATUS SimpleFileSystem::OpenEx(const EFI_FILE_PROTOCOL* file, EFI_FILE_PROTOCOL** newHandle,
                                    const CHAR16* fileName, UINT64 openMode, UINT64 attributes,
                                    EFI_FILE_IO_TOKEN* token) {
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  // Open runs before Complete, as its result is the argument, so *newHandle is set by the time the
  // event is signalled.
  return Complete(token, Open(file, newHandle, fileName, openMode, attributes));
}

EFI_STATUS SimpleFileSystem::ReadEx(const EFI_FILE_PROTOCOL* file, EFI_FILE_IO_TOKEN* token) {
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  // BufferSize is passed by address, so the byte count, or the size needed for a directory record,
  // goes back into the token.
  return Complete(token, Read(file, &token->BufferSize, token->Buffer));
}

EFI_STATUS SimpleFileSystem::WriteEx(const EFI_FILE_PROTOCOL* file, EFI_FILE_IO_TOKEN* token) {
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  // Write refuses every request, yet the refusal still takes the token's route: it lands in Status
  // and the event, if there is one, is signalled.
  return Complete(token, Write(file, &token->BufferSize, token->Buffer));
}

EFI_STATUS SimpleFileSystem::FlushEx(const EFI_FILE_PROTOCOL* file, EFI_FILE_IO_TOKEN* token) {
  if (token == nullptr) return EFI_INVALID_PARAMETER;
  return Complete(token, Flush(file));
}

}  // namespace sim
