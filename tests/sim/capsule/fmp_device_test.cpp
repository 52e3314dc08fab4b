// Firmware management devices as a capsule driver sees them: the descriptor search, writes with
// progress, failures with a reason, power lost part-way, and the flash kept across boots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/capsule/capsule_platform.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_ended.h"
#include "sim/devices/device_state_directory.h"
#include "sim/services/pool.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path_to_text.h"

namespace sim::test {
namespace {

// Builds simulated boots around one firmware update device and drives it as a driver would,
// through a protocol found with LocateProtocol. Results are checked from two sides: what the
// caller receives (status, progress, pool strings) and what the device's flash holds afterwards.
// Progress goes through two globals, which the fixture resets before each test and which have to
// be set before SetImage is called. The later tests work without the fixture, on device path text,
// flash files on the host, file names for devices and the pool's peak counter.
constexpr EFI_GUID kType = {0x2E4A7F10, 0x5B3C, 0x4D21, {0x9A, 0x11, 0x6C, 0x2B, 0x3D, 0x4E, 0x5F, 0x60}};

// Globals, because the progress callback gets a completion value and no context pointer through
// which a test could pass its own storage.
std::vector<UINTN> gCompletions;
EFI_STATUS gProgressAnswer = EFI_SUCCESS;

// Records before answering, so a part that the callback refuses still appears in the list.
EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  gCompletions.push_back(Completion);
  return gProgressAnswer;
}

FmpDeviceSpec Device(UINT32 descriptorVersion = 3) {
  FmpDeviceSpec spec;
  spec.name = "bios";
  spec.imageTypeId = kType;
  spec.hardwareInstance = 7;
  spec.descriptorVersion = descriptorVersion;
  spec.version = 0x10;
  // The first four bytes are the version in little-endian order, here 0x10 to agree with
  // spec.version, followed by the payload. Image() builds new images in the same layout.
  spec.image = {0x10, 0, 0, 0, 'o', 'l', 'd'};
  return spec;
}

Machine WithDevice(FmpDeviceSpec spec) {
  Machine machine;
  machine.capsule.fmpDevices.push_back(std::move(spec));
  return machine;
}

class FmpDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCompletions.clear();
    gProgressAnswer = EFI_SUCCESS;
  }

  // Uses EXPECT_EQ because gtest's ASSERT macros return without a value and so cannot be used in a
  // function that returns one.
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp(AssembledBoot& boot) {
    void* interface = nullptr;
    EFI_GUID guid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
    EXPECT_EQ(boot.SystemTable()->BootServices->LocateProtocol(&guid, nullptr, &interface), EFI_SUCCESS);
    return static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL*>(interface);
  }

  std::vector<UINT8> Image(UINT32 version, std::string_view rest) {
    std::vector<UINT8> image(4);
    std::memcpy(image.data(), &version, 4);
    image.insert(image.end(), rest.begin(), rest.end());
    return image;
  }
};

struct DescriptorCase {
  UINT32 version;
  UINTN size;
  UINT64 hardwareInstance;  // as the descriptor shows it
};

class FmpDescriptor : public FmpDeviceTest, public ::testing::WithParamInterface<DescriptorCase> {};

// Makes the usual two calls: the first, with size 0 and no buffer, fails but sets size, and the
// second passes that same size back in with a real buffer.
TEST_P(FmpDescriptor, ASizeZeroCallLearnsTheSizeAndTheDescriptorHoldsOnlyItsVersionsFields) {
  const DescriptorCase c = GetParam();
  AssembledBoot boot = BootBuilder(WithDevice(Device(c.version))).Build();
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = Fmp(boot);
  UINTN size = 0;
  UINT32 descriptorVersion = 0;
  UINT8 count = 0;
  UINTN descriptorSize = 0;
  UINT32 package = 0;
  CHAR16* packageName = nullptr;
  ASSERT_EQ(fmp->GetImageInfo(fmp, &size, nullptr, &descriptorVersion, &count, &descriptorSize, &package, &packageName),
            EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(size, c.size);
  // The buffer has room for the newest descriptor whatever version is asked for, and the 0xAB fill
  // makes stray writes visible. For version 1, byte 88 must still be 0xAB. A version that fills
  // the whole struct has no byte beyond it, so its last byte is expected to be 0 instead.
  std::vector<UINT8> buffer(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR), 0xAB);
  ASSERT_EQ(fmp->GetImageInfo(fmp, &size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(buffer.data()),
                              &descriptorVersion, &count, &descriptorSize, &package, &packageName),
            EFI_SUCCESS);
  EXPECT_EQ(descriptorVersion, c.version);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(descriptorSize, c.size);
  EFI_FIRMWARE_IMAGE_DESCRIPTOR d{};
  std::memcpy(&d, buffer.data(), sizeof d);
  EXPECT_TRUE(GuidEquals(d.ImageTypeId, kType));
  EXPECT_EQ(d.Version, 0x10u);
  // Descriptors of 88 and 96 bytes end before this field, so d holds only the 0xAB fill there.
  // Those of 112 and 120 bytes include it.
  if (c.size > offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance)) EXPECT_EQ(d.HardwareInstance, 7u);
  // Bytes past the version's descriptor are the caller's and stay as they were.
  EXPECT_EQ(buffer[c.size == sizeof d ? sizeof d - 1 : c.size], c.size == sizeof d ? 0 : 0xAB);
  // The package name is the caller's pool memory.
  ASSERT_NE(packageName, nullptr);
  EXPECT_NE(boot.GetBoot().pool->Find(packageName), nullptr);
  EXPECT_EQ(boot.SystemTable()->BootServices->FreePool(packageName), EFI_SUCCESS);
}

// The sizes hold for 64-bit pointers and UINTN. The last argument names each case, for example
// Version3, and these names have to be unique.
INSTANTIATE_TEST_SUITE_P(Versions, FmpDescriptor,
                         ::testing::Values(DescriptorCase{1, 88, 0}, DescriptorCase{2, 96, 0},
                                           DescriptorCase{3, 112, 7}, DescriptorCase{4, 120, 7}),
                         [](const auto& info) { return "Version" + std::to_string(info.param.version); });

// With three parts the completions are whole-number percentages: 100/3 gives 33, 200/3 gives 66,
// and the last part gives 100.
TEST_F(FmpDeviceTest, SetImageReportsEveryPartAndTakesTheVersionFromTheImage) {
  FmpDeviceSpec spec = Device();
  spec.progressSteps = 3;
  AssembledBoot boot = BootBuilder(WithDevice(spec)).Build();
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = Fmp(boot);
  const std::vector<UINT8> image = Image(0x20, "new image");
  CHAR16* reason = nullptr;
  ASSERT_EQ(fmp->SetImage(fmp, 1, image.data(), image.size(), nullptr, RecordProgress, &reason), EFI_SUCCESS);
  EXPECT_EQ(reason, nullptr);
  EXPECT_EQ(gCompletions, (std::vector<UINTN>{33, 66, 100}));
  const FmpDevice& device = *boot.Capsule()->FmpDevices()[0];
  EXPECT_EQ(device.Flash().version, 0x20u);
  // The flash keeps the image whole, including the four version bytes at its front.
  EXPECT_EQ(device.Flash().image, image);
}

TEST_F(FmpDeviceTest, FailuresKeepTheOldImageAndHandTheReasonToTheCaller) {
  struct Case {
    const char* name;
    std::optional<EFI_STATUS> failStatus;
    std::vector<UINT8> image;
    EFI_STATUS progressAnswer;
    EFI_STATUS expected;
  };
  // The second image has two bytes, too few for the four-byte version. The third is well formed,
  // so its failure comes from the callback alone, whose EFI_ABORTED becomes the result of
  // SetImage.
  const Case cases[] = {
      {"told to fail", EFI_DEVICE_ERROR, Image(0x20, "x"), EFI_SUCCESS, EFI_DEVICE_ERROR},
      {"image without a version", std::nullopt, {1, 2}, EFI_SUCCESS, EFI_INVALID_PARAMETER},
      {"stopped by the callback", std::nullopt, Image(0x20, "x"), EFI_ABORTED, EFI_ABORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FmpDeviceSpec spec = Device();
    spec.failStatus = c.failStatus;
    spec.abortReason = "flash locked";
    // Set on every pass, since SetUp runs once for the whole test and not once for each case.
    gProgressAnswer = c.progressAnswer;
    AssembledBoot boot = BootBuilder(WithDevice(spec)).Build();
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = Fmp(boot);
    CHAR16* reason = nullptr;
    EXPECT_EQ(fmp->SetImage(fmp, 1, c.image.data(), c.image.size(), nullptr, RecordProgress, &reason), c.expected);
    // Has to stop the test on null, because the lines below build a string from the pointer and
    // free it.
    ASSERT_NE(reason, nullptr);
    // The configured text is expected only where the device was told to fail. The other cases need
    // a reason but leave its wording open.
    if (c.failStatus) EXPECT_EQ(std::u16string(reason), u"flash locked");
    EXPECT_NE(boot.GetBoot().pool->Find(reason), nullptr);
    EXPECT_EQ(boot.SystemTable()->BootServices->FreePool(reason), EFI_SUCCESS);
    EXPECT_EQ(boot.Capsule()->FmpDevices()[0]->Flash().version, 0x10u);
  }
}

// The device reports a single image, whose index is 1. Index 2 must be turned down before any part
// is written, which the empty completion list shows.
TEST_F(FmpDeviceTest, AnotherImageIndexIsRefused) {
  AssembledBoot boot = BootBuilder(WithDevice(Device())).Build();
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = Fmp(boot);
  const std::vector<UINT8> image = Image(0x20, "x");
  CHAR16* reason = nullptr;
  EXPECT_EQ(fmp->SetImage(fmp, 2, image.data(), image.size(), nullptr, RecordProgress, &reason), EFI_INVALID_PARAMETER);
  // A reason is optional here, but if one was given it is the caller's to free.
  if (reason != nullptr) boot.SystemTable()->BootServices->FreePool(reason);
  EXPECT_TRUE(gCompletions.empty());
}

TEST_F(FmpDeviceTest, PowerLostAtAPartEndsTheBootColdAndTheNextBootFindsTheOldImage) {
  // Declared outside the boots because all three share it: it carries the flash from one to the
  // next.
  DeviceStateDirectory state = DeviceStateDirectory::Temporary();
  FmpDeviceSpec spec = Device();
  // The loss comes at the third part, before that part is reported. Parts of 25% each therefore
  // leave 25 and 50 in the list.
  spec.powerLossStep = 3;
  spec.powerLossBoot = 0;
  const Machine machine = WithDevice(spec);
  const std::vector<UINT8> image = Image(0x20, "new");
  {
    AssembledBoot boot = BootBuilder(machine).Index(0).UseDeviceState(state).Build();
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = Fmp(boot);
    // Power loss leaves SetImage as a BootEnded exception, so the line after the call is reached
    // only if the boot wrongly continues.
    try {
      (void)fmp->SetImage(fmp, 1, image.data(), image.size(), nullptr, RecordProgress, nullptr);
      ADD_FAILURE() << "the boot went on";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.resetType, EfiResetCold);
    }
    EXPECT_EQ(gCompletions, (std::vector<UINTN>{25, 50}));
  }
  // The power is lost in the first boot only: the next one updates, and the one after that
  // starts from the new image.
  {
    AssembledBoot boot = BootBuilder(machine).Index(1).UseDeviceState(state).Build();
    EXPECT_EQ(boot.Capsule()->FmpDevices()[0]->Flash().version, 0x10u);
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* fmp = Fmp(boot);
    // Also shows that SetImage works with neither a progress callback nor a place for the reason.
    EXPECT_EQ(fmp->SetImage(fmp, 1, image.data(), image.size(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  }
  AssembledBoot boot = BootBuilder(machine).Index(2).UseDeviceState(state).Build();
  EXPECT_EQ(boot.Capsule()->FmpDevices()[0]->Flash(), (FlashContent{0x20, image}));
}

// The digits after the GUID are the hardware instance 7 as eight little-endian bytes, hence 07
// followed by seven zero bytes.
TEST(DevicePathToText, AnswersWithTheFirmwaresTextInTheCallersPool) {
  Machine machine = WithDevice(Device());
  machine.capsule.devicePathToText = true;
  AssembledBoot boot = BootBuilder(machine).Build();
  void* interface = nullptr;
  EFI_GUID guid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID;
  ASSERT_EQ(boot.SystemTable()->BootServices->LocateProtocol(&guid, nullptr, &interface), EFI_SUCCESS);
  auto* toText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(interface);
  const std::vector<UINT8>& path = boot.Capsule()->FmpDevices()[0]->DevicePath();
  const auto* devicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  CHAR16* text = toText->ConvertDevicePathToText(devicePath, FALSE, FALSE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"VenHw(2E4A7F10-5B3C-4D21-9A11-6C2B3D4E5F60,0700000000000000)");
  EXPECT_NE(boot.GetBoot().pool->Find(text), nullptr);
  EXPECT_EQ(boot.SystemTable()->BootServices->FreePool(text), EFI_SUCCESS);
  // Converts just the node pointed at. The text equals that of the whole path because the path has
  // one node before its end.
  CHAR16* node = toText->ConvertDeviceNodeToText(devicePath, FALSE, FALSE);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::u16string(node), u"VenHw(2E4A7F10-5B3C-4D21-9A11-6C2B3D4E5F60,0700000000000000)");
  EXPECT_EQ(boot.SystemTable()->BootServices->FreePool(node), EFI_SUCCESS);
  // A node too short to be one, and a path without an end within the bound, give nothing.
  const UINT8 shortNode[] = {0x01, 0x04, 0x02, 0x00};
  // The node's length bytes, 02 00, say 2, which is less than the four bytes a node header takes.
  EXPECT_EQ(toText->ConvertDevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(shortNode), FALSE,
                                            FALSE),
            nullptr);
  EXPECT_EQ(toText->ConvertDeviceNodeToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(shortNode), FALSE,
                                            FALSE),
            nullptr);
}

// Cutting one byte from a saved file must make loading throw, while a device that was never saved
// gives nullopt. Damage is thus kept apart from a first boot.
TEST(FlashState, AFlashFileThatIsNotWholeIsRefused) {
  DeviceStateDirectory state = DeviceStateDirectory::Temporary();
  state.SaveFlash("bios", {5, {1, 2, 3, 4}});
  ASSERT_EQ(state.LoadFlash("bios"), (FlashContent{5, {1, 2, 3, 4}}));
  const auto file = state.Path() / "fmp" / "bios.flash";
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
  EXPECT_THROW(state.LoadFlash("bios"), std::runtime_error);
  EXPECT_EQ(state.LoadFlash("other"), std::nullopt);
}

// A dot is escaped at the start of a name but kept further in, so "../x y" becomes %2E, a plain
// dot, %2F, x, %20 and y. An empty name still gives a usable file name.
TEST(FlashState, DeviceNamesBecomeSafeFileNames) {
  EXPECT_EQ(DeviceStateDirectory::FileNameOf("ec-fw_1.2"), "ec-fw_1.2");
  EXPECT_EQ(DeviceStateDirectory::FileNameOf("../x y"), "%2E.%2Fx%20y");
  EXPECT_EQ(DeviceStateDirectory::FileNameOf(""), "%");
}

// The peak reaches 100 + 50 = 150 and stays there when the first block is freed. ResetPeak lowers
// it to the 50 bytes still live, not to zero, and pages then count towards the same total as pool
// blocks.
TEST(PoolPeak, TheHighWaterMarkHoldsTheMostLiveAtOnce) {
  Pool pool;
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(pool.AllocatePool(EfiBootServicesData, 100, &a, nullptr), EFI_SUCCESS);
  ASSERT_EQ(pool.AllocatePool(EfiBootServicesData, 50, &b, nullptr), EFI_SUCCESS);
  ASSERT_EQ(pool.FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(pool.LiveBytes(), 50u);
  EXPECT_EQ(pool.PeakBytes(), 150u);
  pool.ResetPeak();
  EXPECT_EQ(pool.PeakBytes(), 50u);
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(pool.AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages, nullptr), EFI_SUCCESS);
  EXPECT_EQ(pool.PeakBytes(), 50u + 2 * kPageSize);
  ASSERT_EQ(pool.FreePages(pages, 2), EFI_SUCCESS);
  ASSERT_EQ(pool.FreePool(b), EFI_SUCCESS);
  EXPECT_EQ(pool.LiveBytes(), 0u);
}

}  // namespace
}  // namespace sim::test
