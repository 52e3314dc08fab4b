// Loading and starting images through the boot services, as the dispatcher and drivers do.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "sim/core/boot_ended.h"
#include "sim/hw/machine_hardware.h"
#include "sim/image/firmware_file_path.h"
#include "sim/image/pe_image.h"
#include "sim/services/protocol_database.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/security2_arch.h"

#include "tests/sim/image/probe_fixture.h"

namespace sim::test {
namespace {

// Drives loading, starting and unloading of images through the boot services table of a ProbeBoot,
// then looks at where the result shows: the returned status and handle, the protocols on that
// handle, and the log. LoadedImage tells whether an image is still resident, because a null answer
// means its protocol can no longer be had from the handle. boot.Probe does the same for the
// protocol the driver publishes from its entry point. The policy tests share gPolicy and gVerdict
// with the FileAuthentication callback, so both must be set before LoadImage runs.
EFI_LOADED_IMAGE_PROTOCOL* LoadedImage(ProbeBoot& boot, EFI_HANDLE image) {
  void* interface = nullptr;
  // HandleProtocol takes the GUID by non-const pointer, so the macro's initialiser needs a named
  // variable.
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  if (boot.bs()->HandleProtocol(image, &guid, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);
}

// If both loads shared one copy of the driver's data, the second start would raise the same
// EntryCount to 2 and both handles would lead to the same interface address.
TEST(ImageLoader, TwoLoadsOfOneImageHaveSeparateGlobals) {
  ProbeBoot boot;
  EFI_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(boot.Load(ProbeImage(), &first), EFI_SUCCESS);
  ASSERT_EQ(boot.Load(ProbeImage(), &second), EFI_SUCCESS);
  ASSERT_NE(first, second);
  // Both images are loaded before either starts, so the two copies exist side by side while their
  // entry points run.
  ASSERT_EQ(boot.bs()->StartImage(first, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(boot.bs()->StartImage(second, nullptr, nullptr), EFI_SUCCESS);

  PROBE_PROTOCOL* a = boot.Probe(first);
  PROBE_PROTOCOL* b = boot.Probe(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);  // each image's interface lives in its own globals
  EXPECT_EQ(a->EntryCount, 1u);
  EXPECT_EQ(b->EntryCount, 1u);
  EXPECT_EQ(a->ImageHandle, first);
  EXPECT_EQ(b->SystemTable, boot.st());
}

TEST(ImageLoader, GivesTheImageTheMachinesHardware) {
  ProbeBoot boot;
  // The range is mapped before StartImage because the driver's only chance to read the port in
  // this test is its entry point.
  boot.boot().hardware->MapPorts(PROBE_PORT, 4, {[](UINT16, UINT8) -> UINT32 { return 0xC0FFEE11; }, nullptr});
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(boot.Load(ProbeImage(), &image), EFI_SUCCESS);
  ASSERT_EQ(boot.bs()->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_NE(boot.Probe(image), nullptr);
  // The value fills all four bytes: a read cut to 8 or 16 bits would give 0x11 or 0xEE11 and fail
  // here.
  EXPECT_EQ(boot.Probe(image)->PortValue, 0xC0FFEE11u);
}

// The image is never started here: the protocol has to be filled in by the time LoadImage returns.
TEST(ImageLoader, PublishesTheLoadedImage) {
  ProbeBoot boot;
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(boot.Load(ProbeImage(), &image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* li = LoadedImage(boot, image);
  ASSERT_NE(li, nullptr);
  // Parsing the same bytes gives the expected size and section offsets, so the test holds when the
  // probe is rebuilt with another size.
  const PeImage pe = ParsePeImage(ProbeImage());
  EXPECT_EQ(li->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(li->ParentHandle, boot.session->FirmwareCore());
  EXPECT_EQ(li->SystemTable, boot.st());
  EXPECT_EQ(li->ImageSize, pe.sizeOfImage);
  ASSERT_NE(li->ImageBase, nullptr);
  // Laid out as a loader would: the entry stub sits at its RVA.
  const auto* base = static_cast<const UINT8*>(li->ImageBase);
  const auto& text = pe.sections[0];
  // Compares virtualSize bytes, since the raw data of a section may carry padding up to the file
  // alignment.
  EXPECT_EQ(std::memcmp(base + text.virtualAddress, ProbeImage().data() + text.rawOffset, text.virtualSize), 0);
  EXPECT_EQ(li->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(li->FilePath, nullptr);  // loaded from a buffer without a path
}

TEST(ImageLoader, LoadsByDevicePathFromAFirmwareVolume) {
  ProbeBoot boot;
  auto path = FirmwareFilePath(kTestVolume, kProbeFile);
  EFI_HANDLE image = nullptr;
  // With a null buffer and size 0 the path is the only input, so the loader must find the file in
  // the volume itself.
  ASSERT_EQ(boot.bs()->LoadImage(FALSE, boot.session->FirmwareCore(),
                                 reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* li = LoadedImage(boot, image);
  ASSERT_NE(li, nullptr);
  // The volume's handle is the device; the file node is what is left of the path.
  ASSERT_EQ(boot.session->FirmwareVolumeHandles().size(), 1u);
  EXPECT_EQ(li->DeviceHandle, boot.session->FirmwareVolumeHandles()[0]);
  ASSERT_NE(li->FilePath, nullptr);
  // A node naming a GUID has a 4-byte header and 16 GUID bytes, so the volume node fills bytes 0
  // to 19. The 24 bytes from there on are the file node (20) and the end node (4).
  EXPECT_EQ(std::memcmp(li->FilePath, path.data() + 20, 24), 0);

  void* full = nullptr;
  EFI_GUID guid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
  ASSERT_EQ(boot.bs()->HandleProtocol(image, &guid, &full), EFI_SUCCESS);
  // This protocol keeps the whole path, including the volume node that FilePath leaves out.
  EXPECT_EQ(std::memcmp(full, path.data(), path.size()), 0);
  EXPECT_NE(boot.ImageLog().find("ProbeDriver loaded"), std::string::npos);
}

// The order matters in the second half: the StartImage, Exit and UnloadImage checks on `image`
// depend on it being loaded first and then started exactly once.
TEST(ImageLoader, RefusesBadRequests) {
  ProbeBoot boot;
  EFI_BOOT_SERVICES* bs = boot.bs();
  EFI_HANDLE core = boot.session->FirmwareCore();
  EFI_HANDLE image = nullptr;
  // The volume's own GUID is used as the file name, so the path is well formed and names a real
  // volume, and only the file cannot be found.
  auto missing = FirmwareFilePath(kTestVolume, kTestVolume);
  auto* missingPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(missing.data());
  // A node's length counts its own 4-byte header. With 3, a walk that steps by length would land
  // inside the header it has just read.
  UINT8 unterminated[8] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 3, 0, 0, 0, 0, 0};  // Length below 4
  // The cast only meets LoadImage's parameter type. Other tests use the same bytes, so they must
  // stay unchanged.
  auto* file = const_cast<UINT8*>(ProbeImage().data());
  const UINTN size = ProbeImage().size();

  EXPECT_EQ(bs->LoadImage(FALSE, core, nullptr, nullptr, 0, &image), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LoadImage(FALSE, core, missingPath, nullptr, 0, &image), EFI_NOT_FOUND);
  // The buffer is good in this call, so the refusal comes from the path alone.
  EXPECT_EQ(bs->LoadImage(FALSE, core, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(unterminated), file, size, &image),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LoadImage(FALSE, nullptr, nullptr, file, size, &image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LoadImage(FALSE, boot.session->FirmwareVolumeHandles()[0], nullptr, file, size, &image),
            EFI_INVALID_PARAMETER);  // a handle that is not an image
  EXPECT_EQ(bs->LoadImage(FALSE, core, nullptr, file, size, nullptr), EFI_INVALID_PARAMETER);
  // A buffer of size 0 is a damaged file, not a missing one: the status differs from the call
  // above that passes no buffer and no path.
  EXPECT_EQ(bs->LoadImage(FALSE, core, nullptr, file, 0, &image), EFI_LOAD_ERROR);

  EXPECT_EQ(bs->StartImage(nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The firmware core is accepted as a parent in the calls above, but it is not an image that can
  // be started.
  EXPECT_EQ(bs->StartImage(core, nullptr, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(boot.Load(ProbeImage(), &image), EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_INVALID_PARAMETER);  // started already
  ASSERT_NE(boot.Probe(image), nullptr);
  EXPECT_EQ(boot.Probe(image)->EntryCount, 1u);  // the entry point did not run again
  EXPECT_EQ(bs->Exit(image, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);  // started, not running
  EXPECT_EQ(bs->UnloadImage(image), EFI_UNSUPPORTED);                         // no Unload function
  EXPECT_EQ(bs->UnloadImage(nullptr), EFI_INVALID_PARAMETER);
}

// A size no buffer has is refused before a byte of the buffer is read, and nothing of the
// host's allocation failure reaches the caller.
TEST(ImageLoader, RefusesAnImageTooLargeToLoad) {
  ProbeBoot boot;
  EFI_HANDLE image = nullptr;
  // One byte over the limit, a size beyond any real allocation, and the largest value, to which
  // adding even 1 wraps round to 0.
  for (const UINTN size : {UINTN{kMaxImageSize} + 1, UINTN{1} << 62, ~UINTN{0}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(boot.bs()->LoadImage(FALSE, boot.session->FirmwareCore(), nullptr, const_cast<UINT8*>(ProbeImage().data()),
                                   size, &image),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(image, nullptr);
  }
  // The limit is 0x10000000 bytes, which is 268435456, so the first size in the loop logs as
  // 268435457.
  EXPECT_NE(boot.ImageLog().find("EFI_OUT_OF_RESOURCES: an image file of 268435457 bytes is larger than the 268435456"),
            std::string::npos)
      << boot.ImageLog();
}

// Whoever reads the log meets an image's name before any line about its handle.
TEST(ImageLoader, NamesTheImageBeforeAnythingIsInstalledOnItsHandle) {
  ProbeBoot boot;
  EFI_HANDLE image = nullptr;
  auto path = FirmwareFilePath(kTestVolume, kProbeFile);
  ASSERT_EQ(boot.bs()->LoadImage(FALSE, boot.session->FirmwareCore(),
                                 reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image),
            EFI_SUCCESS);
  const std::string handle = boot.boot().protocols->HandleName(image);
  const auto& entries = boot.log.Entries();
  // One handle's name can be the start of another's, as a name ending in 1 is of one ending in 12.
  // A match therefore counts only at the end of the text or before a character that is not a
  // digit.
  auto mentions = [&](const LogEntry& e) {
    const size_t at = e.text.find(handle);
    return at != std::string::npos && (at + handle.size() == e.text.size() || !std::isdigit(e.text[at + handle.size()]));
  };
  const auto named = std::find_if(entries.begin(), entries.end(),
                                  [](const LogEntry& e) { return e.text.starts_with("ProbeDriver loaded ("); });
  const auto first = std::find_if(entries.begin(), entries.end(), mentions);
  // Both iterators are dereferenced below, so a missing entry has to stop the test here.
  ASSERT_NE(named, entries.end());
  ASSERT_NE(first, entries.end());
  // The iterators must be the same: an earlier line with the handle in it would make `first` point
  // before `named`.
  EXPECT_EQ(first, named) << first->text;
  EXPECT_NE(named->text.find(" as " + handle), std::string::npos) << named->text;
  // Both loaded-image protocols were installed on it, after it was named.
  EXPECT_EQ(std::count_if(named, entries.end(),
                          [&](const LogEntry& e) { return e.text.starts_with("install EFI_LOADED_IMAGE") && mentions(e); }),
            2);
}

// An image that has not run can be unloaded although the probe has no Unload function; once
// started, the same request gives EFI_UNSUPPORTED, as RefusesBadRequests shows.
TEST(ImageLoader, UnloadsAnImageThatNeverStarted) {
  ProbeBoot boot;
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(boot.Load(ProbeImage(), &image), EFI_SUCCESS);
  EXPECT_EQ(boot.bs()->UnloadImage(image), EFI_SUCCESS);
  EXPECT_EQ(LoadedImage(boot, image), nullptr);
  EXPECT_EQ(boot.bs()->StartImage(image, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// A UEFI image without host code (a real one from the signing tools' package, or ours with
// its ELF section renamed) loads as data; starting it is refused.
TEST(ImageLoader, LoadsAForeignImageAsDataOnly) {
  std::vector<UINT8> renamed = ProbeImage();
  // A section header begins with its name, eight bytes padded with zeros. The header checksum is
  // left as it was, so this load also shows that a mismatch there does not stop the loader.
  std::memcpy(renamed.data() + LayoutOf(renamed).elfSection, ".data\0\0\0", 8);
  std::vector<std::pair<std::string, std::vector<UINT8>>> images = {{"renamed", renamed}};
  const char* real = "/usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi";
  // The real image takes part only where the package is installed; the renamed probe is tested
  // everywhere.
  if (std::filesystem::exists(real)) images.emplace_back(real, ReadFile(real));

  for (const auto& [name, file] : images) {
    SCOPED_TRACE(name);
    // A new boot for each image keeps the log search below from finding the line of the image
    // before.
    ProbeBoot boot;
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(boot.Load(file, &image), EFI_SUCCESS) << boot.ImageLog();
    EFI_LOADED_IMAGE_PROTOCOL* li = LoadedImage(boot, image);
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->ImageSize, ParsePeImage(file).sizeOfImage);
    EXPECT_EQ(boot.bs()->StartImage(image, nullptr, nullptr), EFI_UNSUPPORTED);
    EXPECT_NE(boot.ImageLog().find("without host code"), std::string::npos) << boot.ImageLog();
    EXPECT_NE(LoadedImage(boot, image), nullptr);  // still loaded, as data
  }
}

// The platform's security policy: what FileAuthentication saw and what it answers.
struct PolicyCall {
  int calls = 0;
  // Holds the caller's pointer, not a copy, so it is good for comparing but must not be read once
  // the path is gone.
  const EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  UINTN size = 0;
  BOOLEAN bootPolicy = FALSE;
  bool sawImage = false;
};
// The callback is a plain function, so it reports through this global. It outlives a test case and
// has to be cleared before each one.
PolicyCall gPolicy;
EFI_STATUS gVerdict = EFI_SUCCESS;

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  ++gPolicy.calls;
  gPolicy.path = File;
  gPolicy.size = FileSize;
  gPolicy.bootPolicy = BootPolicy;
  // The size is compared before the bytes, so memcmp cannot read past the end of the probe image.
  gPolicy.sawImage = FileBuffer != nullptr && FileSize == ProbeImage().size() &&
                     std::memcmp(FileBuffer, ProbeImage().data(), FileSize) == 0;
  return gVerdict;
}

struct PolicyCase {
  const char* name;
  EFI_STATUS verdict;
  EFI_STATUS loadStatus;
  // Kept apart from loadStatus because a security violation fails the load and still gives a
  // handle.
  bool handle;
  EFI_STATUS startStatus;  // when there is a handle
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class SecurityPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(SecurityPolicy, DecidesBeforeTheImageRuns) {
  const PolicyCase& c = GetParam();
  ProbeBoot boot;
  EFI_SECURITY2_ARCH_PROTOCOL security{FileAuthentication};
  EFI_HANDLE securityHandle = nullptr;
  EFI_GUID guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
  ASSERT_EQ(boot.bs()->InstallProtocolInterface(&securityHandle, &guid, EFI_NATIVE_INTERFACE, &security), EFI_SUCCESS);
  // Cleared right before the load, so that `calls` counts this case only.
  gPolicy = {};
  gVerdict = c.verdict;

  auto path = FirmwareFilePath(kTestVolume, kProbeFile);
  EFI_HANDLE image = nullptr;
  // BootPolicy is TRUE so that the check below can tell the caller's flag from the FALSE that
  // gPolicy starts with.
  EXPECT_EQ(boot.bs()->LoadImage(TRUE, boot.session->FirmwareCore(),
                                 reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image),
            c.loadStatus);
  EXPECT_EQ(gPolicy.calls, 1);
  // The caller passed no buffer, so the loader must have read the file from the volume before
  // asking the policy.
  EXPECT_TRUE(gPolicy.sawImage);
  // Compares addresses: the policy gets the caller's own path, not a copy with equal contents.
  EXPECT_EQ(gPolicy.path, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()));
  EXPECT_EQ(gPolicy.bootPolicy, TRUE);
  ASSERT_EQ(image != nullptr, c.handle);
  if (!c.handle) return;
  EXPECT_EQ(boot.bs()->StartImage(image, nullptr, nullptr), c.startStatus);
  // For a violation the handle exists but the entry point must not have run, so no probe protocol
  // may be on it.
  EXPECT_EQ(boot.Probe(image) != nullptr, c.startStatus == EFI_SUCCESS);
}

// A warning is not an error status, so LoadImage turns it into plain success. A violation gives a
// handle whose start is refused with the same status. Any start status in the denied row goes
// unread, since the test returns first when there is no handle.
INSTANTIATE_TEST_SUITE_P(
    ImageLoader, SecurityPolicy,
    ::testing::Values(PolicyCase{"admitted", EFI_SUCCESS, EFI_SUCCESS, true, EFI_SUCCESS},
                      PolicyCase{"warning", EFI_WARN_STALE_DATA, EFI_SUCCESS, true, EFI_SUCCESS},
                      PolicyCase{"violation", EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION, true,
                                 EFI_SECURITY_VIOLATION},
                      PolicyCase{"denied", EFI_ACCESS_DENIED, EFI_ACCESS_DENIED, false, EFI_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

struct EntryOutcome {
  // Passed to ProbeBoot, which makes the probe's entry point end in this way; it also names the
  // test.
  const char* action;
  EFI_STATUS status;
  bool published;  // the probe protocol is there afterwards
  bool resident;   // the loaded image protocol is still there afterwards
};

void PrintTo(const EntryOutcome& o, std::ostream* os) { *os << o.action; }

class ImageEntry : public ::testing::TestWithParam<EntryOutcome> {};

TEST_P(ImageEntry, EndsAsTheEntryPointSays) {
  const EntryOutcome& o = GetParam();
  ProbeBoot boot(o.action);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(boot.Load(ProbeImage(), &image), EFI_SUCCESS);
  EXPECT_EQ(boot.bs()->StartImage(image, nullptr, nullptr), o.status);
  EXPECT_EQ(boot.Probe(image) != nullptr, o.published);
  EXPECT_EQ(LoadedImage(boot, image) != nullptr, o.resident);
  // Nothing was running before StartImage, so the current image must be null again however the
  // entry point ended.
  EXPECT_EQ(boot.boot().currentImage, nullptr);
}

// An entry point that returns an error gets its image unloaded. With "exit" the driver has
// published its protocol before it leaves with EFI_ABORTED, so the protocol is still found
// although the image is no longer resident.
INSTANTIATE_TEST_SUITE_P(ImageLoader, ImageEntry,
                         ::testing::Values(EntryOutcome{"publish", EFI_SUCCESS, true, true},
                                           EntryOutcome{"fail", EFI_DEVICE_ERROR, false, false},
                                           EntryOutcome{"exit", EFI_ABORTED, true, false}),
                         [](const auto& info) { return std::string(info.param.action); });

// ResetSystem and the halt end the boot from inside the driver: the exception passes through
// StartImage, which still restores the current image.
TEST(ImageLoader, TheEndOfTheBootPassesThroughStartImage) {
  struct Case {
    const char* action;
    BootEnded::Reason reason;
  };
  for (const Case c : {Case{"reset", BootEnded::Reason::Reset}, Case{"halt", BootEnded::Reason::Halt}}) {
    SCOPED_TRACE(c.action);
    ProbeBoot boot(c.action);
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(boot.Load(ProbeImage(), &image), EFI_SUCCESS);
    EFI_HANDLE caller = boot.session->FirmwareCore();
    // A value other than null is set first, so restoring the caller can be told from merely
    // clearing the field.
    boot.boot().currentImage = caller;
    try {
      boot.bs()->StartImage(image, nullptr, nullptr);
      // Reached only when no exception came out, which would mean the driver went on after the
      // boot had ended.
      ADD_FAILURE() << "StartImage returned";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.reason, c.reason);
    }
    EXPECT_EQ(boot.boot().currentImage, caller);
    ASSERT_NE(boot.Probe(image), nullptr);  // it ran up to the reset
  }
}

}  // namespace
}  // namespace sim::test
