// A partition's read-only file system as a loader or the capsule driver uses it: opening by
// path as FAT does (case ignored, relative to a directory, . and ..), reading in pieces, file
// positions, information records, directory listings, and every change refused.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/devices/file_volume.h"
#include "tests/sim/devices/device_fixture.h"
#include "uefi/protocols/simple_file_system.h"

namespace sim::test {
namespace {

// Opens the root directory of the ssd's first partition for every test. GoogleTest constructs the
// fixture anew each time, so file positions and deleted handles do not carry over from one test to
// the next.
class FileSystemTest : public testing::Test {
 protected:
  FileSystemTest() : b(DiskMachine()) {
    auto* fs = b.Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(b.devices().Disks()[0]->Partitions()[0]->handle,
                                                      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
    EXPECT_NE(fs, nullptr);
    EXPECT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  }

  // Takes the name by value because the protocol wants a pointer to non-const characters. An empty
  // name is passed as a pointer to a terminator, not as null, which is a different case to the
  // file system.
  EFI_STATUS Open(EFI_FILE_PROTOCOL* from, std::u16string name, EFI_FILE_PROTOCOL** file,
                  UINT64 mode = EFI_FILE_MODE_READ) {
    return from->Open(from, file, name.data(), mode, 0);
  }

  // Reads from the current position until a read gives nothing. With chunks of 4, "boot loader"
  // comes as 4, 4 and 3 bytes, and a fourth read returning 0 ends the loop. The chunk must not be
  // 0, or the result is empty.
  std::string ReadAll(EFI_FILE_PROTOCOL* file, UINTN chunk) {
    std::string text;
    for (;;) {
      std::vector<char> buffer(chunk);
      // Set again on every turn, since Read replaces it with the number of bytes it delivered.
      UINTN size = chunk;
      EXPECT_EQ(file->Read(file, &size, buffer.data()), EFI_SUCCESS);
      if (size == 0) return text;
      text.append(buffer.data(), size);
    }
  }

  // A GetInfo record, read the way callers do: size first, then the record.
  std::vector<UINT8> Info(EFI_FILE_PROTOCOL* file, const EFI_GUID& type) {
    EFI_GUID id = type;
    UINTN size = 0;
    // With a size of 0 the call fails on purpose and stores the number of bytes the record needs.
    EXPECT_EQ(file->GetInfo(file, &id, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> record(size);
    EXPECT_EQ(file->GetInfo(file, &id, &size, record.data()), EFI_SUCCESS);
    EXPECT_EQ(size, record.size());
    return record;
  }

  // The names a directory lists, in order, read with a size query before each entry.
  std::vector<std::u16string> List(EFI_FILE_PROTOCOL* directory) {
    std::vector<std::u16string> names;
    for (;;) {
      UINTN size = 0;
      const EFI_STATUS s = directory->Read(directory, &size, nullptr);
      // Only the end of the directory answers a zero-sized read with success. An entry still to
      // come gives EFI_BUFFER_TOO_SMALL and stays the next one, so the second read gets it.
      if (s == EFI_SUCCESS && size == 0) return names;
      EXPECT_EQ(s, EFI_BUFFER_TOO_SMALL);
      std::vector<UINT8> record(size);
      EXPECT_EQ(directory->Read(directory, &size, record.data()), EFI_SUCCESS);
      // The name follows the fixed part of the record and is null-terminated, so it can be read as
      // a string from there.
      names.emplace_back(reinterpret_cast<const char16_t*>(record.data() + SIZE_OF_EFI_FILE_INFO));
    }
  }

  DeviceBoot b;
  EFI_FILE_PROTOCOL* root = nullptr;
};

// Opens the same few files in every spelling that has to work, and tells files from directories by
// their information record.
TEST_F(FileSystemTest, PathsAreOpenedAsFatOpensThem) {
  struct Case {
    const char16_t* path;
    const char* content;  // null: a directory
  };
  // Doubled and trailing separators are passed over, so the fifth path is the BOOT directory. A
  // path without a leading separator starts at the handle it is opened from, here the root.
  const Case cases[] = {
      {u"\\EFI\\BOOT\\BOOTX64.EFI", "boot loader"},
      {u"efi\\boot\\bootx64.efi", "boot loader"},       // case is ignored
      {u"\\EFI\\Vendor\\GRUBX64.EFI", "second stage"},  // the description wrote it with '/'
      {u"\\EFI\\BOOT\\..\\Vendor\\.\\grubx64.efi", "second stage"},
      {u"\\EFI\\\\BOOT\\", nullptr},
      {u"\\", nullptr},
      {u"startup.nsh", "echo hi"},
  };
  for (const Case& c : cases) {
    // Narrows each character to a char for the trace text, which is enough because all these paths
    // are ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EFI_FILE_PROTOCOL* file = nullptr;
    ASSERT_EQ(Open(root, c.path, &file), EFI_SUCCESS);
    const auto info = Info(file, EFI_FILE_INFO_ID);
    EFI_FILE_INFO header;
    // Copies only the fixed part. The name behind it varies in length and is not needed here.
    std::memcpy(&header, info.data(), SIZE_OF_EFI_FILE_INFO);
    if (c.content == nullptr) {
      EXPECT_EQ(header.Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
    } else {
      EXPECT_EQ(header.FileSize, std::strlen(c.content));
      // Chunks smaller than the contents make several reads necessary, so the position has to
      // advance correctly between them.
      EXPECT_EQ(ReadAll(file, 4), c.content);
    }
    EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  }

  // Relative to an open directory; a file handle opens only itself or an absolute path.
  EFI_FILE_PROTOCOL* boot = nullptr;
  EFI_FILE_PROTOCOL* loader = nullptr;
  EFI_FILE_PROTOCOL* again = nullptr;
  ASSERT_EQ(Open(root, u"EFI\\BOOT", &boot), EFI_SUCCESS);
  ASSERT_EQ(Open(boot, u"BootX64.efi", &loader), EFI_SUCCESS);
  // A file has no entries, so a relative name below it cannot exist.
  EXPECT_EQ(Open(loader, u"x", &again), EFI_NOT_FOUND);
  // The empty name stands for the handle's own file and gives a second handle to it.
  ASSERT_EQ(Open(loader, u"", &again), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(again, 100), "boot loader");
  // A leading separator starts at the volume's root, whatever the handle it is opened from.
  ASSERT_EQ(Open(loader, u"\\startup.nsh", &again), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(again, 100), "echo hi");
}

// First the refusals of Open, then those of the operations that would change an open file.
TEST_F(FileSystemTest, WhatNamesNoFileOrAsksForAChangeIsRefused) {
  struct Case {
    const char* name;
    const char16_t* path;
    UINT64 mode;
    EFI_STATUS expected;
  };
  // Valid modes are read, read with write, and all three flags together. The last two cases name a
  // file that exists and are still refused, because the combination itself is invalid. Valid modes
  // that include writing get EFI_WRITE_PROTECTED instead.
  const Case cases[] = {
      {"missing", u"\\EFI\\BOOT\\MISSING.EFI", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {"through a file", u"\\startup.nsh\\x", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {"open for writing", u"\\startup.nsh", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_WRITE_PROTECTED},
      {"create", u"\\new.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_WRITE_PROTECTED},
      {"write without read", u"\\startup.nsh", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
      {"create without write", u"\\startup.nsh", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EFI_FILE_PROTOCOL* file = nullptr;
    EXPECT_EQ(Open(root, c.path, &file, c.mode), c.expected);
    // A failed Open must leave the caller's pointer as it was, so that no one takes it for a
    // handle.
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(root->Open(root, nullptr, const_cast<CHAR16*>(u"x"), EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EFI_FILE_PROTOCOL* file = nullptr;
  EXPECT_EQ(root->Open(root, &file, nullptr, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);

  ASSERT_EQ(Open(root, u"startup.nsh", &file), EFI_SUCCESS);
  UINTN size = 3;
  // The same call has two answers: a file could be written on another volume, so it is
  // write-protected, while a directory does not support Write.
  EXPECT_EQ(file->Write(file, &size, const_cast<char*>("abc")), EFI_WRITE_PROTECTED);
  EXPECT_EQ(root->Write(root, &size, const_cast<char*>("abc")), EFI_UNSUPPORTED);
  EFI_GUID infoId = EFI_FILE_INFO_ID;
  auto info = Info(file, EFI_FILE_INFO_ID);
  // Even the unchanged record just read is refused, so the answer does not depend on whether
  // anything would differ.
  EXPECT_EQ(file->SetInfo(file, &infoId, info.size(), info.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(file->Flush(file), EFI_ACCESS_DENIED);
  // Delete closes the handle even though the file stays: the handle is no longer one.
  const EFI_FILE_CLOSE close = file->Close;
  // Close was copied out beforehand because the structure behind the handle may no longer be read
  // after this call. The result is a warning, not an error: the handle is closed, the file is not
  // deleted.
  EXPECT_EQ(file->Delete(file), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(close(file), EFI_INVALID_PARAMETER);
  EFI_FILE_PROTOCOL* still = nullptr;
  EXPECT_EQ(Open(root, u"startup.nsh", &still), EFI_SUCCESS);
}

// Follows one handle through the 11 bytes of "boot loader", so each step depends on the position
// the one before it left.
TEST_F(FileSystemTest, ReadsFollowThePositionAndStopAtTheEnd) {
  EFI_FILE_PROTOCOL* file = nullptr;
  ASSERT_EQ(Open(root, u"\\EFI\\BOOT\\BOOTX64.EFI", &file), EFI_SUCCESS);  // "boot loader", 11 bytes
  char buffer[16] = {};
  UINTN size = 4;
  ASSERT_EQ(file->Read(file, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), "boot");
  UINT64 position = 0;
  ASSERT_EQ(file->GetPosition(file, &position), EFI_SUCCESS);
  EXPECT_EQ(position, 4u);
  // Position 5 skips the space at index 4, so the next read starts at "loader".
  ASSERT_EQ(file->SetPosition(file, 5), EFI_SUCCESS);
  // Asks for 16 bytes with only 6 left; Read delivers those and sets the size to 6.
  size = sizeof buffer;
  ASSERT_EQ(file->Read(file, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), "loader");
  // At the end a read gives nothing; past the end it is an error; ~0 is the end.
  size = sizeof buffer;
  EXPECT_EQ(file->Read(file, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  // Moving to 12, one past the end, is allowed. Only the read from there fails.
  ASSERT_EQ(file->SetPosition(file, 12), EFI_SUCCESS);
  size = 1;
  EXPECT_EQ(file->Read(file, &size, buffer), EFI_DEVICE_ERROR);
  ASSERT_EQ(file->SetPosition(file, ~UINT64{0}), EFI_SUCCESS);
  ASSERT_EQ(file->GetPosition(file, &position), EFI_SUCCESS);
  // The value ~0 is not stored as such but turned into the file's size, 11.
  EXPECT_EQ(position, 11u);
  EXPECT_EQ(file->Read(file, nullptr, buffer), EFI_INVALID_PARAMETER);
  size = 1;
  // The handle stands at the end, where a read would give nothing anyway, and the null buffer is
  // refused all the same.
  EXPECT_EQ(file->Read(file, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(file->GetPosition(file, nullptr), EFI_INVALID_PARAMETER);
  // A directory has no byte position.
  EXPECT_EQ(root->GetPosition(root, &position), EFI_UNSUPPORTED);
  // Position 0 is the exception: the next test uses it to start a listing again.
  EXPECT_EQ(root->SetPosition(root, 1), EFI_UNSUPPORTED);

  // The revision-2 read completes at once and signals its event.
  ASSERT_EQ(file->SetPosition(file, 0), EFI_SUCCESS);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(b.bs()->CreateEvent(0, 0, nullptr, nullptr, &event), EFI_SUCCESS);
  // Event, status, size and buffer. As in Block I/O 2, EFI_NOT_READY is there to be overwritten.
  EFI_FILE_IO_TOKEN token{event, EFI_NOT_READY, 4, buffer};
  ASSERT_EQ(file->ReadEx(file, &token), EFI_SUCCESS);
  EXPECT_EQ(token.Status, EFI_SUCCESS);
  EXPECT_EQ(token.BufferSize, 4u);
  EXPECT_EQ(b.bs()->CheckEvent(event), EFI_SUCCESS);
  EXPECT_EQ(file->ReadEx(file, nullptr), EFI_INVALID_PARAMETER);
  b.bs()->CloseEvent(event);
}

// Directories are read entry by entry, and the handle's position counts entries instead of bytes.
TEST_F(FileSystemTest, DirectoriesListTheirEntriesWithDotsInSubdirectoriesOnly) {
  // The root has no parent, so it lists neither "." nor "..".
  EXPECT_EQ(List(root), (std::vector<std::u16string>{u"EFI", u"startup.nsh"}));
  EFI_FILE_PROTOCOL* efi = nullptr;
  ASSERT_EQ(Open(root, u"EFI", &efi), EFI_SUCCESS);
  // The list is not sorted by name: UpdateCapsule comes after Vendor.
  EXPECT_EQ(List(efi), (std::vector<std::u16string>{u".", u"..", u"BOOT", u"Vendor", u"UpdateCapsule"}));
  EXPECT_TRUE(List(efi).empty());  // at the end it stays at the end
  // Rewinds the directory, which is the only way to list it again through the same handle.
  ASSERT_EQ(efi->SetPosition(efi, 0), EFI_SUCCESS);
  EXPECT_EQ(List(efi).size(), 5u);
  EFI_FILE_PROTOCOL* empty = nullptr;
  ASSERT_EQ(Open(efi, u"updatecapsule", &empty), EFI_SUCCESS);
  // An empty directory still has its two dot entries; only the root goes without them.
  EXPECT_EQ(List(empty), (std::vector<std::u16string>{u".", u".."}));

  // A buffer one byte short is refused with the size needed, and the entry is not skipped.
  ASSERT_EQ(efi->SetPosition(efi, 0), EFI_SUCCESS);
  UINTN size = 0;
  ASSERT_EQ(efi->Read(efi, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Two characters of two bytes each make the 4 bytes added to the fixed part.
  EXPECT_EQ(size, SIZE_OF_EFI_FILE_INFO + 4u);  // "." and its terminator
  std::vector<UINT8> record(size);
  // A copy, because the failing read overwrites the size it is given with the one needed.
  UINTN shortSize = size - 1;
  EXPECT_EQ(efi->Read(efi, &shortSize, record.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortSize, size);
  // The record is still that of ".", so none of the refused reads moved the position.
  ASSERT_EQ(efi->Read(efi, &size, record.data()), EFI_SUCCESS);
  EFI_FILE_INFO dot;
  std::memcpy(&dot, record.data(), SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(dot.Size, size);
  // Compared for equality, not by mask: no other attribute, such as read-only, is set.
  EXPECT_EQ(dot.Attribute, EFI_FILE_DIRECTORY);
}

// Covers the three kinds of record a handle gives, on the file, the volume and the label, and the
// types that are refused.
TEST_F(FileSystemTest, InformationRecordsDescribeTheFileAndTheVolume) {
  EFI_FILE_PROTOCOL* file = nullptr;
  ASSERT_EQ(Open(root, u"\\efi\\boot\\bootx64.efi", &file), EFI_SUCCESS);
  const auto info = Info(file, EFI_FILE_INFO_ID);
  EFI_FILE_INFO header;
  std::memcpy(&header, info.data(), SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(header.Size, info.size());
  EXPECT_EQ(header.FileSize, 11u);
  // The space taken is counted in whole blocks: 11 bytes occupy one block of 512.
  EXPECT_EQ(header.PhysicalSize, 512u);
  // 0x20 is the archive attribute. The read-only bit is not set, although the volume refuses every
  // write.
  EXPECT_EQ(header.Attribute, 0x20u);
  // The description gives files no time of their own here; they carry the year at which the
  // machine's clock starts.
  EXPECT_EQ(header.ModificationTime.Year, b.machine.hardware.clockEpoch.Year);
  // The name as the description spells it, not as it was asked for.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.data() + SIZE_OF_EFI_FILE_INFO)), u"BOOTX64.EFI");

  const auto volume = Info(root, EFI_FILE_SYSTEM_INFO_ID);
  EFI_FILE_SYSTEM_INFO fsInfo;
  std::memcpy(&fsInfo, volume.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  EXPECT_TRUE(fsInfo.ReadOnly);
  EXPECT_EQ(fsInfo.VolumeSize, UINT64{100} << 20);
  // The bytes of the three files are subtracted as they are, not rounded up to blocks: "boot
  // loader" has 11, "second stage" 12 and "echo hi" 7. That leaves 104857600 - 30 = 104857570.
  EXPECT_EQ(fsInfo.FreeSpace, fsInfo.VolumeSize - 11 - 12 - 7);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(volume.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)), u"ESP");
  // The label can be asked for through any file's handle, and its record is nothing but the
  // null-terminated name.
  const auto label = Info(file, EFI_FILE_SYSTEM_VOLUME_LABEL_ID);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(label.data())), u"ESP");

  // A valid GUID that is no information type, so it is the type that is refused and not the
  // pointer.
  EFI_GUID other = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  UINTN size = 0;
  EXPECT_EQ(file->GetInfo(file, &other, &size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(file->GetInfo(file, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
}

// Builds a FileVolume directly, without a machine, because its constructor is what reads the host
// files and checks the description.
TEST(FileVolumes, HostFilesAreReadAndBadDescriptionsAreRefused) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("dxesim-devices-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto host = dir / "loader.efi";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the volume reads the file.
  std::ofstream(host, std::ios::binary) << "from the host";
  const auto fifo = dir / "fifo";
  // A fifo exists but is not a regular file. Opening one for reading would wait for a writer, so
  // the volume has to refuse it by its type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  DiskFileSpec fromHost;
  fromHost.path = "\\EFI\\BOOT\\BOOTX64.EFI";
  fromHost.hostPath = host.string();
  // The first argument is only a label for messages; the refusals below must start with it.
  FileVolume volume("disk \"x\" partition 1", std::span(&fromHost, 1));
  // The lookup ignores case just as Open does, and returns no value when nothing matches.
  const auto node = volume.Lookup(FileVolume::kRoot, u"\\efi\\BOOT\\bootx64.EFI");
  ASSERT_TRUE(node.has_value());
  const auto content = volume.At(*node).content;
  EXPECT_EQ(std::string(content.begin(), content.end()), "from the host");

  struct Case {
    std::vector<DiskFileSpec> files;
    const char* message;
  };
  DiskFileSpec missing = fromHost;
  missing.hostPath = (dir / "missing").string();
  DiskFileSpec notRegular = fromHost;
  notRegular.hostPath = fifo.string();
  // A trailing separator marks a directory, which is valid only with empty content. Names are
  // compared without case, and a directory counts as a duplicate of a file with the same name, as
  // the seventh case shows.
  const Case cases[] = {
      {{File("\\A.EFI", "1"), File("\\a.efi", "2")}, "is given twice"},
      {{File("\\A", "1"), File("\\A\\B", "2")}, "goes through a file"},
      {{File("\\A?.EFI", "1")}, "a character a FAT name may not hold"},
      {{File("\\..\\A", "1")}, "a . or .. name"},
      {{File("\\", "1")}, "names no file"},
      {{File("\\EFI\\", "1")}, "names a directory but has content"},
      {{File("\\EFI", "1"), File("\\EFI\\", "")}, "is given twice"},
      {{missing}, "is not a regular file"},
      {{notRegular}, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      FileVolume bad("disk \"x\" partition 1", c.files);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // The message has to begin with the label, so that a user with several disks can tell which
      // partition is meant.
      EXPECT_EQ(std::string(e.what()).rfind("disk \"x\" partition 1: ", 0), 0u) << e.what();
    }
  }
  // Takes the host file and the fifo away together with the directory.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sim::test
