// The measurement handler: what reaches the measurement service, for firmware images, disk
// images with and without their partition tables, network images and broken images.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "image_security/handlers/security_handlers.h"
#include "image_security/pcd_tokens.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/pe_image_builder.h"
#include "tests/image_security/protocol_doubles.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/tcg.h"

namespace image_security_test {
namespace {

// The nodes of Path before its first end-type node.
std::vector<UINT8> NodesBeforeEnd(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const auto* p = reinterpret_cast<const UINT8*>(Path);
  size_t at = 0;
  while (p[at] != END_DEVICE_PATH_TYPE) at += p[at + 2] | p[at + 3] << 8;
  return {p, p + at};
}

// The measurement service: its entries take no interface pointer, so the double in use is the
// one the test made last.
struct ImageMeasureDouble {
  struct ImageCall {
    const void* buffer;
    UINTN size;
    UINT64 base;
    UINT16 type;
    bool withPath;
    std::vector<UINT8> path;  // nodes before the end
  };
  ImageMeasureProtocol protocol{&MeasureImage, nullptr, &MeasurePartitionTable};
  std::vector<std::string> calls;  // "image" and "disk", in order
  std::vector<ImageCall> images;
  std::vector<std::vector<UINT8>> disks;  // nodes before the end of each disk path
  std::vector<EFI_STATUS> diskAnswers;    // one per entry-2 call; success when they run out

  ImageMeasureDouble() { active = this; }
  ~ImageMeasureDouble() { active = nullptr; }

  static inline ImageMeasureDouble* active = nullptr;
  static EFI_STATUS EFIAPI MeasureImage(UINTN Reserved1, const void* ImageBuffer, UINTN ImageSize, UINT64 LinkTimeBase,
                                        UINT16 ImageType, UINTN Reserved2, const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
    EXPECT_EQ(Reserved1, 0u);
    EXPECT_EQ(Reserved2, 0u);
    active->calls.push_back("image");
    active->images.push_back({ImageBuffer, ImageSize, LinkTimeBase, ImageType, FilePath != nullptr,
                              FilePath != nullptr ? NodesBeforeEnd(FilePath) : std::vector<UINT8>{}});
    return EFI_DEVICE_ERROR;  // the handler relies on nothing it answers
  }
  static EFI_STATUS EFIAPI MeasurePartitionTable(const EFI_DEVICE_PATH_PROTOCOL* DiskPath) {
    active->calls.push_back("disk");
    active->disks.push_back(NodesBeforeEnd(DiskPath));
    const size_t n = active->disks.size() - 1;
    return n < active->diskAnswers.size() ? active->diskAnswers[n] : EFI_SUCCESS;
  }
};

constexpr EFI_GUID kTrustedVolume = {0x5E000001, 0x3333, 0x4444, {0x85, 0x55, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kFile = {0x5E0000F1, 0x3333, 0x4444, {0x85, 0x55, 0, 0, 0, 0, 0, 0xF1}};

DevicePath Controller() { return DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0); }

class MeasurementTest : public ImageSecurityTest {
 protected:
  // A boot, with PCD token 451 set as given.
  void StartBoot(bool MeasureWithoutTcg) {
    support_test::SupportBootSpec spec;
    spec.pcds.entries.push_back({PcdMeasurePartitionTableWithoutTcg, sim::PcdType::Bool, MeasureWithoutTcg ? 1u : 0u});
    Restart(spec);
    // A trusted volume, and the measurement service.
    trusted_ = Device(DevicePath().FvVol(kTrustedVolume).End(), EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_);
    gImageSecurity.TrustedFvs = {&trusted_, 1, 1};
    Install(ImageMeasureProtocolGuid, &measure_.protocol);
  }
  EFI_HANDLE Device(const DevicePath& Path, const EFI_GUID& Protocol, const void* Interface) {
    paths_.push_back(Path);
    const EFI_HANDLE handle = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, paths_.back().Path());
    return Install(Protocol, Interface, handle);
  }
  void InstallTcg() { Install(EFI_TCG_PROTOCOL_GUID, &tcgPresence_); }
  // The handler with an exactly sized copy of the image, so that a read past it is caught.
  void Measure(const DevicePath* Path, const std::vector<UINT8>& Image) {
    image_ = std::make_unique<UINT8[]>(Image.size());
    std::memcpy(image_.get(), Image.data(), Image.size());
    EXPECT_EQ(ImageMeasurementHandler(0, Path != nullptr ? Path->Path() : nullptr, image_.get(), Image.size(), TRUE),
              EFI_SUCCESS);
  }
  const void* ImageBuffer() const { return image_.get(); }

  ImageMeasureDouble measure_;
  Fv2Double fv_;
  BlockIoDouble disk_{false};
  EFI_HANDLE trusted_ = nullptr;
  UINT64 tcgPresence_ = 0;
  std::deque<DevicePath> paths_;
  std::unique_ptr<UINT8[]> image_;
};

std::vector<UINT8> Image(UINT16 Subsystem) {
  PeImageSpec spec;
  spec.subsystem = Subsystem;
  return BuildPeImage(spec).bytes;
}

TEST_F(MeasurementTest, MeasuresOnlyApplicationsFromTrustedVolumesAndWithoutTheirPath) {
  StartBoot(true);
  InstallTcg();
  const DevicePath file = DevicePath().FvVol(kTrustedVolume).FvFile(kFile).End();
  Measure(&file, Image(IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER));
  EXPECT_TRUE(measure_.calls.empty());

  Measure(&file, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION));
  ASSERT_EQ(measure_.calls, std::vector<std::string>{"image"});
  const auto& call = measure_.images[0];
  EXPECT_EQ(call.buffer, ImageBuffer());
  EXPECT_EQ(call.size, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION).size());
  EXPECT_EQ(call.base, 0x180000000ull);
  EXPECT_EQ(call.type, IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_FALSE(call.withPath);

  // A firmware image whose subsystem is never read counts as type 0 and is not measured.
  measure_.calls.clear();
  Measure(&file, std::vector<UINT8>(100, 0));
  EXPECT_TRUE(measure_.calls.empty());
}

// A boot loader on partition 2 of a fixed disk, by what is present.
struct DiskCase {
  const char* name;
  bool tcg;
  bool pcd;
  std::vector<std::string> calls;
};

class DiskImageTest : public MeasurementTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(DiskImageTest, MeasuresThePartitionTableFirstWhenAsked) {
  StartBoot(GetParam().pcd);
  if (GetParam().tcg) InstallTcg();
  Device(Controller().End(), EFI_BLOCK_IO_PROTOCOL_GUID, &disk_.protocol);
  const DevicePath file = Controller().HardDrive(2).File(u"\\EFI\\BOOT\\BOOTX64.EFI").End();
  Measure(&file, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION));
  EXPECT_EQ(measure_.calls, GetParam().calls);
  if (GetParam().calls.size() == 2) EXPECT_EQ(measure_.disks[0], NodesBeforeEnd(Controller().End().Path()));
  ASSERT_EQ(measure_.images.size(), 1u);
  EXPECT_TRUE(measure_.images[0].withPath);
  EXPECT_EQ(measure_.images[0].path, NodesBeforeEnd(file.Path()));  // the whole path, partition included
  EXPECT_EQ(measure_.images[0].type, IMAGE_SUBSYSTEM_EFI_APPLICATION);
}

INSTANTIATE_TEST_SUITE_P(Measurement, DiskImageTest,
                         ::testing::Values(DiskCase{"WithTcg", true, false, {"disk", "image"}},
                                           DiskCase{"WithoutTcgAsked", false, true, {"disk", "image"}},
                                           DiskCase{"WithoutTcgNorAsking", false, false, {"image"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementTest, ANetworkImageHasNoPartitionTable) {
  StartBoot(true);
  InstallTcg();
  const DevicePath file = DevicePath().PciRoot(0).Pci(0x1F, 6).Mac().End();
  Measure(&file, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION));
  EXPECT_EQ(measure_.calls, std::vector<std::string>{"image"});
  EXPECT_EQ(measure_.images[0].path, NodesBeforeEnd(file.Path()));
}

TEST_F(MeasurementTest, TriesEachPartitionNodeUntilADiskIsMeasured) {
  StartBoot(true);
  // The first cut (the controller) names no disk; the second (inside partition 1) does.
  const DevicePath inner = Controller().HardDrive(1).Usb(1);
  Device(DevicePath(inner).End(), EFI_BLOCK_IO_PROTOCOL_GUID, &disk_.protocol);
  const DevicePath file = DevicePath(inner).HardDrive(3).File(u"\\a.efi").End();
  Measure(&file, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION));
  EXPECT_EQ(measure_.calls, (std::vector<std::string>{"disk", "image"}));
  EXPECT_EQ(measure_.disks[0], DevicePath(inner).Bytes());
  // The image's own path is untouched by the cutting.
  EXPECT_EQ(measure_.images[0].path, NodesBeforeEnd(file.Path()));
  EXPECT_EQ(file.Bytes(), DevicePath(inner).HardDrive(3).File(u"\\a.efi").End().Bytes());
}

TEST_F(MeasurementTest, AFailedPartitionMeasurementGoesOnToTheNextPartitionNode) {
  StartBoot(true);
  const DevicePath inner = Controller().HardDrive(1).Usb(1);
  Device(Controller().End(), EFI_BLOCK_IO_PROTOCOL_GUID, &disk_.protocol);
  Device(DevicePath(inner).End(), EFI_BLOCK_IO_PROTOCOL_GUID, &disk_.protocol);
  measure_.diskAnswers = {EFI_NOT_FOUND};
  const DevicePath file = DevicePath(inner).HardDrive(3).File(u"\\a.efi").End();
  Measure(&file, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION));
  EXPECT_EQ(measure_.calls, (std::vector<std::string>{"disk", "disk", "image"}));
  // The first node was put back: the second cut holds it.
  EXPECT_EQ(measure_.disks, (std::vector<std::vector<UINT8>>{Controller().Bytes(), DevicePath(inner).Bytes()}));
}

TEST_F(MeasurementTest, AnImageThatCannotBeParsedIsMeasuredWithWhatWasRead) {
  StartBoot(false);
  // The second section's data ends past the file: the check fails after the header fields were
  // read, before the preferred base was.
  PeImage image = BuildPeImage({});
  image.Put<UINT32>(image.Section(1) + 16, 0x400);
  const DevicePath file = Controller().HardDrive(2).File(u"\\x.efi").End();
  Measure(&file, image.bytes);
  ASSERT_EQ(measure_.images.size(), 1u);
  EXPECT_EQ(measure_.images[0].base, 0u);
  EXPECT_EQ(measure_.images[0].type, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);

  // Bytes that are no image at all, under a path too short to be copied.
  const DevicePath malformed = DevicePath().PciRoot(0).RawNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 2).End();
  Measure(&malformed, std::vector<UINT8>(30, 0xCC));
  ASSERT_EQ(measure_.images.size(), 2u);
  EXPECT_EQ(measure_.images[1].type, 0u);
  EXPECT_FALSE(measure_.images[1].withPath);
  // An image without a path.
  Measure(nullptr, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION));
  ASSERT_EQ(measure_.images.size(), 3u);
  EXPECT_FALSE(measure_.images[2].withPath);
  // The handler keeps nothing.
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

TEST_F(MeasurementTest, WithoutTheServiceImagesRunUnmeasuredUntilItComes) {
  support_test::SupportBootSpec spec;
  Restart(spec);
  const DevicePath file = Controller().HardDrive(2).File(u"\\x.efi").End();
  Measure(&file, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION));
  EXPECT_TRUE(measure_.calls.empty());
  Install(ImageMeasureProtocolGuid, &measure_.protocol);
  Measure(&file, Image(IMAGE_SUBSYSTEM_EFI_APPLICATION));
  EXPECT_EQ(measure_.calls, std::vector<std::string>{"image"});
}

}  // namespace
}  // namespace image_security_test
