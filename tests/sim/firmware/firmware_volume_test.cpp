// Firmware volumes as a boot lays them out and serves them: the image in memory as flash holds
// it, the volume and block protocols over it, the device-path forms, the moments volumes appear
// and the descriptions a boot refuses.
#include <cstring>
#include <stdexcept>

#include "platform/unaligned.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_manager.h"
#include "sim/core/logged_path_text.h"
#include "sim/firmware/firmware_volume_image.h"
#include "sim/firmware/firmware_volumes.h"
#include "sim/outside/device_path_text.h"
#include "sim/services/guid_names.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "tests/sim/image/probe_fixture.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/protocols/firmware_volume_block.h"

namespace sim::test {
namespace {

constexpr EFI_GUID kRawFile = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x10}};
constexpr EFI_GUID kInner = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x20}};
constexpr EFI_GUID kInnerProbe = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x21}};
constexpr EFI_GUID kLate = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x30}};
constexpr EFI_GUID kLateProbe = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x31}};

// A volume holding the probe driver and a small raw file.
FirmwareVolumeSpec ProbeVolume() {
  FirmwareVolumeSpec volume;
  volume.name = kTestVolume;
  volume.displayName = "test volume";
  AddDriver(volume, kProbeFile, "ProbeDriver", ProbeImage());
  volume.files.push_back({kRawFile, "raw", FirmwareFileType::Raw, {1, 2, 3, 4, 5}});
  return volume;
}

// The files of a volume as a reader of flash finds them: FFS headers from the first 8-byte
// boundary after the extended header, each checked as the standard says.
struct FoundFile {
  EFI_GUID name;
  UINT8 type;
  std::vector<UINT8> contents;
};
std::vector<FoundFile> ReadFlash(std::span<const UINT8> fv) {
  std::vector<FoundFile> files;
  const UINT16 ext = ReadUnaligned16(fv.data() + 52);
  size_t at = (ext + ReadUnaligned32(fv.data() + ext + 16) + 7) & ~size_t{7};
  while (at + 24 <= fv.size()) {
    const UINT8* h = fv.data() + at;
    if (std::all_of(h, h + 24, [](UINT8 b) { return b == 0xFF; })) break;  // erased: no more files
    const bool large = (h[19] & FFS_ATTRIB_LARGE_FILE) != 0;
    const size_t headerSize = large ? 32 : 24;
    const size_t size = large ? ReadUnaligned64(h + 24) : (h[20] | (h[21] << 8) | (h[22] << 16));
    UINT8 sum = 0;
    for (size_t i = 0; i < headerSize; ++i)
      if (i != 17 && i != 23) sum = static_cast<UINT8>(sum + h[i]);  // file checksum and State count as 0
    EXPECT_EQ(sum, 0) << "header checksum at " << at;
    EXPECT_EQ(h[17], FFS_FIXED_CHECKSUM);
    EXPECT_EQ(static_cast<UINT8>(~h[23]) & 0x07, 0x07) << "state bits of a valid file, erase polarity 1";
    FoundFile file;
    std::memcpy(&file.name, h, sizeof file.name);
    file.type = h[18];
    file.contents.assign(h + headerSize, h + size);
    files.push_back(std::move(file));
    at = (at + size + 7) & ~size_t{7};
  }
  return files;
}

TEST(FirmwareVolumeImage, IsLaidOutAsFlashHoldsItWithAHeaderWhoseChecksumAddsUp) {
  const FirmwareVolumeSpec spec = ProbeVolume();
  const FirmwareVolumeImage image(spec);
  const auto bytes = image.Bytes();
  ASSERT_EQ(bytes.size(), image.Length());
  EXPECT_EQ(image.Length() % FirmwareVolumeImage::kBlockSize, 0u);
  EXPECT_EQ(image.Address() % 8, 0u);

  EXPECT_EQ(ReadUnaligned64(bytes.data() + 32), image.Length());     // FvLength
  EXPECT_EQ(ReadUnaligned32(bytes.data() + 40), EFI_FVH_SIGNATURE);  // "_FVH"
  EXPECT_NE(ReadUnaligned32(bytes.data() + 44) & EFI_FVB2_ERASE_POLARITY, 0u);
  const UINT16 headerLength = ReadUnaligned16(bytes.data() + 48);
  UINT16 sum = 0;
  for (size_t i = 0; i < headerLength; i += 2) sum = static_cast<UINT16>(sum + ReadUnaligned16(bytes.data() + i));
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(ReadUnaligned32(bytes.data() + 56) * ReadUnaligned32(bytes.data() + 60), image.Length());  // block map
  EFI_GUID name;
  std::memcpy(&name, bytes.data() + ReadUnaligned16(bytes.data() + 52), sizeof name);
  EXPECT_TRUE(GuidEquals(name, kTestVolume));

  const std::vector<FoundFile> files = ReadFlash(bytes);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(GuidEquals(files[0].name, kProbeFile));
  EXPECT_EQ(files[0].type, EFI_FV_FILETYPE_DRIVER);
  // Driver: a PE32 section with the image, then the name in a user interface section.
  const auto& pe = files[0].contents;
  const size_t peSize = pe[0] | (pe[1] << 8) | (pe[2] << 16);
  EXPECT_EQ(pe[3], EFI_SECTION_PE32);
  EXPECT_TRUE(std::equal(pe.begin() + 4, pe.begin() + static_cast<std::ptrdiff_t>(peSize), ProbeImage().begin(),
                         ProbeImage().end()));
  const size_t ui = (peSize + 3) & ~size_t{3};
  EXPECT_EQ(pe[ui + 3], EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(ReadUnaligned16(pe.data() + ui + 4), u'P');
  EXPECT_EQ(files[1].type, EFI_FV_FILETYPE_RAW);
  EXPECT_EQ(files[1].contents, (std::vector<UINT8>{1, 2, 3, 4, 5}));
  // The rest of the volume is erased.
  EXPECT_EQ(bytes.back(), 0xFF);
}

TEST(FirmwareVolumeImage, TakesALengthOfWholeBlocksNoShorterThanItsFiles) {
  FirmwareVolumeSpec spec = ProbeVolume();
  const UINT64 laidOut = FirmwareVolumeImage(spec).Length();
  spec.length = laidOut + 3 * FirmwareVolumeImage::kBlockSize;
  const FirmwareVolumeImage padded(spec);
  EXPECT_EQ(padded.Length(), spec.length);
  EXPECT_EQ(ReadUnaligned64(padded.Bytes().data() + 32), spec.length);
  EXPECT_EQ(ReadFlash(padded.Bytes()).size(), 2u);

  for (UINT64 bad : {laidOut - FirmwareVolumeImage::kBlockSize, laidOut + 1}) {
    spec.length = bad;
    EXPECT_THROW(FirmwareVolumeImage{spec}, std::invalid_argument) << bad;
  }
}

TEST(FirmwareVolumes, RefusesDescriptionsThatCannotBeLaidOut) {
  struct Case {
    const char* name;
    std::vector<FirmwareVolumeSpec> volumes;
    const char* message;
  };
  const auto volume = [](const EFI_GUID& name, std::optional<EFI_GUID> parent, FirmwareVolumePathForm form) {
    FirmwareVolumeSpec v;
    v.name = name;
    if (parent) v.unpackedFrom = FirmwareVolumeRef{*parent};
    v.pathForm = form;
    return v;
  };
  using F = FirmwareVolumePathForm;
  const Case cases[] = {
      {"two volumes of one name",
       {volume(kInner, {}, F::VolumeNode), volume(kInner, {}, F::VolumeNode)},
       "is described twice"},
      {"unpacked from an unknown volume", {volume(kInner, kLate, F::VolumeNode)}, "which the machine does not have"},
      {"a chain that comes back",
       {volume(kInner, kLate, F::VolumeNode), volume(kLate, kInner, F::Nested)},
       "comes back to itself"},
      {"a nested path without a parent", {volume(kInner, {}, F::Nested)}, "unpacked from no volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      FirmwareVolumes volumes(c.volumes);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A boot of a machine whose first volume holds the probe driver, and a nested volume unpacked
// from it that holds another copy.
struct VolumeBoot {
  VolumeBoot(FirmwareVolumePathForm outerForm = FirmwareVolumePathForm::VolumeNode) {
    machine.firmwareVolumes.push_back(ProbeVolume());
    machine.firmwareVolumes[0].pathForm = outerForm;
    FirmwareVolumeSpec& inner = AddFirmwareVolume(machine, kInner, "inner volume");
    inner.unpackedFrom = FirmwareVolumeRef{kTestVolume};
    inner.pathForm = FirmwareVolumePathForm::Nested;
    AddDriver(inner, kInnerProbe, "InnerProbe", ProbeImage());
    boot.emplace(BootBuilder(machine).Build());
  }
  EFI_BOOT_SERVICES* bs() { return boot->SystemTable()->BootServices; }
  FirmwareVolume& Volume(size_t i) { return *boot->GetBoot().firmwareVolumes->All()[i]; }
  template <typename P>
  P* Protocol(size_t i, const EFI_GUID& guid) {
    void* interface = nullptr;
    EFI_GUID g = guid;
    EXPECT_EQ(bs()->HandleProtocol(Volume(i).Handle(), &g, &interface), EFI_SUCCESS);
    return static_cast<P*>(interface);
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Fv(size_t i) {
    return Protocol<EFI_FIRMWARE_VOLUME2_PROTOCOL>(i, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
  }
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* Fvb(size_t i) {
    return Protocol<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL>(i, EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID);
  }

  Machine machine;
  std::optional<AssembledBoot> boot;
};

TEST(FirmwareVolume, ServesItsFilesThroughTheVolumeProtocol) {
  VolumeBoot b;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = b.Fv(0);
  ASSERT_NE(fv, nullptr);
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 authentication = 0xFF;
  UINTN size = 0;
  // Without a buffer: the type, the attributes and the size only.
  ASSERT_EQ(fv->ReadFile(fv, &kRawFile, nullptr, &size, &type, &attributes, &authentication), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, EFI_FV_FILETYPE_RAW);
  EXPECT_EQ(authentication, 0u);
  // A buffer the volume makes from the caller's pool, then one the caller gives that is too small.
  void* made = nullptr;
  ASSERT_EQ(fv->ReadFile(fv, &kRawFile, &made, &size, &type, &attributes, &authentication), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(made, "\1\2\3\4\5", 5), 0);
  EXPECT_EQ(b.bs()->FreePool(made), EFI_SUCCESS);
  UINT8 small[3] = {};
  void* given = small;
  size = sizeof small;
  EXPECT_EQ(fv->ReadFile(fv, &kRawFile, &given, &size, &type, &attributes, &authentication), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(small[2], 3);

  // Sections: the image, the name, and nothing more.
  void* image = nullptr;
  ASSERT_EQ(fv->ReadSection(fv, &kProbeFile, EFI_SECTION_PE32, 0, &image, &size, &authentication), EFI_SUCCESS);
  EXPECT_EQ(size, ProbeImage().size());
  EXPECT_EQ(std::memcmp(image, ProbeImage().data(), size), 0);
  b.bs()->FreePool(image);
  void* name = nullptr;
  ASSERT_EQ(fv->ReadSection(fv, &kProbeFile, EFI_SECTION_ALL, 1, &name, &size, &authentication), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(name)), u"ProbeDriver");
  b.bs()->FreePool(name);
  void* none = nullptr;
  EXPECT_EQ(fv->ReadSection(fv, &kProbeFile, EFI_SECTION_PE32, 1, &none, &size, &authentication), EFI_NOT_FOUND);
  EXPECT_EQ(fv->ReadSection(fv, &kRawFile, EFI_SECTION_ALL, 0, &none, &size, &authentication), EFI_NOT_FOUND);
  EXPECT_EQ(fv->ReadFile(fv, &kInner, nullptr, &size, &type, &attributes, &authentication), EFI_NOT_FOUND);

  // The walk of the files, all of them and then only the drivers.
  for (const EFI_FV_FILETYPE wanted : {EFI_FV_FILETYPE_ALL, EFI_FV_FILETYPE_DRIVER}) {
    std::vector<UINT8> key(fv->KeySize, 0);
    std::vector<std::string> seen;
    EFI_GUID file{};
    for (;;) {
      type = wanted;
      const EFI_STATUS s = fv->GetNextFile(fv, key.data(), &type, &file, &attributes, &size);
      if (s == EFI_NOT_FOUND) break;
      ASSERT_EQ(s, EFI_SUCCESS);
      seen.push_back(GuidToString(file));
    }
    EXPECT_EQ(seen.size(), wanted == EFI_FV_FILETYPE_ALL ? 2u : 1u);
    EXPECT_EQ(seen.front(), GuidToString(kProbeFile));
  }

  // Nothing is written, and a foreign interface is no volume's.
  EXPECT_EQ(fv->WriteFile(fv, 0, EFI_FV_RELIABLE_WRITE, nullptr), EFI_WRITE_PROTECTED);
  EFI_FV_ATTRIBUTES fvAttributes = 0;
  EXPECT_EQ(fv->SetVolumeAttributes(fv, &fvAttributes), EFI_ACCESS_DENIED);
  EXPECT_EQ(fv->SetInfo(fv, &kRawFile, 0, nullptr), EFI_WRITE_PROTECTED);
  EFI_FIRMWARE_VOLUME2_PROTOCOL copy = *fv;
  EXPECT_EQ(copy.ReadFile(&copy, &kRawFile, nullptr, &size, &type, &attributes, &authentication),
            EFI_INVALID_PARAMETER);
}

TEST(FirmwareVolume, ReadsItsMemoryThroughTheBlockProtocolAndRefusesWrites) {
  VolumeBoot b;
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* fvb = b.Fvb(0);
  ASSERT_NE(fvb, nullptr);
  EFI_PHYSICAL_ADDRESS address = 0;
  ASSERT_EQ(fvb->GetPhysicalAddress(fvb, &address), EFI_SUCCESS);
  const auto* header = reinterpret_cast<const UINT8*>(address);
  const UINT64 length = ReadUnaligned64(header + 32);
  EXPECT_EQ(length, b.Volume(0).Image().Length());
  EXPECT_EQ(fvb->ParentHandle, nullptr);

  UINTN blockSize = 0, blocks = 0;
  ASSERT_EQ(fvb->GetBlockSize(fvb, 1, &blockSize, &blocks), EFI_SUCCESS);
  EXPECT_EQ(blockSize * (blocks + 1), length);
  EXPECT_EQ(fvb->GetBlockSize(fvb, length / blockSize, &blockSize, &blocks), EFI_INVALID_PARAMETER);

  UINT8 buffer[64];
  UINTN n = sizeof buffer;
  ASSERT_EQ(fvb->Read(fvb, 0, 32, &n, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(buffer, header + 32, sizeof buffer), 0);
  // A read that would cross into the next block stops at its end.
  n = sizeof buffer;
  EXPECT_EQ(fvb->Read(fvb, 1, blockSize - 10, &n, buffer), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(std::memcmp(buffer, header + 2 * blockSize - 10, 10), 0);
  n = sizeof buffer;
  EXPECT_EQ(fvb->Read(fvb, length / blockSize, 0, &n, buffer), EFI_INVALID_PARAMETER);

  n = sizeof buffer;
  EXPECT_EQ(fvb->Write(fvb, 0, 0, &n, buffer), EFI_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(fvb->EraseBlocks(fvb, EFI_LBA{0}, UINTN{1}, EFI_LBA_LIST_TERMINATOR), EFI_ACCESS_DENIED);
  EFI_FVB_ATTRIBUTES_2 attributes = 0;
  ASSERT_EQ(fvb->GetAttributes(fvb, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, ReadUnaligned32(header + 44));
  EXPECT_EQ(fvb->SetAttributes(fvb, &attributes), EFI_ACCESS_DENIED);
}

// Each form of the outer volume's path; the nested volume's path starts with it, and both its
// protocols name the outer volume as parent. The drivers of both are dispatched by these paths.
TEST(FirmwareVolume, TakesEachFormOfPathAndItsFilesLoadByIt) {
  for (const auto form : {FirmwareVolumePathForm::VolumeNode, FirmwareVolumePathForm::MemoryMapped}) {
    VolumeBoot b(form);
    const FirmwareVolume& outer = b.Volume(0);
    const std::string outerText = DevicePathText(outer.DevicePath()).value_or("?");
    const std::string fv = "Fv(" + GuidToString(kTestVolume) + ")";
    if (form == FirmwareVolumePathForm::VolumeNode) {
      EXPECT_EQ(outerText, fv);
    } else {
      const UINT64 start = outer.Image().Address(), end = start + outer.Image().Length() - 1;
      char range[64];
      std::snprintf(range, sizeof range, "MemoryMapped(0xB,0x%llX,0x%llX)/", static_cast<unsigned long long>(start),
                    static_cast<unsigned long long>(end));
      EXPECT_EQ(outerText, range + fv);
    }
    EXPECT_EQ(DevicePathText(b.Volume(1).DevicePath()).value_or("?"), outerText + "/Fv(" + GuidToString(kInner) + ")");
    EXPECT_EQ(b.Fv(1)->ParentHandle, outer.Handle());
    EXPECT_EQ(b.Fvb(1)->ParentHandle, outer.Handle());
    // The handle's records show its path, with the volume's memory named by the volume.
    const std::string logged = LoggedPathText(b.boot->GetBoot(), outer.DevicePath(), "?");
    char last[24];
    std::snprintf(last, sizeof last, "0x%llx", static_cast<unsigned long long>(outer.Image().Length() - 1));
    const std::string& name = outer.Spec().displayName;
    EXPECT_EQ(logged, form == FirmwareVolumePathForm::VolumeNode
                          ? fv
                          : "MemoryMapped(0xB," + name + "+0x0," + name + "+" + last + ")/" + fv);
    EXPECT_NE(b.boot->GetBoot().protocols->HandleName(outer.Handle()).find(logged), std::string::npos);

    const DispatchResult result = BootManager(*b.boot).Run();
    EXPECT_EQ(result.started, 2);
    EXPECT_EQ(result.failed, 0);
  }
}

// Volumes that appear late: one at the end of the dispatch, whose driver is dispatched then, and
// one after ready to boot, whose driver is not and whose files cannot be loaded before it is there.
// Each driver is dispatched once.
TEST(FirmwareVolume, AppearsAtTheEndOfThePhaseTheMachineNames) {
  Machine machine = ProbeMachine("publish");
  FirmwareVolumeSpec& during = AddFirmwareVolume(machine, kInner, "during dispatch");
  during.installPhase = BootPhase::DispatchDrivers;
  AddDriver(during, kInnerProbe, "InnerProbe", ProbeImage());
  FirmwareVolumeSpec& late = AddFirmwareVolume(machine, kLate, "after ready to boot");
  late.installPhase = BootPhase::ReadyToBoot;
  AddDriver(late, kLateProbe, "LateProbe", ProbeImage());
  AssembledBoot boot = BootBuilder(machine).Build();
  ASSERT_EQ(boot.FirmwareVolumeHandles().size(), 1u);

  EFI_BOOT_SERVICES* bs = boot.SystemTable()->BootServices;
  std::vector<UINT8> latePath = boot.GetBoot().firmwareVolumes->Find(kLate)->FilePath(kLateProbe);
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(bs->LoadImage(FALSE, boot.FirmwareCore(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(latePath.data()),
                          nullptr, 0, &image),
            EFI_NOT_FOUND);

  BootManager manager(boot);
  manager.RunPhase(BootPhase::DispatchDrivers);
  EXPECT_EQ(manager.Result().started, 2);
  EXPECT_EQ(boot.FirmwareVolumeHandles().size(), 2u);
  manager.RunPhase(BootPhase::ReadyToBoot);
  EXPECT_EQ(manager.Result().started, 2);
  ASSERT_EQ(boot.FirmwareVolumeHandles().size(), 3u);
  // The late volume's handle appears after the ready-to-boot signal.
  const auto& entries = boot.GetBoot().log->Entries();
  const auto signal = std::find_if(entries.begin(), entries.end(), [](const LogEntry& e) {
    return e.text.starts_with("signal group EFI_EVENT_GROUP_READY_TO_BOOT");
  });
  const auto installed = std::find_if(entries.begin(), entries.end(), [](const LogEntry& e) {
    return e.text.starts_with("firmware volume after ready to boot installed");
  });
  ASSERT_NE(signal, entries.end());
  ASSERT_NE(installed, entries.end());
  EXPECT_LT(signal, installed);
  EXPECT_EQ(bs->LoadImage(FALSE, boot.FirmwareCore(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(latePath.data()),
                          nullptr, 0, &image),
            EFI_SUCCESS);
  // A dispatch run again takes only the drivers not dispatched yet.
  manager.RunPhase(BootPhase::DispatchDrivers);
  EXPECT_EQ(manager.Result().started, 3);
}

}  // namespace
}  // namespace sim::test
