// The header check over images in memory, read through ReadImageBounded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "image_security/image_security_state.h"
#include "image_security/verify/pe_image_context.h"
#include "tests/image_security/pe_image_builder.h"
#include "uefi/status.h"

namespace image_security_test {
namespace {

// context.ReadHandle points to the copy made by CheckImage, which is freed when that function
// returns. Tests may look at the recorded values but must not read through the context again.
struct CheckResult {
  EFI_STATUS status;
  PeImageContext context;
};

// GetPeImageInfo over an exactly sized copy of the bytes, so that a read past them is caught.
CheckResult CheckImage(const std::vector<UINT8>& bytes) {
  auto copy = std::make_unique<UINT8[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  // ReadImageBounded takes its limit from this shared state and not from an argument, so the size
  // must be set before GetPeImageInfo starts to read.
  gImageSecurity.VerifyState.ImageByteSize = bytes.size();
  CheckResult result{};
  result.context.ReadImage = ReadImageBounded;
  result.context.ReadHandle = copy.get();
  result.status = GetPeImageInfo(&result.context);
  return result;
}

TEST(PeImageContext, ReadsAPe32PlusImageBehindADosHeader) {
  PeImage image = BuildPeImage({});
  const CheckResult r = CheckImage(image.bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.context.ErrorCode, PeErrorNone);
  EXPECT_EQ(r.context.HeaderOffset, 0x40u);
  EXPECT_EQ(r.context.IsTerse, FALSE);
  EXPECT_EQ(r.context.MachineType, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(r.context.SubsystemType, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_EQ(r.context.PreferredBase, 0x180000000ull);
  EXPECT_EQ(r.context.ImageSpan, 0x3000u);
  EXPECT_EQ(r.context.SectionAlign, 0x1000u);
  EXPECT_EQ(r.context.HeadersSize, 0x200u);
  EXPECT_EQ(r.context.RelocsStripped, FALSE);
  EXPECT_EQ(r.context.CodeViewEntryRva, 0u);
}

TEST(PeImageContext, ReadsAPe32ImageWithoutDosHeaderAndSixteenDirectories) {
  PeImageSpec spec;
  spec.pe32Plus = false;
  spec.dosHeader = false;
  spec.imageBase = 0x10000;
  spec.subsystem = IMAGE_SUBSYSTEM_EFI_APPLICATION;
  spec.characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
  PeImage image = BuildPeImage(spec);
  // Makes sure the builder gave a full PE32 header, 96 bytes of fields and 16 directories of 8
  // bytes, before the check's answer is judged.
  ASSERT_EQ(image.Get<UINT16>(image.pe + 4 + 16), 224);  // SizeOfOptionalHeader
  const CheckResult r = CheckImage(image.bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.context.HeaderOffset, 0u);
  EXPECT_EQ(r.context.PreferredBase, 0x10000u);
  EXPECT_EQ(r.context.SubsystemType, IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_EQ(r.context.RelocsStripped, TRUE);
}

TEST(PeImageContext, FindsTheCodeViewEntryAndCountsDebugDataOnlyInTheFile) {
  for (UINT32 addressOfRawData : {0x2040u, 0u}) {
    SCOPED_TRACE(addressOfRawData);
    PeImageSpec spec;
    spec.codeView = true;
    spec.codeViewAddressOfRawData = addressOfRawData;
    const CheckResult r = CheckImage(BuildPeImage(spec).bytes);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.context.CodeViewEntryRva, 0x2000u);
    // Debug data with an address already lies within the 0x3000 bytes of the image. With address 0
    // it belongs to no part of the image, so the check adds SizeOfData and the span becomes
    // 0x3020.
    EXPECT_EQ(r.context.ImageSpan, addressOfRawData == 0 ? 0x3000u + 0x20u : 0x3000u);
  }
}

TEST(PeImageContext, ReadsATerseImage) {
  TerseImageSpec spec;
  spec.codeView = true;
  const CheckResult r = CheckImage(BuildTerseImage(spec).bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.context.IsTerse, TRUE);
  EXPECT_EQ(r.context.HeaderOffset, 0u);
  // Code at 0x200 in the PE image starts at 0xA0 in the terse file, and the headers count up to
  // there.
  EXPECT_EQ(r.context.HeadersSize, 0x200u - 0x160u);
  // The base moves up by as much as file offsets move down, so their sum still gives the linked
  // address: 0x10160 + 0xA0 = 0x10000 + 0x200.
  EXPECT_EQ(r.context.PreferredBase, 0x10000u + 0x160u);
  EXPECT_EQ(r.context.ImageSpan, 0x400u + 0x100u - 0x160u);  // the last section's end
  EXPECT_EQ(r.context.SectionAlign, 0u);
  // Unlike the span, this address is not lowered; it keeps the PE image's numbering.
  EXPECT_EQ(r.context.CodeViewEntryRva, 0x400u);
  EXPECT_EQ(r.context.RelocsStripped, FALSE);

  spec.relocations = false;
  EXPECT_EQ(CheckImage(BuildTerseImage(spec).bytes).context.RelocsStripped, TRUE);
}

TEST(PeImageContext, PassesASectionWithoutFileDataWhateverItsOtherFields) {
  PeImageSpec spec;
  // Address 0 lies inside the headers and the file pointer far beyond the file, yet neither counts
  // while SizeOfRawData is 0. The third section header ends at 0x1C0, so the table still fits the
  // 0x200 bytes of headers.
  spec.sections.push_back({0, 0xFFFFFFFF, 0xFFFFFFF0, 0});
  EXPECT_EQ(CheckImage(BuildPeImage(spec).bytes).status, EFI_SUCCESS);
}

// One way to break an image, and how the check answers.
struct BrokenImage {
  const char* name;
  // A function instead of the bytes, so that the image is built when its case runs and not while
  // the table is initialised.
  std::function<std::vector<UINT8>()> make;
  EFI_STATUS status;
  // PeErrorNone beside a failing status means that the headers were found consistent and the
  // machine type alone was refused.
  UINT32 errorCode;
};

// Breaks the finished image, so nothing else follows the change. A case must also patch the fields
// that depend on the broken one, as SeventeenDataDirectories does, or it may be refused for
// another reason.
std::vector<UINT8> Pe(const std::function<void(PeImage&)>& breakIt, PeImageSpec spec = {}) {
  PeImage image = BuildPeImage(spec);
  breakIt(image);
  return image.bytes;
}

// Breaks the spec before the image is built, so the builder sizes the file and places the sections
// by the changed value.
std::vector<UINT8> Terse(const std::function<void(TerseImageSpec&)>& breakIt) {
  TerseImageSpec spec;
  breakIt(spec);
  return BuildTerseImage(spec).bytes;
}

PeImageSpec WithCertificates() {
  PeImageSpec spec;
  spec.certificateTableSize = 0x20;
  return spec;
}

PeImageSpec WithCodeView() {
  PeImageSpec spec;
  spec.codeView = true;
  return spec;
}

constexpr size_t kFileHeader = 4;  // from the PE signature
constexpr size_t kSizeOfOptionalHeader = kFileHeader + 16;
// This offset and the next hold for PE32 as well: the 8-byte ImageBase of PE32+ takes the room of
// BaseOfData and the 4-byte ImageBase.
constexpr size_t kOptSizeOfImage = 56;
constexpr size_t kOptSizeOfHeaders = 60;
// For PE32+ alone. In PE32 the four stack and heap sizes before it take 4 bytes each instead of 8,
// which puts the field at 92.
constexpr size_t kOptNumberOfRvaAndSizes64 = 108;
constexpr size_t kSectionVirtualAddress = 12;
constexpr size_t kSectionSizeOfRawData = 16;
constexpr size_t kSectionPointerToRawData = 20;

// Many cases sit right at a limit: 63 bytes for a 64-byte DOS header, or section data ending at
// 0x601 in a file of 0x600. A failed read passes on ReadImageBounded's EFI_INVALID_PARAMETER,
// while a refusal by the check itself gives EFI_UNSUPPORTED. Consistency is judged before the
// headers are read whole: HeadersFillTheImage claims 0x3000 bytes of a 0x600-byte file and still
// counts as inconsistent. In ImageTooSmallForMoreSectionHeaders, 119 bytes follow the table's
// start, enough for the two headers but one byte short of a third.
const BrokenImage kBrokenImages[] = {
    {"ShorterThanADosHeader", [] { return std::vector<UINT8>(63, 0); }, EFI_INVALID_PARAMETER, PeErrorReadFailed},
    {"ShorterThanTheHeaderRead",
     [] {
       auto bytes = BuildPeImage({}).bytes;
       // One byte less than the DOS header and the 264 bytes read after it, so the first read
       // succeeds and the second fails.
       bytes.resize(0x40 + 263);
       return bytes;
     },
     EFI_INVALID_PARAMETER, PeErrorReadFailed},
    {"HeadersEndBeyondTheFile",
     [] {
       return Pe([](PeImage& i) {
         // 0x1000 is less than the image size of 0x3000, so the sizes agree and the failure comes
         // from the read. The file is lengthened to 0x800 and still ends too early.
         i.Put<UINT32>(i.optional + kOptSizeOfHeaders, 0x1000);
         i.bytes.resize(0x800);
       });
     },
     EFI_INVALID_PARAMETER, PeErrorReadFailed},
    {"CertificateTableEndsBeyondTheFile", [] { return Pe([](PeImage& i) { i.bytes.pop_back(); }, WithCertificates()); },
     EFI_INVALID_PARAMETER, PeErrorReadFailed},
    {"SectionDataEndsBeyondTheFile",
     [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.Section(1) + kSectionSizeOfRawData, 0x201); }); },
     EFI_INVALID_PARAMETER, PeErrorReadFailed},
    {"DebugEntriesEndBeyondTheFile",
     [] {
       // Entries of another type, read on and on until they run out of the file.
       return Pe(
           [](PeImage& i) {
             // Eighteen entries of 28 bytes fit in the 0x200 bytes from 0x400 to the end of the
             // file. The nineteenth would end at 0x614, past 0x600, long before the claimed
             // hundred are through.
             i.Put<UINT32>(i.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) + 4, 28 * 100);
             i.Put<UINT32>(0x400 + offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type), 1);
           },
           WithCodeView());
     },
     EFI_INVALID_PARAMETER, PeErrorReadFailed},
    {"NoKnownSignature", [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.pe, 0x00004551); }); }, EFI_UNSUPPORTED,
     PeErrorUnknownFormat},
    {"UnknownOptionalHeaderMagic", [] { return Pe([](PeImage& i) { i.Put<UINT16>(i.optional, 0x107); }); },
     EFI_UNSUPPORTED, PeErrorUnknownFormat},
    {"SeventeenDataDirectories",
     [] {
       return Pe([](PeImage& i) {
         // The optional header's size is raised along with the count, to 248, so that the two
         // agree and the count itself is what gets refused.
         i.Put<UINT32>(i.optional + kOptNumberOfRvaAndSizes64, 17);
         i.Put<UINT16>(i.pe + kSizeOfOptionalHeader, 112 + 8 * 17);
       });
     },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"OptionalHeaderSizeDisagreesWithDirectories",
     [] { return Pe([](PeImage& i) { i.Put<UINT16>(i.pe + kSizeOfOptionalHeader, 240 - 8); }); }, EFI_UNSUPPORTED,
     PeErrorInconsistentHeaders},
    {"ImageEndsAtTheSectionTable",
     [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.optional + kOptSizeOfImage, 0x148); }); }, EFI_UNSUPPORTED,
     PeErrorInconsistentHeaders},
    {"ImageTooSmallForMoreSectionHeaders",
     [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.optional + kOptSizeOfImage, 0x148 + 2 * 40 + 39); }); },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"HeadersEndAtTheSectionTable",
     [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.optional + kOptSizeOfHeaders, 0x148); }); }, EFI_UNSUPPORTED,
     PeErrorInconsistentHeaders},
    {"HeadersFillTheImage",
     [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.optional + kOptSizeOfHeaders, 0x3000); }); }, EFI_UNSUPPORTED,
     PeErrorInconsistentHeaders},
    {"HeadersTooSmallForTheSectionTable",
     [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.optional + kOptSizeOfHeaders, 0x148 + 2 * 40 - 1); }); },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"CertificateTableEndPast4GiB",
     // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits, which would lie inside the file.
     [] {
       return Pe(
           [](PeImage& i) {
             i.Put<UINT32>(i.Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY), 0xFFFFFF00u);
             i.Put<UINT32>(i.Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) + 4, 0x200);
           },
           WithCertificates());
     },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"SectionInsideTheHeaders",
     [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.Section(0) + kSectionVirtualAddress, 0x1FF); }); },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"SectionDataInsideTheHeaders",
     [] { return Pe([](PeImage& i) { i.Put<UINT32>(i.Section(0) + kSectionPointerToRawData, 0x1FF); }); },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"SectionDataEndPast4GiB",
     // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits.
     [] {
       return Pe([](PeImage& i) {
         i.Put<UINT32>(i.Section(1) + kSectionPointerToRawData, 0xFFFFFF00u);
         i.Put<UINT32>(i.Section(1) + kSectionSizeOfRawData, 0x200);
       });
     },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"UnsupportedMachine", [] { return Pe([](PeImage& i) { i.Put<UINT16>(i.pe + kFileHeader, 0x0200); }); },
     EFI_UNSUPPORTED, PeErrorNone},
    {"TerseStrippedSizeOf40", [] { return Terse([](TerseImageSpec& s) { s.strippedSize = 40; }); }, EFI_UNSUPPORTED,
     PeErrorInconsistentHeaders},
    {"TerseCodeInsideTheStrippedHeaders", [] { return Terse([](TerseImageSpec& s) { s.baseOfCode = 0x188; }); },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"TerseDirectoryWithSizeButNoAddress",
     [] {
       auto bytes = BuildTerseImage({}).bytes;
       const UINT32 none = 0;
       // These four bytes are the address of the relocation directory; its size stays 0x10 as the
       // builder wrote it.
       std::memcpy(bytes.data() + offsetof(EFI_TE_IMAGE_HEADER, DataDirectory), &none, 4);
       return bytes;
     },
     EFI_UNSUPPORTED, PeErrorInconsistentHeaders},
    {"TerseSectionBelowTheStartOfTheFile",
     // Lowered by 0x160, a section at 0x100 would lie before the file.
     [] { return Terse([](TerseImageSpec& s) {
            // The table of three headers ends at 40 + 3 * 40 = 0xA0, exactly where the headers
            // end, so the section's place is the one flaw left.
            s.sections.push_back({0x100, 0x10, 0x100, 0x10});
          }); }, EFI_UNSUPPORTED,
     PeErrorInconsistentHeaders},
    {"TerseUnsupportedMachine", [] { return Terse([](TerseImageSpec& s) { s.machine = 0x0200; }); }, EFI_UNSUPPORTED,
     PeErrorNone},
};

class BrokenImageTest : public ::testing::TestWithParam<BrokenImage> {};

// Compares the error code as well as the status, because many flaws share a status and an image
// refused for the wrong reason would otherwise pass.
TEST_P(BrokenImageTest, IsRefusedWithItsErrorCode) {
  const CheckResult r = CheckImage(GetParam().make());
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.context.ErrorCode, GetParam().errorCode);
}

// Must stay below kBrokenImages in this file: both are set up during static initialisation, in the
// order they are written. Each name becomes part of a test name, so it has to be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(PeImageContext, BrokenImageTest, ::testing::ValuesIn(kBrokenImages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeImageContext, AReadThatChangesTheSizeFailsAsUnsupported) {
  PeImage image = BuildPeImage({});
  PeImageContext context{};
  context.ReadHandle = image.bytes.data();
  // Reports success with one byte fewer and leaves the buffer unfilled. There is no error status
  // to pass on, so the check has to notice the changed size by itself and answer EFI_UNSUPPORTED.
  context.ReadImage = [](void*, UINTN, UINTN* ReadSize, void*) -> EFI_STATUS {
    *ReadSize -= 1;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(GetPeImageInfo(&context), EFI_UNSUPPORTED);
  EXPECT_EQ(context.ErrorCode, PeErrorReadFailed);
}

// ReadImageBounded over a 16-byte image.
struct BoundedRead {
  UINTN offset;
  UINTN size;
  EFI_STATUS status;
};

class BoundedReadTest : public ::testing::TestWithParam<BoundedRead> {};

TEST_P(BoundedReadTest, ServesOnlyReadsWithinTheImage) {
  UINT8 image[16];
  for (int i = 0; i < 16; ++i) image[i] = static_cast<UINT8>(0xA0 + i);
  gImageSecurity.VerifyState.ImageByteSize = sizeof image;
  // Twice the size of the image, so that out[size] exists even after a 16-byte read and an
  // overlong copy shows up there. The image bytes start at 0xA0 and cannot be mistaken for
  // untouched zeros.
  std::vector<UINT8> out(32, 0);
  UINTN size = GetParam().size;
  EXPECT_EQ(ReadImageBounded(image, GetParam().offset, &size, out.data()), GetParam().status);
  EXPECT_EQ(size, GetParam().size);  // never changed
  if (GetParam().status == EFI_SUCCESS) {
    EXPECT_EQ(std::memcmp(out.data(), image + GetParam().offset, size), 0);
    EXPECT_EQ(out[size], 0);
  } else {
    EXPECT_EQ(out, std::vector<UINT8>(32, 0));
  }
}

// The offset must lie inside the image even when nothing is read: offset 3 with size 0 passes,
// offset 16 with size 0 does not. In the last case 1 plus the largest UINTN wraps to 0, so a check
// of the sum alone would let it through.
INSTANTIATE_TEST_SUITE_P(ReadImageBounded, BoundedReadTest,
                         ::testing::Values(BoundedRead{0, 16, EFI_SUCCESS}, BoundedRead{15, 1, EFI_SUCCESS},
                                           BoundedRead{3, 0, EFI_SUCCESS}, BoundedRead{16, 0, EFI_INVALID_PARAMETER},
                                           BoundedRead{15, 2, EFI_INVALID_PARAMETER},
                                           BoundedRead{0xFFFFFFFF, 1, EFI_INVALID_PARAMETER},
                                           BoundedRead{1, ~UINTN{0}, EFI_INVALID_PARAMETER}),
                         [](const auto& info) {
                           return "Offset" + std::to_string(info.param.offset) + "Size" +
                                  std::to_string(info.param.size);
                         });

TEST(ReadImageBounded, RefusesNullArgumentsAndEndsPast4GiB) {
  UINT8 image[4] = {1, 2, 3, 4};
  UINT8 out[4] = {};
  UINTN size = 4;
  gImageSecurity.VerifyState.ImageByteSize = sizeof image;
  EXPECT_EQ(ReadImageBounded(nullptr, 0, &size, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadImageBounded(image, 0, nullptr, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadImageBounded(image, 0, &size, nullptr), EFI_INVALID_PARAMETER);
  // An image "larger" than 4 GiB still serves nothing that ends beyond it.
  gImageSecurity.VerifyState.ImageByteSize = 0x200000000ull;
  // 0xFFFFFFFE + 2 is 0x100000000, which no longer fits in 32 bits although it is below the
  // claimed image size. The array has four bytes, so the refusal must come before any byte is
  // touched.
  size = 2;
  EXPECT_EQ(ReadImageBounded(image, 0xFFFFFFFEull, &size, out), EFI_INVALID_PARAMETER);
  size = 1;
  EXPECT_EQ(ReadImageBounded(image, 0, &size, image), EFI_SUCCESS);  // source and destination alike
}

}  // namespace
}  // namespace image_security_test
