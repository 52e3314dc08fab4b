// Boot options as an operating system leaves them: Boot#### load options naming a disk file in
// full or by its partition's hard-drive node, a network device or a firmware file, BootOrder and
// BootNext; and the boot manager's expansion of the short form to the partition it names.
#include <cstring>
#include <stdexcept>

#include "platform/unaligned.h"
#include "sim/core/boot_option_path.h"
#include "sim/devices/boot_option_builder.h"
#include "sim/devices/machine_device_paths.h"
#include "tests/sim/devices/device_fixture.h"
#include "tests/sim/image/probe_fixture.h"
#include "uefi/device_path_nodes.h"
#include "uefi/guids.h"

namespace sim::test {
namespace {

// Names the firmware file in the machine and in the options that point at it; the two have to
// agree.
constexpr EFI_GUID kShell = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};

// The disk machine with one target more of each other kind: a network device called "lan" and a
// firmware file.
Machine OptionMachine() {
  Machine machine = DiskMachine();
  // Replaces the text in the ssd's \EFI\BOOT\BOOTX64.EFI with a real image, as the expansion test
  // loads that file. The usb disk's file stays plain text, so its path is compared but not loaded.
  machine.disks[0].partitions[0].files[0].bytes = ProbeImage();
  NetworkDeviceSpec lan;
  lan.name = "lan";
  lan.macAddress = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};
  machine.networkDevices.push_back(lan);
  machine.firmwareLoadFile = FirmwareLoadFileSpec{{{kShell, "Shell", ProbeImage()}}};
  return machine;
}

// Finds a variable by name and vendor GUID, or gives null. The pointer leads into the machine's
// own list, so use it before the next option is added, which may move the elements.
const NvVariableSpec* Variable(const Machine& machine, std::u16string_view name) {
  for (const auto& v : machine.variables.nonVolatile)
    if (v.name == name && GuidEquals(v.guid, EFI_GLOBAL_VARIABLE)) return &v;
  return nullptr;
}

// The parts of an EFI_LOAD_OPTION.
struct LoadOption {
  UINT32 attributes = 0;
  std::u16string description;
  std::vector<UINT8> path;
  std::vector<UINT8> optionalData;
};

// Splits an option into its parts: four bytes of attributes, two of path length, the description
// with its terminator, the path, and whatever is left as optional data. The input must be a whole
// option with a terminated description, since the lengths are taken from the data as they stand.
LoadOption Parse(const std::vector<UINT8>& data) {
  LoadOption option;
  option.attributes = ReadUnaligned32(data.data());
  const UINT16 pathLength = ReadUnaligned16(data.data() + 4);
  // The description starts after the 4 + 2 fixed bytes. The loop moves on by one character and
  // then reads the one it has just passed: for "x" it reads offset 6, finds the zero at 8 and
  // stops there.
  size_t at = 6;
  while (ReadUnaligned16(data.data() + at) != 0) option.description += ReadUnaligned16(data.data() + (at += 2) - 2);
  // Steps over the terminator, so that in the example the path starts at 10.
  at += 2;
  option.path.assign(data.begin() + at, data.begin() + at + pathLength);
  option.optionalData.assign(data.begin() + at + pathLength, data.end());
  return option;
}

// Writes four options, the order and the next boot into the machine, then decodes the stored bytes
// and compares each path with one built separately from the machine description.
TEST(BootOptions, LoadOptionsNameTheirTargetsAsABootManagerReadsThem) {
  Machine machine = OptionMachine();
  // Written with forward slashes on purpose of comparison: the stored path must equal the one
  // built from backslashes.
  BootOptionSpec full{
      1, LOAD_OPTION_ACTIVE, "Fixed disk", DiskFileBootTarget{"ssd", 1, "/EFI/BOOT/BOOTX64.EFI"}, {0xDE, 0xAD}};
  BootOptionSpec shortForm{2,
                           LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN,
                           "Windows Boot Manager",
                           DiskFileBootTarget{"ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", true},
                           {}};
  // The number is hexadecimal in the variable's name, four digits in upper case: 0x1A becomes
  // Boot001A.
  BootOptionSpec network{0x1A, LOAD_OPTION_ACTIVE, "UEFI PXEv4 (MAC:001B21AABBCC)", NetworkBootTarget{"lan"}, {}};
  BootOptionSpec shell{
      3, LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, "UEFI Shell", FirmwareLoadFileBootTarget{kShell}, {}};
  for (const auto& option : {full, shortForm, network, shell}) AddBootOption(machine, option);
  // Leaves out option 3, which only BootNext names, so an option need not be in the order to be
  // stored.
  const std::vector<UINT16> order = {2, 1, 0x1A};
  SetBootOrder(machine, order);
  SetBootNext(machine, 3);

  const LoadOption one = Parse(Variable(machine, u"Boot0001")->data);
  EXPECT_EQ(one.attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(one.description, u"Fixed disk");
  EXPECT_EQ(one.path, DiskFilePath(machine, "ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", false).Path());
  EXPECT_EQ(one.optionalData, (std::vector<UINT8>{0xDE, 0xAD}));

  // The short form starts at the partition's hard-drive node, the last node of its full path.
  const LoadOption two = Parse(Variable(machine, u"Boot0002")->data);
  EXPECT_EQ(two.attributes, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN);
  // Stops the test here if the path is too short for the node whose first bytes are read next.
  ASSERT_GE(two.path.size(), sizeof(HARDDRIVE_DEVICE_PATH));
  EXPECT_EQ(two.path[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(two.path[1], MEDIA_HARDDRIVE_DP);
  const auto fullPath = one.path;
  // Both options name the same file, so the short path must be the tail of the full one; the
  // difference in size is where that tail begins.
  const size_t hdAt = fullPath.size() - two.path.size();
  EXPECT_TRUE(std::equal(two.path.begin(), two.path.end(), fullPath.begin() + hdAt));

  EXPECT_EQ(Parse(Variable(machine, u"Boot001A")->data).path,
            NetworkDevicePath(machine, machine.networkDevices[0]).Path());
  EXPECT_EQ(NetworkDevicePath(machine, machine.networkDevices[0]).Text(),
            "PciRoot(0x0)/Pci(0x1F,0x6)/MAC(001B21AABBCC,0x1)");
  EXPECT_EQ(Parse(Variable(machine, u"Boot0003")->data).path,
            DevicePathBuilder(FirmwareLoadFileDevicePath()).FvFile(kShell).Path());
  // Each number is stored as 16 bits, low byte first, in the order given and not sorted.
  EXPECT_EQ(Variable(machine, u"BootOrder")->data, (std::vector<UINT8>{2, 0, 1, 0, 0x1A, 0}));
  EXPECT_EQ(Variable(machine, u"BootNext")->data, (std::vector<UINT8>{3, 0}));

  // An option written again replaces the first; the store holds one Boot0001.
  full.description = "Again";
  AddBootOption(machine, full);
  EXPECT_EQ(Parse(Variable(machine, u"Boot0001")->data).description, u"Again");
  // Variable() stops at its first match, so only a count shows a second Boot0001 behind it.
  EXPECT_EQ(std::count_if(machine.variables.nonVolatile.begin(), machine.variables.nonVolatile.end(),
                          [](const NvVariableSpec& v) { return v.name == u"Boot0001"; }),
            1);

  // The boot reads them as non-volatile boot-service and runtime variables.
  DeviceBoot b(std::move(machine));
  UINT32 attributes = 0;
  UINT8 data[8] = {};
  // Goes in as the buffer's capacity, 8, and comes back as the size of the data: three numbers of
  // two bytes, 6.
  UINTN size = sizeof data;
  EFI_GUID global = EFI_GLOBAL_VARIABLE;
  ASSERT_EQ(b.boot.SystemTable()->RuntimeServices->GetVariable(const_cast<CHAR16*>(u"BootOrder"), &global, &attributes,
                                                               &size, data),
            EFI_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
}

// Every attempt uses option number 7, so the one look for Boot0007 at the end shows that no
// refused option left anything in the store.
TEST(BootOptions, ATargetTheMachineLacksIsRefused) {
  Machine machine = OptionMachine();
  // A node that closes one instance of a device path, which is not the end of the entire path.
  const std::vector<UINT8> unended = {0x7F, 0x01, 0x04, 0x00};
  // A complete path with one byte after it: the end node is there, but it is not the last thing in
  // the data.
  std::vector<UINT8> trailing = FirmwareLoadFileDevicePath().Path();
  trailing.push_back(0);
  const struct {
    BootTarget target;
    const char* message;
  } cases[] = {
      {DiskFileBootTarget{"nvme", 1, "\\a.efi"}, "no disk \"nvme\""},
      {DiskFileBootTarget{"ssd", 3, "\\a.efi"}, "has no partition 3"},
      {DiskFileBootTarget{"ssd", 0, "\\a.efi"}, "has no partition 0"},
      {DiskFileBootTarget{"ssd", 1, ""}, "names no file"},
      {NetworkBootTarget{"wifi"}, "no network device \"wifi\""},
      {DevicePathBootTarget{unended}, "does not end with its end-of-path node"},
      {DevicePathBootTarget{trailing}, "does not end with its end-of-path node"},
      {DevicePathBootTarget{{}}, "does not end with its end-of-path node"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      AddBootOption(machine, BootOptionSpec{7, LOAD_OPTION_ACTIVE, "x", c.target, {}});
      // Reached only when nothing was thrown. It marks the test as failed and lets the remaining
      // cases run.
      ADD_FAILURE() << "added";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The machine has a firmware file until here, so it is taken away to make that target a missing
  // one.
  machine.firmwareLoadFile.reset();
  EXPECT_THROW(AddBootOption(machine, BootOptionSpec{7, LOAD_OPTION_ACTIVE, "x", FirmwareLoadFileBootTarget{}, {}}),
               std::invalid_argument);
  // The network device exists, so the description is what has to be refused: the byte 0xFF cannot
  // occur in UTF-8.
  EXPECT_THROW(AddBootOption(machine, BootOptionSpec{7, LOAD_OPTION_ACTIVE, "\xFF", NetworkBootTarget{"lan"}, {}}),
               std::invalid_argument);
  EXPECT_EQ(Variable(machine, u"Boot0007"), nullptr);
}

TEST(BootOptions, TheShortFormExpandsToThePartitionItNames) {
  DeviceBoot b(OptionMachine());
  const auto full = DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", false).Path();
  const auto shortForm = DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", true).Path();
  const auto expanded = ExpandBootOptionPath(b.boot.GetBoot(), shortForm);
  EXPECT_EQ(expanded, full);
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(b.LoadByPath(expanded, TRUE, &image), EFI_SUCCESS);
  // Loading does not expand a short form by itself, so a caller has to expand the path first.
  EXPECT_EQ(b.LoadByPath(shortForm, TRUE, &image), EFI_NOT_FOUND);

  // A hard-drive node of the other disk finds that disk's partition.
  const auto usb = DiskFilePath(b.machine, "usb", 1, "\\EFI\\BOOT\\BOOTX64.EFI", true).Path();
  EXPECT_EQ(ExpandBootOptionPath(b.boot.GetBoot(), usb),
            DiskFilePath(b.machine, "usb", 1, "\\EFI\\BOOT\\BOOTX64.EFI", false).Path());

  // What is not a short form, or names no partition of this boot, comes back as given.
  std::vector<UINT8> otherNumber = shortForm;
  // Byte 4 follows the node's 4-byte header and is the low byte of the partition number. The ssd
  // does have a partition 2, but the rest of the node still describes partition 1, so the number
  // alone must not match.
  otherNumber[4] = 2;
  std::vector<UINT8> otherSignature = shortForm;
  // Byte 24 is the first of the partition's signature, after the number, start and size (4 + 4 + 8
  // + 8). Flipping its bits gives a signature that differs for certain.
  otherSignature[24] ^= 0xFF;
  // Ends inside the hard-drive node, before its signature, so there is no whole node to compare.
  const std::vector<UINT8> cut(shortForm.begin(), shortForm.begin() + 20);
  for (const auto& path : {full, otherNumber, otherSignature, cut, std::vector<UINT8>{}}) {
    EXPECT_EQ(ExpandBootOptionPath(b.boot.GetBoot(), path), path);
  }
  EXPECT_NE(b.Log(log_category::kDevice).find("no partition of this boot matches the boot option's hard-drive node"),
            std::string::npos);

  // Before the devices are connected there is no partition to find.
  DeviceBoot unconnected(OptionMachine(), false);
  EXPECT_EQ(ExpandBootOptionPath(unconnected.boot.GetBoot(), shortForm), shortForm);
}

}  // namespace
}  // namespace sim::test
