// Fuzz harness: ImageSecurityDriver's readers of outside input, on a simulated platform where
// the driver has started.
//
// The input is a device path followed by an image. The path is cut from the input's start as the
// device-path harness cuts it (nodes while their header fits, up to the first end-of-path node,
// the first node of Length below 4, or the first node that would run past the input), and an
// end-of-path node is appended unless the cut ended at one; the image is every byte behind the
// cut. The path is classified
// and presented to the loader's protocols with and without the image; the image alone also goes
// through the header check. Both sit in exactly sized blocks, so a read beyond them is caught.
// The first input byte's low bit says whether the end of DXE has passed. Broken invariants abort.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "image_security/firmware_range_table.h"
#include "image_security/image_origin.h"
#include "image_security/image_security_state.h"
#include "image_security/security_protocols.h"
#include "image_security/verify/pe_image_context.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/protocol_doubles.h"
#include "tests/support/support_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/tcg.h"

extern "C" EFI_STATUS EFIAPI ImageSecurityDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

using image_security_test::DevicePath;

// The GUIDs the seeds use.
constexpr EFI_GUID kTrustedVolume = {0xF022E000, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kNestedVolume = {0xF022E000, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr UINT64 kVolumeInMemory = 0xFFE00000;

std::vector<UINT8> RangeTable() {
  std::vector<UINT8> data(16 + 2 * 48, 0);
  const UINT32 recordSize = 40, stride = 48, attributes = RangeSigned, size = 0x10000;
  std::memcpy(data.data() + 4, &recordSize, 4);
  std::memcpy(data.data() + 8, &stride, 4);
  std::memcpy(data.data() + 16 + 8, &kTrustedVolume, 16);
  std::memcpy(data.data() + 16 + 8 + 36, &attributes, 4);
  std::memcpy(data.data() + 64 + 8 + 16, &kVolumeInMemory, 8);
  std::memcpy(data.data() + 64 + 8 + 28, &size, 4);
  std::memcpy(data.data() + 64 + 8 + 36, &attributes, 4);
  return data;
}

support_test::SupportBootSpec Spec() {
  support_test::SupportBootSpec spec;
  spec.hobs.push_back({sim::GuidHobSpec{FirmwareRangeTableGuid, RangeTable()}});
  spec.pcds.entries.push_back({451, sim::PcdType::Bool, 1, {}});  // measure partition tables
  return spec;
}

// Refuses the images whose path holds a BBS node, so that both answers occur.
struct PlatformCheck {
  PlatformImageCheckProtocol protocol{nullptr, &Answer};
  static EFI_STATUS EFIAPI Answer(PlatformImageCheckProtocol*, const EFI_DEVICE_PATH_PROTOCOL* File, UINT32* Verdict) {
    const auto* p = reinterpret_cast<const UINT8*>(File);
    for (size_t at = 0; p[at] != 0x7F || p[at + 1] != 0xFF;) {
      const size_t length = p[at + 2] | p[at + 3] << 8;
      if (length < 4) break;
      if (p[at] == BBS_DEVICE_PATH) *Verdict = PlatformImageCheckRefused;
      at += length;
    }
    return EFI_SUCCESS;
  }
};

EFI_STATUS EFIAPI MeasureImage(UINTN, const void*, UINTN, UINT64, UINT16, UINTN, const EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MeasureDisk(const EFI_DEVICE_PATH_PROTOCOL*) { return EFI_NOT_FOUND; }

// The platform of every input: volumes trusted by name, by address and through a parent, PCI
// devices with and without an embedded ROM, a fixed disk with a partition, a removable disk,
// the firmware load-file device, and the measurement and platform-check services.
class Platform {
 public:
  Platform() : boot_(Spec()) {
    boot_.Log().SetKeepEntries(false);  // the platform lives for millions of inputs
    gImageSecurity = {};
    const EFI_HANDLE trusted =
        Device(DevicePath().FvVol(kTrustedVolume).End(), EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_);
    nestedBlock_.ParentHandle = trusted;
    Add(Device(DevicePath().FvVol(kTrustedVolume).FvVol(kNestedVolume).End(), EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_),
        EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &nestedBlock_);
    Device(DevicePath().MemMap(kVolumeInMemory, kVolumeInMemory + 0xFFFF).End(), EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
           &fv_);
    Device(DevicePath().PciRoot(0).Pci(2, 0).End(), EFI_PCI_IO_PROTOCOL_GUID, &embeddedRom_);
    Device(DevicePath().PciRoot(0).Pci(3, 0).End(), EFI_PCI_IO_PROTOCOL_GUID, &addInRom_);
    Device(DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).End(), EFI_BLOCK_IO_PROTOCOL_GUID, &fixedDisk_.protocol);
    Device(DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).HardDrive(1).End(), EFI_BLOCK_IO_PROTOCOL_GUID,
           &fixedDisk_.protocol);
    Device(DevicePath().PciRoot(0).Pci(0x14, 0).Usb(1).End(), EFI_BLOCK_IO2_PROTOCOL_GUID, &usbDisk_.protocol);
    Device(DevicePath().VendorMedia(FwLoadFileVendorGuid).End(), EFI_LOAD_FILE_PROTOCOL_GUID, &loadFile_);
    Add(nullptr, ImageMeasureProtocolGuid, &measure_);
    Add(nullptr, PlatformImageCheckProtocolGuid, &check_.protocol);
    Add(nullptr, EFI_TCG_PROTOCOL_GUID, &tcg_);
    Check(ImageSecurityDriverEntry(boot_.ImageHandle(), boot_.SystemTable()) == EFI_SUCCESS);
    Check(gImageSecurity.TrustedFvs.Count == 3);
    void* interface = nullptr;
    Check(boot_.Protocols().LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface) == EFI_SUCCESS);
    security2_ = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(interface);
    Check(boot_.Protocols().LocateProtocol(&EFI_SECURITY_ARCH_PROTOCOL_GUID, nullptr, &interface) == EFI_SUCCESS);
    security_ = static_cast<EFI_SECURITY_ARCH_PROTOCOL*>(interface);
  }

  sim::Pool& Pool() { return boot_.Pool(); }
  EFI_BOOT_SERVICES& BootServices() { return boot_.BootServices(); }
  EFI_SECURITY2_ARCH_PROTOCOL* Security2() { return security2_; }
  EFI_SECURITY_ARCH_PROTOCOL* Security() { return security_; }

 private:
  EFI_HANDLE Add(EFI_HANDLE Handle, const EFI_GUID& Protocol, const void* Interface) {
    Check(boot_.Protocols().InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE,
                                                     const_cast<void*>(Interface)) == EFI_SUCCESS);
    return Handle;
  }
  EFI_HANDLE Device(const DevicePath& Path, const EFI_GUID& Protocol, const void* Interface) {
    paths_.push_back(Path);
    return Add(Add(nullptr, EFI_DEVICE_PATH_PROTOCOL_GUID, paths_.back().Path()), Protocol, Interface);
  }

  support_test::SupportBoot boot_;
  std::deque<DevicePath> paths_;
  image_security_test::Fv2Double fv_;
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL nestedBlock_{};
  image_security_test::PciIoDouble embeddedRom_{EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM};
  image_security_test::PciIoDouble addInRom_{0};
  image_security_test::BlockIoDouble fixedDisk_{false};
  image_security_test::BlockIo2Double usbDisk_{true};
  image_security_test::LoadFileDouble loadFile_;
  ImageMeasureProtocol measure_{&MeasureImage, nullptr, &MeasureDisk};
  PlatformCheck check_;
  UINT64 tcg_ = 0;
  EFI_SECURITY2_ARCH_PROTOCOL* security2_ = nullptr;
  EFI_SECURITY_ARCH_PROTOCOL* security_ = nullptr;
};

Platform& PlatformOnce() {
  static Platform platform;
  return platform;
}

// The path cut from the input's start: its bytes, and whether the cut ended at the input's own
// end node (a short node ends the walk but is no end node).
struct PathCut {
  size_t bytes;
  bool ended;
};

PathCut CutPath(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset + 4 <= size) {
    const size_t length = data[offset + 2] | data[offset + 3] << 8;
    const bool end = data[offset] == 0x7F && data[offset + 1] == 0xFF;
    if (end || length < 4) return {offset + 4, end && length == 4};
    if (length > size - offset) return {offset, false};
    offset += length;
  }
  return {offset, false};
}

std::unique_ptr<UINT8[]> ExactCopy(const uint8_t* data, size_t size) {
  auto copy = std::make_unique<UINT8[]>(size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  return copy;
}

void CheckHeaders(const UINT8* image, size_t size) {
  gImageSecurity.VerifyState.ImageByteSize = size;
  PeImageContext context{};
  context.ReadImage = ReadImageBounded;
  context.ReadHandle = const_cast<UINT8*>(image);
  const EFI_STATUS status = GetPeImageInfo(&context);
  Check(context.ErrorCode == PeErrorNone || context.ErrorCode == PeErrorReadFailed ||
        context.ErrorCode == PeErrorUnknownFormat || context.ErrorCode == PeErrorInconsistentHeaders);
  if (status == EFI_SUCCESS) {
    Check(context.ErrorCode == PeErrorNone);
    Check(context.HeadersSize != 0 && context.HeadersSize <= size);  // its last byte was read
    if (context.IsTerse) Check(context.SectionAlign == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Platform& platform = PlatformOnce();
  const PathCut pathCut = CutPath(data, size);
  const size_t cut = pathCut.bytes;
  std::vector<uint8_t> pathBytes(data, data + cut);
  if (!pathCut.ended) pathBytes.insert(pathBytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  auto path = ExactCopy(pathBytes.data(), pathBytes.size());
  auto image = ExactCopy(data + cut, size - cut);
  const auto* file = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.get());

  CheckHeaders(image.get(), size - cut);

  const ImageOrigin origin = ClassifyImageOrigin(file);
  Check(origin <= OriginFixedMedia);

  // The loader's requests. Only what the deferral keeps may stay allocated.
  gImageSecurity.EndOfDxeReached = size != 0 && (data[0] & 1) != 0 ? TRUE : FALSE;
  DeferredImageList& deferred = gImageSecurity.DeferredImages;
  const UINTN recorded = deferred.Count;
  const UINT64 checkpoint = platform.Pool().Checkpoint();
  EFI_STATUS status =
      platform.Security2()->FileAuthentication(platform.Security2(), file, image.get(), size - cut, FALSE);
  Check(status == EFI_SUCCESS || status == EFI_ACCESS_DENIED || status == EFI_SECURITY_VIOLATION);
  if (status == EFI_ACCESS_DENIED) Check(!gImageSecurity.EndOfDxeReached && origin != OriginFirmware);
  status = platform.Security2()->FileAuthentication(platform.Security2(), file, nullptr, 0, TRUE);
  Check(status == EFI_SUCCESS || status == EFI_SECURITY_VIOLATION);
  Check(platform.Security()->FileAuthenticationState(platform.Security(), 0, file) == EFI_SUCCESS);

  // A held-back image is forgotten again, so that the list does not grow from input to input.
  Check(deferred.Count <= recorded + 1);
  for (UINTN i = recorded; i < deferred.Count; ++i) {
    Check(platform.BootServices().FreePool(deferred.Records[i].DevicePath) == EFI_SUCCESS);
  }
  deferred.Count = recorded;
  for (const sim::Allocation& a : platform.Pool().AllocatedSince(checkpoint)) Check(a.address == deferred.Records);
  return 0;
}
