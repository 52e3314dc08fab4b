/*
 * Serves one laid-out volume image through two tables of function pointers, one for files and
 * sections, the other for blocks. The constructor fills both tables, and Install publishes them on
 * a new handle beside the device path. From then on a call carries nothing but its This pointer,
 * which VolumeOf turns back into the volume through the active boot. Each member runs inside
 * GuardService and checks its arguments before it writes to an output. The image is only read
 * here; members that would change it return an error status. The device path has to be set before
 * Install, which registers the address of its bytes.
 */
#include "sim/firmware/firmware_volume.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/unaligned.h"
#include "sim/core/boot.h"
#include "sim/core/service_guard.h"
#include "sim/firmware/firmware_volumes.h"
#include "sim/services/guid_names.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "uefi/protocols/device_path.h"

namespace sim {
namespace {

// Read enabled, write disabled and locked, 8-byte alignment: the volume protocol's view of the
// header's attributes.
constexpr EFI_FV_ATTRIBUTES kVolumeAttributes =
    EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS | EFI_FV2_WRITE_DISABLE_CAP | EFI_FV2_LOCK_STATUS |
    EFI_FV2_WRITE_LOCK_CAP | EFI_FV2_WRITE_LOCK_STATUS | EFI_FV2_ALIGNMENT_8;
// Files sit 8-byte aligned (the alignment field is the power of 2) in memory-mapped flash.
constexpr EFI_FV_FILE_ATTRIBUTES kFileAttributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED | 3;
// GetNextFile's key: the index of the next file to look at, as a UINT64.
constexpr UINT32 kKeySize = sizeof(UINT64);

// The tests run in this order because ActiveBoot() is only asked for once HasActiveBoot() has said
// there is one. The interface's address is the lookup key, so a copy of the protocol struct does
// not stand in for the original. Callers turn a null result into EFI_INVALID_PARAMETER.
const FirmwareVolume* VolumeOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  if (This == nullptr || !HasActiveBoot() || ActiveBoot().firmwareVolumes == nullptr) return nullptr;
  return ActiveBoot().firmwareVolumes->ByVolumeProtocol(This);
}

// The same lookup keyed by the block protocol's address; the type of This picks the overload.
const FirmwareVolume* VolumeOf(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This) {
  if (This == nullptr || !HasActiveBoot() || ActiveBoot().firmwareVolumes == nullptr) return nullptr;
  return ActiveBoot().firmwareVolumes->ByBlockProtocol(This);
}

// Hands `data` out as the volume protocol does: into a pool buffer made for the caller when
// *Buffer is null, else into the caller's buffer of *BufferSize bytes, cut short with
// EFI_WARN_BUFFER_TOO_SMALL when it is too small. *BufferSize is then the bytes handed out.
EFI_STATUS HandOut(std::span<const UINT8> data, void** Buffer, UINTN* BufferSize) {
  if (*Buffer == nullptr) {
    Pool* pool = ActiveBoot().pool;
    if (pool == nullptr) return EFI_OUT_OF_RESOURCES;
    void* block = nullptr;
    // The allocation goes into a local, so a failure returns with *Buffer still null and
    // *BufferSize unchanged.
    if (EFI_STATUS s = pool->AllocatePool(EfiBootServicesData, data.size(), &block); EFI_ERROR(s)) return s;
    // An empty span may have a null data(), which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(block, data.data(), data.size());
    *Buffer = block;
    *BufferSize = data.size();
    return EFI_SUCCESS;
  }
  // With 100 bytes of data and *BufferSize 64, n is 64: 64 bytes are copied, *BufferSize stays 64
  // and the warning is returned. With *BufferSize 200, n is 100 and the call succeeds.
  const size_t n = std::min<size_t>(*BufferSize, data.size());
  if (n != 0) std::memcpy(*Buffer, data.data(), n);
  const bool cut = n < data.size();
  *BufferSize = n;
  return cut ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// Reports the fixed kVolumeAttributes, whereas GetBlockAttributes reads its value from the image.
EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes) {
  return GuardService("GetVolumeAttributes", [&]() -> EFI_STATUS {
    if (VolumeOf(This) == nullptr || FvAttributes == nullptr) return EFI_INVALID_PARAMETER;
    *FvAttributes = kVolumeAttributes;
    return EFI_SUCCESS;
  });
}

// Arguments are checked before the refusal, so a bad pointer yields EFI_INVALID_PARAMETER rather
// than EFI_ACCESS_DENIED. *FvAttributes is left as the caller set it.
EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes) {
  return GuardService("SetVolumeAttributes", [&]() -> EFI_STATUS {
    if (VolumeOf(This) == nullptr || FvAttributes == nullptr) return EFI_INVALID_PARAMETER;
    return EFI_ACCESS_DENIED;  // the attributes are locked
  });
}

// Buffer selects one of three modes: a null Buffer asks for the size alone, a null *Buffer asks
// for an allocation, and otherwise the caller's memory is filled. Type, attributes and
// authentication status are written before HandOut runs, so they are set even if it warns or runs
// out of memory.
EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, void** Buffer,
                           UINTN* BufferSize, EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributes,
                           UINT32* AuthenticationStatus) {
  return GuardService("ReadFile", [&]() -> EFI_STATUS {
    const FirmwareVolume* volume = VolumeOf(This);
    if (volume == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
        FileAttributes == nullptr || AuthenticationStatus == nullptr)
      return EFI_INVALID_PARAMETER;
    const FirmwareVolumeImage::File* file = volume->Image().FindFile(*NameGuid);
    if (file == nullptr) return EFI_NOT_FOUND;
    *FoundType = file->type;
    *FileAttributes = kFileAttributes;
    *AuthenticationStatus = 0;
    const auto contents = volume->Image().Contents(*file);
    if (Buffer == nullptr) {  // only the type, the attributes and the size are asked for
      *BufferSize = contents.size();
      return EFI_SUCCESS;
    }
    return HandOut(contents, Buffer, BufferSize);
  });
}

// Unlike ReadFile, this requires Buffer itself to be non-null, so there is no size-only query.
// Instances count from 0 among the sections that match SectionType; with EFI_SECTION_ALL every
// section matches and the instance is simply the position in the file.
EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus) {
  return GuardService("ReadSection", [&]() -> EFI_STATUS {
    const FirmwareVolume* volume = VolumeOf(This);
    if (volume == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
        AuthenticationStatus == nullptr)
      return EFI_INVALID_PARAMETER;
    const FirmwareVolumeImage::File* file = volume->Image().FindFile(*NameGuid);
    if (file == nullptr) return EFI_NOT_FOUND;
    UINTN seen = 0;
    for (const auto& section : file->sections) {
      if (SectionType != EFI_SECTION_ALL && section.type != SectionType) continue;  // another kind
      // The type test comes first so that other kinds do not advance the count. For sections of
      // types A, B, A and a request for A with instance 1, the first A compares 0 and is passed
      // over, B is not counted, and the second A compares 1 and is served.
      if (seen++ != SectionInstance) continue;                                      // an earlier instance
      *AuthenticationStatus = 0;
      return HandOut(volume->Image().Data(section), Buffer, BufferSize);
    }
    return EFI_NOT_FOUND;
  });
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA*) {
  return GuardService("WriteFile", [&]() -> EFI_STATUS {
    if (VolumeOf(This) == nullptr) return EFI_INVALID_PARAMETER;
    return EFI_WRITE_PROTECTED;
  });
}

// The position lives entirely in the caller's key, so separate walks do not disturb each other.
// *FileType is both filter and result: a caller that passed EFI_FV_FILETYPE_ALL must set it again
// before the next call, or the type just found becomes the filter.
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, void* Key, EFI_FV_FILETYPE* FileType,
                              EFI_GUID* NameGuid, EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size) {
  return GuardService("GetNextFile", [&]() -> EFI_STATUS {
    const FirmwareVolume* volume = VolumeOf(This);
    if (volume == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
        Size == nullptr)
      return EFI_INVALID_PARAMETER;
    const auto& files = volume->Image().Files();
    // Key is an untyped pointer with no promised alignment, hence the unaligned access. For files
    // of types A, B, A, a key of 0 and filter B, index 0 is skipped, index 1 is returned and the
    // key becomes 2.
    for (UINT64 index = ReadUnaligned64(Key); index < files.size(); ++index) {
      const auto& file = files[index];
      if (*FileType != EFI_FV_FILETYPE_ALL && file.type != *FileType) continue;  // not of the type asked for
      WriteUnaligned64(Key, index + 1);
      *FileType = file.type;
      *NameGuid = file.name;
      *Attributes = kFileAttributes;
      *Size = file.contentsSize;
      return EFI_SUCCESS;
    }
    // Parks the key at the end, so a repeated call finds nothing again; a key beyond the end is
    // pulled back to it.
    WriteUnaligned64(Key, files.size());
    return EFI_NOT_FOUND;
  });
}

EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID*, UINTN*, void*) {
  return GuardService(
      "GetInfo", [&]() -> EFI_STATUS { return VolumeOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID*, UINTN, const void*) {
  return GuardService("SetInfo", [&]() -> EFI_STATUS {
    return VolumeOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_WRITE_PROTECTED;
  });
}

EFI_STATUS EFIAPI GetBlockAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                     EFI_FVB_ATTRIBUTES_2* Attributes) {
  return GuardService("GetAttributes", [&]() -> EFI_STATUS {
    const FirmwareVolume* volume = VolumeOf(This);
    if (volume == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
    *Attributes = volume->Image().Attributes();
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI SetBlockAttributes(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                     EFI_FVB_ATTRIBUTES_2* Attributes) {
  return GuardService("SetAttributes", [&]() -> EFI_STATUS {
    if (VolumeOf(This) == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
    return EFI_ACCESS_DENIED;  // the attributes are locked
  });
}

// Gives the address the image reports for itself.
EFI_STATUS EFIAPI GetPhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_PHYSICAL_ADDRESS* Address) {
  return GuardService("GetPhysicalAddress", [&]() -> EFI_STATUS {
    const FirmwareVolume* volume = VolumeOf(This);
    if (volume == nullptr || Address == nullptr) return EFI_INVALID_PARAMETER;
    *Address = volume->Image().Address();
    return EFI_SUCCESS;
  });
}

// Counts whole blocks only, so an Lba below this count names a block that lies fully within the
// image's length.
UINT64 BlockCount(const FirmwareVolume& volume) { return volume.Image().Length() / FirmwareVolumeImage::kBlockSize; }

EFI_STATUS EFIAPI GetBlockSize(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba, UINTN* BlockSize,
                               UINTN* NumberOfBlocks) {
  return GuardService("GetBlockSize", [&]() -> EFI_STATUS {
    const FirmwareVolume* volume = VolumeOf(This);
    if (volume == nullptr || BlockSize == nullptr || NumberOfBlocks == nullptr) return EFI_INVALID_PARAMETER;
    // This check also keeps the subtraction below from wrapping. In a volume of 16 blocks, Lba 5
    // reports 11 blocks left, itself included.
    if (Lba >= BlockCount(*volume)) return EFI_INVALID_PARAMETER;
    *BlockSize = FirmwareVolumeImage::kBlockSize;
    *NumberOfBlocks = BlockCount(*volume) - Lba;  // every block has the one size
    return EFI_SUCCESS;
  });
}

// Reads within one block; a read that would cross into the next is cut at the block's end.
EFI_STATUS EFIAPI Read(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba, UINTN Offset, UINTN* NumBytes,
                       UINT8* Buffer) {
  return GuardService("Read", [&]() -> EFI_STATUS {
    const FirmwareVolume* volume = VolumeOf(This);
    if (volume == nullptr || NumBytes == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (Lba >= BlockCount(*volume)) return EFI_INVALID_PARAMETER;
    constexpr UINTN kBlock = FirmwareVolumeImage::kBlockSize;
    // An Offset at or past the block's end gives no room instead of a wrapped, huge difference. If
    // kBlock were 4096, Offset 4000 with 200 bytes asked for would leave room for 96: those are
    // copied and EFI_BAD_BUFFER_SIZE is returned.
    const UINTN room = Offset < kBlock ? kBlock - Offset : 0;
    const UINTN n = std::min(*NumBytes, room);
    if (n != 0) std::memcpy(Buffer, volume->Image().Bytes().data() + Lba * kBlock + Offset, n);
    // Has to be worked out before *NumBytes, the size asked for, is overwritten with the size
    // read.
    const bool cut = n < *NumBytes;
    *NumBytes = n;
    return cut ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
  });
}

// Zeroes *NumBytes along with the refusal, telling the caller that nothing was written.
EFI_STATUS EFIAPI Write(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA, UINTN, UINTN* NumBytes, UINT8*) {
  return GuardService("Write", [&]() -> EFI_STATUS {
    if (VolumeOf(This) == nullptr || NumBytes == nullptr) return EFI_INVALID_PARAMETER;
    *NumBytes = 0;
    return EFI_ACCESS_DENIED;  // the volume is write-disabled
  });
}

// The variable arguments are never read, so the answer does not depend on which blocks are listed.
EFI_STATUS EFIAPI EraseBlocks(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, ...) {
  return GuardService("EraseBlocks", [&]() -> EFI_STATUS {
    return VolumeOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_ACCESS_DENIED;
  });
}

// `path` must already hold at least an end node, since the insertion point is counted back from
// its end. The node is 20 bytes, 4 of header and 16 of GUID, its length stored low byte first as
// 20, 0. A 24-byte path with a 4-byte end node grows to 44 bytes, the new node starting at offset
// 20.
void AppendFileNode(std::vector<UINT8>& path, const EFI_GUID& file) {
  // The path ends in its end node; the file node goes in front of it.
  const UINT8 header[4] = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 4 + sizeof(EFI_GUID), 0};
  const auto* guid = reinterpret_cast<const UINT8*>(&file);
  const auto at = path.end() - END_DEVICE_PATH_LENGTH;
  std::vector<UINT8> node(header, header + 4);
  node.insert(node.end(), guid, guid + sizeof file);
  // Inserted in one step because growing the vector can invalidate `at`.
  path.insert(at, node.begin(), node.end());
}

}  // namespace

// The tables are members, so their addresses identify this object for as long as it is installed;
// that is why it cannot be copied. A function added to either protocol must be assigned here, or
// its pointer stays null.
FirmwareVolume::FirmwareVolume(const FirmwareVolumeSpec& spec) : spec_(spec), image_(spec) {
  fv2_.GetVolumeAttributes = GetVolumeAttributes;
  fv2_.SetVolumeAttributes = SetVolumeAttributes;
  fv2_.ReadFile = ReadFile;
  fv2_.ReadSection = ReadSection;
  fv2_.WriteFile = WriteFile;
  fv2_.GetNextFile = GetNextFile;
  // Tells callers how many bytes to provide for GetNextFile's key.
  fv2_.KeySize = kKeySize;
  fv2_.GetInfo = GetInfo;
  fv2_.SetInfo = SetInfo;
  fvb_.GetAttributes = GetBlockAttributes;
  fvb_.SetAttributes = SetBlockAttributes;
  fvb_.GetPhysicalAddress = GetPhysicalAddress;
  fvb_.GetBlockSize = GetBlockSize;
  fvb_.Read = Read;
  fvb_.Write = Write;
  fvb_.EraseBlocks = EraseBlocks;
}

// Works on a copy, leaving the installed path_ untouched. SetDevicePath must have been called
// first, as AppendFileNode needs the end node.
std::vector<UINT8> FirmwareVolume::FilePath(const EFI_GUID& file) const {
  std::vector<UINT8> path = path_;
  AppendFileNode(path, file);
  return path;
}

// Hands out pointers into this object: the path's bytes and both tables. Replacing path_
// afterwards could leave the database pointing at freed memory.
void FirmwareVolume::Install(ProtocolDatabase& protocols, EFI_HANDLE parent,
                             const std::function<void(EFI_HANDLE)>& describe) {
  // Set before the interfaces become visible, so that code reacting to an installation already
  // sees the parent.
  fv2_.ParentHandle = parent;
  fvb_.ParentHandle = parent;
  EFI_HANDLE handle = protocols.CreateHandle();
  describe(handle);
  const struct {
    const EFI_GUID* protocol;
    void* interface;
  } steps[] = {
      {&EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data()},
      {&EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &fvb_},
      {&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv2_},
  };
  for (const auto& step : steps)
    if (protocols.InstallProtocolInterface(&handle, step.protocol, EFI_NATIVE_INTERFACE, step.interface) != EFI_SUCCESS)
      throw std::logic_error("the boot could not install " + GuidName(*step.protocol) + " on the firmware volume " +
                             GuidToString(spec_.name));
  // Assigned only after all three installations succeed. Installed() therefore stays false while
  // they run and after a throw.
  handle_ = handle;
}

}  // namespace sim
