/*
 * Finds the bytes of an image from its device path by asking the protocols installed on the boot's
 * handles. ResolveDeviceImage copies the path and tries file system, LoadFile and PCI I/O in that
 * order; Locate matches the path's front to a handle and leaves the rest of the path for the
 * reader of that protocol. The first reader chosen decides the result: if it fails, the later
 * protocols are not tried. The simulator's own device registries are consulted only for a better
 * display name, so images from other drivers' handles load the same way.
 */
#include "sim/devices/device_image_resolver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/unaligned.h"
#include "sim/core/boot_log.h"
#include "sim/devices/machine_devices.h"
#include "sim/runtime/utf16.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/protocol_database.h"
#include "sim/services/status_name.h"
#include "uefi/device_path_nodes.h"
#include "uefi/protocols/load_file.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/protocols/simple_file_system.h"

namespace sim {
namespace {

// The handle serving `protocol` for the path, and the path behind it.
struct Located {
  EFI_HANDLE handle = nullptr;
  void* interface = nullptr;
  // Points into the path buffer given to Locate, so it is valid only while that buffer lives and
  // is not resized.
  const EFI_DEVICE_PATH_PROTOCOL* rest = nullptr;
  // Bytes from `rest` to the end of the whole path, end node included.
  size_t restSize = 0;
};

// The path is taken by reference because the result points into it. Each call starts again from
// the path's first node, so one buffer serves several protocols in turn.
std::optional<Located> Locate(Boot& boot, std::vector<UINT8>& path, const EFI_GUID& protocol) {
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  Located found;
  // On success this moves `remaining` past the nodes that matched the handle's own device path.
  if (boot.protocols->LocateDevicePath(&protocol, &remaining, &found.handle) != EFI_SUCCESS) return std::nullopt;
  if (boot.protocols->HandleProtocol(found.handle, &protocol, &found.interface) != EFI_SUCCESS ||
      found.interface == nullptr)
    return std::nullopt;
  found.rest = remaining;
  // With a 60-byte path of which the handle's device path covers 40, 20 bytes are left.
  found.restSize = path.size() - (reinterpret_cast<UINT8*>(remaining) - path.data());
  return found;
}

void Log(Boot& boot, std::string text, std::vector<LogField> fields) {
  if (boot.log != nullptr) boot.log->Add(log_category::kDevice, std::move(text), std::move(fields));
}

const DeviceHandleInfo* Describe(Boot& boot, EFI_HANDLE handle) {
  return boot.devices != nullptr ? boot.devices->Describe(handle) : nullptr;
}

// The machine's description is preferred; a handle without one, such as a driver's, goes by its
// name in the protocol database.
std::string WhatIs(Boot& boot, EFI_HANDLE handle) {
  const DeviceHandleInfo* info = Describe(boot, handle);
  return info != nullptr ? info->what : boot.protocols->HandleName(handle);
}

std::string SourceOf(Boot& boot, EFI_HANDLE handle, const char* fallback) {
  const DeviceHandleInfo* info = Describe(boot, handle);
  return info != nullptr ? info->source : fallback;
}

// A FAT path for a one-line record: each name made printable, the separators left as they are.
std::string PathText(std::u16string_view path) {
  // Splitting at each backslash keeps the separators away from Utf16ToPrintable. `\EFI\a.efi` is
  // handled as an empty piece, `EFI` and `a.efi`, and the last piece returns without a separator
  // behind it.
  std::string text;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(u'\\', start);
    text += Utf16ToPrintable(
        path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    if (end == std::u16string_view::npos) return text;
    text += '\\';
    start = end + 1;
  }
}

// The file the rest of a path names: its file-path nodes joined with `\`, as the text form
// joins them; nothing when another node stands among them or none is there.
std::optional<std::u16string> FileName(const EFI_DEVICE_PATH_PROTOCOL* rest, size_t size) {
  const DevicePathWalk walk = WalkDevicePath(rest, size);
  // A path that ends at the device has no nodes left and names no file; ResolveDeviceImage then
  // goes on to LoadFile.
  if (!walk.complete || walk.nodes.empty()) return std::nullopt;
  std::u16string name;
  for (const DevicePathNodeRef& node : walk.nodes) {
    if (node.type != MEDIA_DEVICE_PATH || node.subType != MEDIA_FILEPATH_DP) return std::nullopt;
    std::u16string part;
    // Characters start behind the 4-byte node header. The bound needs both bytes of a character
    // inside the node, so a name without a terminator ends with the node and an odd last byte is
    // ignored.
    for (size_t i = 4; i + 1 < node.length; i += 2) {
      const char16_t c = ReadUnaligned16(node.bytes + i);
      if (c == 0) break;
      part += c;
    }
    // A separator is added only when neither side brings one: `EFI` and `a.efi` become
    // `EFI\a.efi`, while `\EFI\` and `a.efi` are joined as they are.
    if (!name.empty() && name.back() != u'\\' && (part.empty() || part.front() != u'\\')) name += u'\\';
    name += part;
  }
  return name;
}

// Reads the file through the volume's own members, closing what it opened.
std::optional<ImageSource> ReadFromFileSystem(Boot& boot, const Located& at, const std::u16string& name) {
  auto* fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(at.interface);
  const std::string what = WhatIs(boot, at.handle);
  const std::string file = PathText(name);
  // Each failure is logged with its reason, since the caller only sees that there is no image.
  const auto fail = [&](const std::string& why) -> std::optional<ImageSource> {
    Log(boot, "no image read from " + what + ": " + file + " " + why,
        {{"device", what}, {"file", file}, {"result", why}});
    return std::nullopt;
  };
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_STATUS s = fs->OpenVolume(fs, &root); EFI_ERROR(s) || root == nullptr)
    return fail("cannot be read: OpenVolume gave " + StatusName(s));
  // Closes on every return path. The file's guard is declared after the root's, so it is destroyed
  // first and the file is closed before its volume's root.
  struct CloseOnExit {
    EFI_FILE_PROTOCOL*& file;
    ~CloseOnExit() {
      if (file != nullptr) (void)file->Close(file);  // a read-only handle: nothing is lost
    }
  } closeRoot{root};
  // Open takes a non-const name, so it gets a copy that it may write to; data() of a u16string is
  // null-terminated.
  std::u16string terminated = name;
  EFI_FILE_PROTOCOL* handle = nullptr;
  if (EFI_STATUS s = root->Open(root, &handle, terminated.data(), EFI_FILE_MODE_READ, 0);
      EFI_ERROR(s) || handle == nullptr)
    return fail(s == EFI_NOT_FOUND ? "does not exist" : "cannot be opened: " + StatusName(s));
  CloseOnExit closeFile{handle};

  // EFI_FILE_INFO ends with the file's name, whose length isn't known yet; 512 bytes of room spare
  // most calls a second try.
  std::vector<UINT8> info(SIZE_OF_EFI_FILE_INFO + 512);
  UINTN infoSize = info.size();
  EFI_GUID infoId = EFI_FILE_INFO_ID;
  EFI_STATUS s = handle->GetInfo(handle, &infoId, &infoSize, info.data());
  // The volume has put the size it needs in infoSize. One retry is made with that size, and the 64
  // KiB limit keeps a volume from asking for a huge buffer.
  if (s == EFI_BUFFER_TOO_SMALL && infoSize <= 64 * 1024) {
    info.resize(infoSize);
    s = handle->GetInfo(handle, &infoId, &infoSize, info.data());
  }
  // Checked before the copy below, which reads the whole fixed part.
  if (EFI_ERROR(s) || infoSize < SIZE_OF_EFI_FILE_INFO) return fail("has no file information: " + StatusName(s));
  EFI_FILE_INFO fileInfo;
  std::memcpy(&fileInfo, info.data(), SIZE_OF_EFI_FILE_INFO);
  if ((fileInfo.Attribute & EFI_FILE_DIRECTORY) != 0) return fail("is a directory");
  // The limit is applied before the allocation, because FileSize is whatever the volume reports.
  if (fileInfo.FileSize > kMaxDeviceImageBytes)
    return fail("has " + std::to_string(fileInfo.FileSize) + " bytes, more than an image may have");

  auto bytes = std::make_shared<std::vector<UINT8>>(fileInfo.FileSize);
  UINTN read = bytes->size();
  if (s = handle->Read(handle, &read, bytes->data()); EFI_ERROR(s)) return fail("cannot be read: " + StatusName(s));
  bytes->resize(std::min<UINTN>(read, bytes->size()));  // a volume that claims more read gives no more

  // The machine's own volume may give the file a name of its own.
  std::string display;
  DeviceInterfaces* interfaces = ActiveDeviceInterfaces();
  // Found only when the interface is one of the simulator's own volumes; for a driver's file
  // system the display name is built from the handle and the path below.
  if (const SimpleFileSystem* own = interfaces != nullptr ? interfaces->fileSystems.Find(fs) : nullptr) {
    if (const auto node = own->Volume().Lookup(FileVolume::kRoot, name)) {
      const DiskFileSpec* spec = own->Volume().At(*node).spec;
      if (spec != nullptr && !spec->displayName.empty()) display = spec->displayName;
    }
  }
  // With a described handle named `FS0` this gives `FS0:\EFI\a.efi`; without a name it is the path
  // alone.
  if (display.empty()) {
    const DeviceHandleInfo* info = Describe(boot, at.handle);
    display = (info != nullptr && !info->name.empty() ? info->name + ":" : std::string()) + file;
  }
  Log(boot, "read " + file + " (" + std::to_string(bytes->size()) + " bytes) from " + what,
      {{"image", display},
       {"source", SourceOf(boot, at.handle, "file-system")},
       {"device", what},
       {"file", file},
       {"bytes", UINT64{bytes->size()}}});
  ImageSource source{*bytes, display, bytes};
  return source;
}

std::optional<ImageSource> LoadThroughLoadFile(Boot& boot, const Located& at, BOOLEAN bootPolicy) {
  auto* loadFile = static_cast<EFI_LOAD_FILE_PROTOCOL*>(at.interface);
  auto* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(at.rest);  // LoadFile takes a non-const path it only reads
  const std::string what = WhatIs(boot, at.handle);
  const std::string policy = bootPolicy ? "TRUE" : "FALSE";
  const auto fail = [&](EFI_STATUS s) -> std::optional<ImageSource> {
    Log(boot, "no image from " + what + ": LoadFile with BootPolicy " + policy + " gave " + StatusName(s),
        {{"device", what}, {"bootPolicy", bootPolicy != FALSE}, {"result", StatusName(s)}});
    return std::nullopt;
  };
  // LoadFile is called twice: first with no buffer and size 0 to learn the size, which it reports
  // with EFI_BUFFER_TOO_SMALL, then with a buffer of that size.
  UINTN size = 0;
  EFI_STATUS s = loadFile->LoadFile(loadFile, rest, bootPolicy, &size, nullptr);
  if (s != EFI_BUFFER_TOO_SMALL) return fail(s == EFI_SUCCESS ? EFI_NOT_FOUND : s);  // success with no buffer: nothing
  // Refused before anything is allocated, as the size comes from the driver.
  if (size == 0 || size > kMaxDeviceImageBytes) return fail(EFI_BAD_BUFFER_SIZE);
  auto bytes = std::make_shared<std::vector<UINT8>>(size);
  if (s = loadFile->LoadFile(loadFile, rest, bootPolicy, &size, bytes->data()); EFI_ERROR(s)) return fail(s);
  // The second call may give fewer bytes than the first announced, and the buffer shrinks to
  // match. A larger size is cut to the buffer, so no bytes are made up.
  bytes->resize(std::min<size_t>(size, bytes->size()));

  std::string display;
  DeviceInterfaces* interfaces = ActiveDeviceInterfaces();
  if (const LoadFileDevice* own = interfaces != nullptr ? interfaces->loadFile.Find(loadFile) : nullptr)
    if (const LoadFileDevice::File* file = own->FileAt(at.rest, bootPolicy)) display = file->displayName;
  if (display.empty()) display = what + " image";
  Log(boot,
      what + " served " + display + " (" + std::to_string(bytes->size()) + " bytes) to LoadFile with BootPolicy " +
          policy,
      {{"image", display},
       {"source", SourceOf(boot, at.handle, "load-file")},
       {"device", what},
       {"bootPolicy", bootPolicy != FALSE},
       {"bytes", UINT64{bytes->size()}}});
  ImageSource source{*bytes, display, bytes};
  return source;
}

std::optional<ImageSource> ReadOptionRom(Boot& boot, const Located& at) {
  const DevicePathWalk walk = WalkDevicePath(at.rest, at.restSize);
  // Exactly one node may follow the PCI device's path.
  if (!walk.complete || walk.nodes.size() != 1) return std::nullopt;
  const DevicePathNodeRef& node = walk.nodes.front();
  // The length is checked before the offsets are read: the node has a 4-byte header, 4 reserved
  // bytes, the start at 8 and the end at 16, 24 bytes in all.
  if (node.type != MEDIA_DEVICE_PATH || node.subType != MEDIA_RELATIVE_OFFSET_RANGE_DP ||
      node.length != sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH))
    return std::nullopt;
  const UINT64 start = ReadUnaligned64(node.bytes + 8);
  const UINT64 end = ReadUnaligned64(node.bytes + 16);
  const auto* pciIo = static_cast<const EFI_PCI_IO_PROTOCOL*>(at.interface);
  const std::string what = WhatIs(boot, at.handle);
  if (pciIo->RomImage == nullptr || pciIo->RomSize == 0) {
    Log(boot, "no image from " + what + ": it has no option ROM", {{"device", what}, {"result", "no option ROM"}});
    return std::nullopt;
  }
  const std::span<const UINT8> rom(static_cast<const UINT8*>(pciIo->RomImage), pciIo->RomSize);
  const std::vector<OptionRomImage> images = FindOptionRomImages(rom);
  for (size_t index = 0; index < images.size(); ++index) {
    const OptionRomImage& image = images[index];
    // Both ends must be equal; a range that merely overlaps or contains an image does not select
    // it.
    if (image.start != start || image.end != end) continue;  // another image of the ROM
    if (image.compressed) {
      Log(boot,
          "no image from " + what + ": its option ROM image at " + std::to_string(start) +
              " is compressed, which this platform does not decompress",
          {{"device", what}, {"result", "compressed"}});
      return std::nullopt;
    }
    std::string display = what + " option ROM";
    DeviceInterfaces* interfaces = ActiveDeviceInterfaces();
    if (const PciDevice* own = interfaces != nullptr ? interfaces->pciIo.Find(pciIo) : nullptr) {
      display = own->RomName();
      // The number is the image's position among all those found in the ROM, counted from 0, so
      // the second is `image 1`. A lone image gets no number.
      if (images.size() > 1) display += " image " + std::to_string(index);
    }
    UINT64 attributes = 0;
    // The attributes are read only for the log record. If the call fails, the ROM is logged as not
    // embedded and the image is still returned.
    auto* mutablePciIo = const_cast<EFI_PCI_IO_PROTOCOL*>(pciIo);  // the member takes This non-const
    const bool known =
        mutablePciIo->Attributes(mutablePciIo, EfiPciIoAttributeOperationGet, 0, &attributes) == EFI_SUCCESS;
    const bool embedded = known && (attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0;
    Log(boot,
        "read " + display + " (" + std::to_string(image.efiImage.size()) + " bytes) from the option ROM of " + what +
            (embedded ? ", embedded in the platform" : ""),
        {{"image", display},
         {"source", "option-rom"},
         {"device", what},
         {"embeddedRom", embedded},
         {"bytes", UINT64{image.efiImage.size()}}});
    // No buffer was allocated here for the image, so there is no shared pointer to pass along as
    // the other two readers do.
    return ImageSource{image.efiImage, display, nullptr};
  }
  Log(boot, "no image from " + what + ": its option ROM has no UEFI image at that offset range",
      {{"device", what}, {"result", "no image at the offset range"}});
  return std::nullopt;
}

}  // namespace

std::optional<ImageSource> ResolveDeviceImage(Boot& boot, const EFI_DEVICE_PATH_PROTOCOL* path, size_t size,
                                              BOOLEAN bootPolicy) {
  // A path shorter than one node header cannot even hold an end node.
  if (boot.protocols == nullptr || path == nullptr || size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  std::vector<UINT8> copy(bytes, bytes + size);  // LocateDevicePath moves a pointer into it

  // A file system claims the path only if file-path nodes alone follow it. Once they do, its
  // answer is final, even when the file does not exist.
  if (const auto at = Locate(boot, copy, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID))
    if (const auto name = FileName(at->rest, at->restSize)) return ReadFromFileSystem(boot, *at, *name);
  if (const auto at = Locate(boot, copy, EFI_LOAD_FILE_PROTOCOL_GUID))
    return LoadThroughLoadFile(boot, *at, bootPolicy);
  if (const auto at = Locate(boot, copy, EFI_PCI_IO_PROTOCOL_GUID)) return ReadOptionRom(boot, *at);
  return std::nullopt;
}

}  // namespace sim
