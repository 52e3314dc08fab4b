// Finding the boot device's file system from BootNext, BootOrder and the Boot#### option they
// name, each read within its variable's size.
#include <gtest/gtest.h>

#include "capsule_update/boot_file_system.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

class BootFileSystem : public CapsuleTest {
 protected:
  // Two partitions with file systems, 1 on the ESP's disk and 2 on a second one.
  BootFileSystem() {
    InstallEsp();
    second_ = InstallBlockDevice(Boot().Protocols(), secondPath_, other_.Protocol());
  }
  void SetWord(const std::u16string& name, std::vector<UINT8> bytes) {
    ASSERT_EQ(SetVariable(name, kGlobalVariable, kNvBsRt, bytes), EFI_SUCCESS);
  }
  void SetOption(const std::u16string& name, const Bytes& option) {
    ASSERT_EQ(SetVariable(name, kGlobalVariable, kNvBsRt, option), EFI_SUCCESS);
  }
  EFI_HANDLE Second() const { return second_; }
  PathBytes SecondHardDrive() const { return Path({HardDriveNode(2, 0x22)}); }

  MemoryFileSystem other_;
  PathBytes secondPath_ = Path({PciRootNode(), PciNode(0x1D, 0), HardDriveNode(2, 0x22)});

 private:
  EFI_HANDLE second_ = nullptr;
};

TEST_F(BootFileSystem, TheFirstOfBootOrderByItsPartition) { EXPECT_EQ(FindBootFileSystem(), EspHandle()); }

TEST_F(BootFileSystem, BootNextDecidesOverBootOrder) {
  SetOption(u"Boot0002", LoadOption(u"second", SecondHardDrive()));
  SetWord(u"BootNext", {0x02, 0x00});
  EXPECT_EQ(FindBootFileSystem(), Second());
}

TEST_F(BootFileSystem, ABootNextWhoseOptionIsMissingDoesNotFallBack) {
  SetWord(u"BootNext", {0x07, 0x00});
  EXPECT_EQ(FindBootFileSystem(), nullptr);
}

TEST_F(BootFileSystem, ABootNextShorterThanAnOptionNumberCountsAsMissing) {
  SetOption(u"Boot0002", LoadOption(u"second", SecondHardDrive()));
  SetWord(u"BootNext", {0x02});
  EXPECT_EQ(FindBootFileSystem(), EspHandle());
  SetWord(u"BootOrder", {0x01});
  EXPECT_EQ(FindBootFileSystem(), nullptr);
}

TEST_F(BootFileSystem, NoBootOptionsNoFileSystem) {
  ASSERT_EQ(SetVariable(u"BootOrder", kGlobalVariable, 0, {}), EFI_SUCCESS);  // deletes it
  EXPECT_EQ(FindBootFileSystem(), nullptr);
}

TEST_F(BootFileSystem, AFullPathIsResolvedByTheLongestMatchingPrefix) {
  SetOption(u"Boot0001", LoadOption(u"full", Path({PciRootNode(), PciNode(0x1D, 0), HardDriveNode(2, 0x22),
                                                   FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI")})));
  EXPECT_EQ(FindBootFileSystem(), Second());
}

TEST_F(BootFileSystem, APartitionMatchesOnlyAFileSystemWhoseLastNodeIsTheSame) {
  // A block device with the same last node but no file system, and a file system whose path
  // holds the node but not last.
  PathBytes bare = Path({PciRootNode(), PciNode(0x1E, 0), HardDriveNode(3, 0x33)});
  PathBytes notLast = Path({PciRootNode(), HardDriveNode(3, 0x33), FilePathNode(u"x")});
  MemoryFileSystem unused;
  InstallBlockDevice(Boot().Protocols(), bare, nullptr);
  InstallBlockDevice(Boot().Protocols(), notLast, unused.Protocol());
  SetOption(u"Boot0001", LoadOption(u"third", Path({HardDriveNode(3, 0x33)})));
  EXPECT_EQ(FindBootFileSystem(), nullptr);
}

TEST_F(BootFileSystem, APartitionNodeOfAnotherLengthDoesNotMatch) {
  PathBytes node = HardDriveNode(1, 0xE5);
  node.push_back(0);  // 43 bytes
  node[2] = 43;
  SetOption(u"Boot0001", LoadOption(u"long", Path({node})));
  EXPECT_EQ(FindBootFileSystem(), nullptr);
}

// Options that break their own layout give no file system.
struct OptionCase {
  const char* name;
  Bytes (*make)();
};

const OptionCase kBrokenOptions[] = {
    {"TooShortForItsHeader",
     [] {
       return Bytes{1, 0, 0, 0, 0x2E};
     }},
    {"DescriptionWithoutTerminator",
     [] {
       Bytes option = LoadOption(u"disk", Path({HardDriveNode(1, 0xE5)}));
       option.resize(6 + 8);  // the description's four characters, and nothing after them
       return option;
     }},
    {"PathListPastTheValue",
     [] {
       Bytes option = LoadOption(u"disk", Path({HardDriveNode(1, 0xE5)}));
       option.pop_back();  // FilePathListLength now claims a byte more than there is
       return option;
     }},
    {"FirstNodePastTheList",
     [] {
       Bytes option = LoadOption(u"disk", Path({HardDriveNode(1, 0xE5)}));
       option[4] = 30;  // the list ends inside the 42-byte node
       option.resize(option.size() - 46 + 30);
       return option;
     }},
    {"FullPathWithoutEndNode",
     [] {
       PathBytes path = Path({PciRootNode(), PciNode(0x1D, 0), HardDriveNode(2, 0x22)});
       path.resize(path.size() - 4);
       return LoadOption(u"disk", path);
     }},
    {"NodeShorterThanItsHeader",
     [] {
       PathBytes path = Path({PciRootNode()});
       path[2] = 2;
       return LoadOption(u"disk", path);
     }},
};

class BrokenBootOptions : public BootFileSystem, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(BrokenBootOptions, GiveNoFileSystem) {
  SetOption(u"Boot0001", GetParam().make());
  EXPECT_EQ(FindBootFileSystem(), nullptr);
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

INSTANTIATE_TEST_SUITE_P(Options, BrokenBootOptions, ::testing::ValuesIn(kBrokenOptions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace capsule_test
