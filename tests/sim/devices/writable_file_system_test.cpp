// A writable partition as the capsule driver uses its ESP: files created, written in chunks,
// read back and deleted; the state's copy kept across boots with the description's attributes;
// the copy read as outside input; the power lost at a chosen write; a change a killed run left
// half made.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/core/boot_ended.h"
#include "sim/devices/device_state_directory.h"
#include "sim/devices/host_volume_store.h"
#include "sim/services/crc32.h"
#include "tests/sim/devices/device_fixture.h"
#include "uefi/protocols/simple_file_system.h"

namespace sim::test {
namespace {

// UEFI accepts create mode only together with read and write.
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Builds on the shared disk machine: its first partition becomes writable and gains one read-only
// file, which the tests use to check refusals and attributes that outlast a boot.
Machine EspMachine() {
  Machine machine = DiskMachine();
  PartitionSpec& esp = machine.disks[0].partitions[0];
  esp.writable = true;
  DiskFileSpec locked = File("\\EFI\\UpdateCapsule\\LOCKED.CAP", "locked");
  locked.attributes = EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE;
  esp.files.push_back(locked);
  return machine;
}

// One boot of the machine over `state` (none: the files live for the boot).
struct EspBoot {
  // Connects the devices and opens the first partition's root, so a test can use files at once.
  // `index` is the boot's number, which decides whether a planned power loss applies. The checks
  // are EXPECT because gtest's ASSERT returns from the function, which a constructor doesn't
  // allow.
  EspBoot(const Machine& m, DeviceStateDirectory* state, int index = 0) : machine(m) {
    // The builder gets this object's own copy of the machine, so a temporary passed by the caller
    // may go away.
    BootBuilder builder(machine);
    builder.Index(index).UseLog(log);
    if (state != nullptr) builder.UseDeviceState(*state);
    boot.emplace(builder.Build());
    boot->Devices()->Connect();
    void* interface = nullptr;
    EFI_GUID guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    EXPECT_EQ(boot->SystemTable()->BootServices->HandleProtocol(boot->Devices()->Disks()[0]->Partitions()[0]->handle,
                                                                &guid, &interface),
              EFI_SUCCESS);
    auto* fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
    EXPECT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  }

  // The name is taken by value so that data() yields the mutable buffer the protocol's parameter
  // asks for. Paths are resolved from the volume's root.
  EFI_STATUS Open(std::u16string name, EFI_FILE_PROTOCOL** file, UINT64 mode = EFI_FILE_MODE_READ,
                  UINT64 attributes = 0) {
    return root->Open(root, file, name.data(), mode, attributes);
  }

  EFI_STATUS Write(EFI_FILE_PROTOCOL* file, std::string_view text) {
    UINTN size = text.size();
    const EFI_STATUS s = file->Write(file, &size, const_cast<char*>(text.data()));
    // The size is both input and output: a write takes the whole text or, when refused, reports 0
    // bytes. Every caller gets this check along with the status.
    EXPECT_EQ(size, s == EFI_SUCCESS ? text.size() : 0);
    return s;
  }

  // The file's content, or nothing when it cannot be opened.
  std::optional<std::string> Content(std::u16string name) {
    EFI_FILE_PROTOCOL* file = nullptr;
    if (Open(std::move(name), &file) != EFI_SUCCESS) return std::nullopt;
    std::string text(1 << 16, '\0');
    UINTN size = text.size();
    EXPECT_EQ(file->Read(file, &size, text.data()), EFI_SUCCESS);
    file->Close(file);
    // Read has set `size` to the bytes it delivered; the rest of the buffer is still zeros.
    text.resize(size);
    return text;
  }

  EFI_FILE_INFO Info(std::u16string name) {
    EFI_FILE_PROTOCOL* file = nullptr;
    EXPECT_EQ(Open(std::move(name), &file), EFI_SUCCESS);
    // The record ends in the file's name, whose length varies, so it is received in a larger
    // buffer and only the fixed part is copied out. The name in the returned structure is
    // therefore not set.
    std::vector<UINT8> record(512);
    UINTN size = record.size();
    EFI_GUID id = EFI_FILE_INFO_ID;
    EXPECT_EQ(file->GetInfo(file, &id, &size, record.data()), EFI_SUCCESS);
    file->Close(file);
    EFI_FILE_INFO info;
    std::memcpy(&info, record.data(), SIZE_OF_EFI_FILE_INFO);
    return info;
  }

  // Members are destroyed in reverse order, so the boot goes before the log and the machine it was
  // built with. Keep `boot` below them.
  Machine machine;
  BootLog log;
  std::optional<AssembledBoot> boot;
  EFI_FILE_PROTOCOL* root = nullptr;
};

TEST(WritableFileSystem, CreatesWritesInChunksReadsBackAndDeletes) {
  EspBoot b(EspMachine(), nullptr);
  EFI_FILE_PROTOCOL* file = nullptr;
  ASSERT_EQ(b.Open(u"CapUptBkTemp", &file, kCreate, 0), EFI_SUCCESS);
  // The handle's position advances with each write: 6 bytes, then 6 more, make "first second"
  // without a seek between them.
  EXPECT_EQ(b.Write(file, "first "), EFI_SUCCESS);
  EXPECT_EQ(b.Write(file, "second"), EFI_SUCCESS);
  // Written over from its start, a longer file keeps its tail.
  ASSERT_EQ(file->SetPosition(file, 0), EFI_SUCCESS);
  // Five bytes replace the first five of twelve; the size stays 12.
  EXPECT_EQ(b.Write(file, "FIRST"), EFI_SUCCESS);
  EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  // Looked up in another case and with a leading backslash, it is still the same file.
  EXPECT_EQ(b.Content(u"\\capuptbktemp"), "FIRST second");
  EXPECT_EQ(b.Info(u"CapUptBkTemp").FileSize, 12u);

  // A directory made in create mode, and a file in it.
  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(b.Open(u"\\EFI\\Vendor\\logs", &dir, kCreate, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  EXPECT_EQ(b.Info(u"\\EFI\\Vendor\\logs").Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
  EFI_FILE_PROTOCOL* inside = nullptr;
  // Opened relative to the directory's handle, not the root; the next check finds it by its full
  // path.
  ASSERT_EQ(dir->Open(dir, &inside, const_cast<CHAR16*>(u"a.txt"), kCreate, EFI_FILE_HIDDEN), EFI_SUCCESS);
  EXPECT_EQ(b.Info(u"\\EFI\\Vendor\\logs\\a.txt").Attribute, EFI_FILE_HIDDEN);
  // A directory that is not empty stays.
  EFI_FILE_PROTOCOL* again = nullptr;
  // A second handle, because Delete closes the handle it is given even when it only warns. `dir`
  // stays open for the deletion that succeeds once the file inside is gone.
  ASSERT_EQ(b.Open(u"\\EFI\\Vendor\\logs", &again, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(again->Delete(again), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(inside->Delete(inside), EFI_SUCCESS);
  EXPECT_EQ(dir->Delete(dir), EFI_SUCCESS);
  EXPECT_EQ(b.Content(u"\\EFI\\Vendor\\logs"), std::nullopt);

  EFI_FILE_PROTOCOL* gone = nullptr;
  ASSERT_EQ(b.Open(u"CapUptBkTemp", &gone, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(gone->Delete(gone), EFI_SUCCESS);
  EXPECT_EQ(b.Content(u"CapUptBkTemp"), std::nullopt);
}

TEST(WritableFileSystem, RefusesWhatTheHandleOrTheFileDoesNotAllow) {
  EspBoot b(EspMachine(), nullptr);
  EFI_FILE_PROTOCOL* file = nullptr;
  // The file's own read-only attribute refuses a handle for writing at the open, before any write
  // is tried.
  EXPECT_EQ(b.Open(u"\\EFI\\UpdateCapsule\\LOCKED.CAP", &file, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE),
            EFI_ACCESS_DENIED);
  ASSERT_EQ(b.Open(u"\\startup.nsh", &file), EFI_SUCCESS);
  // This file may be written, but the handle was opened for reading, and the handle's mode
  // decides.
  EXPECT_EQ(b.Write(file, "x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(file->Delete(file), EFI_WARN_DELETE_FAILURE);  // opened for reading only
  EXPECT_EQ(b.Content(u"\\startup.nsh"), "echo hi");
  // Create makes the last name of a path only; a missing parent directory is not made along the
  // way.
  EXPECT_EQ(b.Open(u"\\missing\\new.txt", &file, kCreate), EFI_NOT_FOUND);
  EXPECT_EQ(b.Open(u"\\bad:name", &file, kCreate), EFI_INVALID_PARAMETER);
  // Nothing beyond the partition's size is taken.
  ASSERT_EQ(b.Open(u"\\big", &file, kCreate), EFI_SUCCESS);
  // Moving to 1 TiB succeeds, since a position may lie past the file's end. It is the one-byte
  // write there that would grow the file beyond the partition.
  ASSERT_EQ(file->SetPosition(file, UINT64{1} << 40), EFI_SUCCESS);
  EXPECT_EQ(b.Write(file, "x"), EFI_VOLUME_FULL);
}

TEST(WritableFileSystem, TheStatesCopyOutlivesTheBootAndKeepsTheDescriptionsAttributes) {
  DeviceStateDirectory state = DeviceStateDirectory::Temporary();
  const Machine machine = EspMachine();
  {
    // The braces end this boot before the copy is looked at. The new file is neither flushed nor
    // closed, and its bytes are expected in the copy all the same.
    EspBoot b(machine, &state);
    EFI_FILE_PROTOCOL* file = nullptr;
    ASSERT_EQ(b.Open(u"\\EFI\\UpdateCapsule\\NEW.CAP", &file, kCreate), EFI_SUCCESS);
    EXPECT_EQ(b.Write(file, "capsule"), EFI_SUCCESS);
    EFI_FILE_PROTOCOL* nsh = nullptr;
    ASSERT_EQ(b.Open(u"\\startup.nsh", &nsh, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
    EXPECT_EQ(nsh->Delete(nsh), EFI_SUCCESS);
  }
  // The copy lies under the disk's name and the partition's number.
  const auto copy = state.Path() / "disks" / "ssd" / "1";
  EXPECT_TRUE(std::filesystem::is_regular_file(copy / "EFI" / "UpdateCapsule" / "NEW.CAP"));
  EXPECT_FALSE(std::filesystem::exists(copy / "startup.nsh"));
  // Host permissions say nothing: the description's read-only file stays read-only.
  std::filesystem::permissions(copy / "EFI" / "UpdateCapsule" / "LOCKED.CAP", std::filesystem::perms::owner_all);
  EspBoot next(machine, &state, 1);
  EXPECT_EQ(next.Content(u"\\EFI\\UpdateCapsule\\new.cap"), "capsule");
  // The description still lists this file, so the deletion holds only because an existing copy is
  // not filled up from the description again.
  EXPECT_EQ(next.Content(u"\\startup.nsh"), std::nullopt);
  // A file the description doesn't know comes back with the archive attribute, though it was
  // created with none.
  EXPECT_EQ(next.Info(u"\\EFI\\UpdateCapsule\\NEW.CAP").Attribute, EFI_FILE_ARCHIVE);
  EXPECT_EQ(next.Info(u"\\EFI\\UpdateCapsule\\LOCKED.CAP").Attribute, EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
}

TEST(WritableFileSystem, TheCopyIsReadAsOutsideInput) {
  DeviceStateDirectory state = DeviceStateDirectory::Temporary();
  const Machine machine = EspMachine();
  { EspBoot seed(machine, &state); }
  const auto copy = state.Path() / "disks" / "ssd" / "1";
  const auto outside = state.Path() / "outside.txt";
  std::ofstream(outside) << "not the ESP's";
  // Following this link would bring a file from outside the partition into the volume.
  std::filesystem::create_symlink(outside, copy / "link.txt");
  // Opening a FIFO for reading can block until a writer comes, so it has to be recognised by its
  // type.
  ASSERT_EQ(mkfifo((copy / "fifo").c_str(), 0600), 0);
  // Distinct from startup.nsh on a case-sensitive host, but the same name to the volume.
  std::ofstream(copy / "STARTUP.NSH") << "a second name in another case";
  std::ofstream(copy / "bad?name") << "x";

  EspBoot b(machine, &state, 1);
  EXPECT_EQ(b.Content(u"link.txt"), std::nullopt);
  EXPECT_EQ(b.Content(u"fifo"), std::nullopt);
  EXPECT_EQ(b.Content(u"bad?name"), std::nullopt);
  // Gathers the device entries into one text, a line each, so that the searches below don't depend
  // on their order.
  const std::string log = b.log.Entries().empty() ? "" : [&] {
    std::string text;
    for (const auto& e : b.log.Entries(log_category::kDevice)) text += e.text + "\n";
    return text;
  }();
  EXPECT_NE(log.find("link.txt: a symbolic link"), std::string::npos) << log;
  EXPECT_NE(log.find("fifo: a FIFO"), std::string::npos) << log;
  EXPECT_NE(log.find("another entry has this name in another case"), std::string::npos) << log;

  // A copy that holds more than the partition is refused, not read.
  std::filesystem::resize_file(copy / "EFI" / "BOOT" / "BOOTX64.EFI", UINT64{128} << 20);
  EXPECT_THROW(EspBoot(machine, &state, 2), std::runtime_error);
}

TEST(WritableFileSystem, PowerLostAtAWriteKeepsTheBytesWrittenBefore) {
  DeviceStateDirectory state = DeviceStateDirectory::Temporary();
  Machine machine = EspMachine();
  // Writes are counted from 1: two succeed and the third ends the boot. The limit applies to boot
  // 0 alone, so the boot with index 1 can read what was left.
  machine.disks[0].partitions[0].powerLossWrite = 3;
  machine.disks[0].partitions[0].powerLossBoot = 0;
  {
    EspBoot b(machine, &state, 0);
    EFI_FILE_PROTOCOL* file = nullptr;
    ASSERT_EQ(b.Open(u"CapUptBkTemp", &file, kCreate), EFI_SUCCESS);
    EXPECT_EQ(b.Write(file, "one "), EFI_SUCCESS);
    EXPECT_EQ(b.Write(file, "two "), EFI_SUCCESS);
    UINTN size = 5;
    // The loss arrives as an exception through the protocol call, not as a status, and none of the
    // five bytes reach the file.
    EXPECT_THROW(file->Write(file, &size, const_cast<char*>("three")), BootEnded);
  }
  EspBoot next(machine, &state, 1);  // another boot: the power stays on
  EXPECT_EQ(next.Content(u"CapUptBkTemp"), "one two ");
}

// A journal record as a killed run leaves it: a write of `data` at `offset` into the file
// `names` lead to.
std::vector<UINT8> WriteRecord(const std::vector<std::string>& names, UINT8 offset, std::string_view data) {
  // Nine bytes open the record, the last four of them the number of names, low byte first. Counts,
  // lengths and the offset are given in a single byte here, so each must stay below 256.
  std::vector<UINT8> bytes = {'D', 'X', 'J', '1', 1, static_cast<UINT8>(names.size()), 0, 0, 0};
  for (const std::string& name : names) {
    bytes.insert(bytes.end(), {static_cast<UINT8>(name.size()), 0, 0, 0});
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  bytes.insert(bytes.end(), {offset, 0, 0, 0, 0, 0, 0, 0});
  bytes.insert(bytes.end(), {static_cast<UINT8>(data.size()), 0, 0, 0, 0, 0, 0, 0});
  bytes.insert(bytes.end(), data.begin(), data.end());
  // The checksum covers everything before it and is appended low byte first. For "startup.nsh" and
  // four bytes of data the record has 9 + 15 + 16 + 4 + 4 = 48 bytes.
  const UINT32 crc = Crc32(bytes);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<UINT8>(crc >> (8 * i)));
  return bytes;
}

TEST(WritableFileSystem, AChangeAKilledRunLeftHalfMadeIsMadeAgainAndATornOrImpossibleOneDropped) {
  DeviceStateDirectory state = DeviceStateDirectory::Temporary();
  const Machine machine = EspMachine();
  {
    // The store is used directly, without a boot, to turn "echo hi" into "ECHO hi" and leave a
    // journal behind. The block closes it before the journal is overwritten.
    HostVolumeStore store =
        HostVolumeStore::Open(state, "ssd", 1, machine.disks[0].partitions[0].files, "partition 1");
    const std::vector<std::string> names = {"startup.nsh"};
    const std::string text = "ECHO";
    store.Write(names, 0, std::span(reinterpret_cast<const UINT8*>(text.data()), text.size()));
  }
  const auto journal = state.Path() / "disks" / "ssd" / "1.journal";
  EXPECT_EQ(std::filesystem::file_size(journal), 0u);  // emptied once the change was made
  // Replaces the journal's whole content; the temporary stream is closed at the end of the
  // statement, so the bytes are in the file before the next boot opens it.
  const auto leave = [&](std::vector<UINT8> bytes) {
    std::ofstream(journal, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  struct Case {
    const char* what;
    std::vector<UINT8> record;
    const char* content;
  };
  std::vector<UINT8> torn = WriteRecord({"startup.nsh"}, 0, "TORN");
  // Three of the four checksum bytes are missing, as when the run was killed while still writing
  // the record.
  torn.resize(torn.size() - 3);
  // The cases share one state and run in order: the first puts "xy" at offset 1 of "ECHO hi",
  // giving "ExyO hi", and the other two must leave exactly that. Had the torn record been applied,
  // the text would begin with "TORN".
  const Case cases[] = {
      {"whole: made again", WriteRecord({"startup.nsh"}, 1, "xy"), "ExyO hi"},
      {"torn: never began", torn, "ExyO hi"},
      {"its directory gone: dropped", WriteRecord({"nowhere", "x"}, 0, "zz"), "ExyO hi"},
  };
  int index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    leave(c.record);
    EspBoot b(machine, &state, index++);
    EXPECT_EQ(b.Content(u"startup.nsh"), c.content);
    // Made again or dropped, the record is gone after the boot, so it can't be applied a second
    // time.
    EXPECT_EQ(std::filesystem::file_size(journal), 0u);
  }
}

}  // namespace
}  // namespace sim::test
