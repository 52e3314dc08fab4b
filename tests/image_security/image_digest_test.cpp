// The Authenticode digest: which regions of the file go to HashRegions, in which order, and
// when the digest cannot be had; and the digest a signature names.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "image_security/image_security_state.h"
#include "image_security/verify/image_digest.h"
#include "tests/image_security/crypto_service_double.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/pe_image_builder.h"
#include "tests/image_security/secure_boot_inputs.h"

namespace image_security_test {
namespace {

using Regions = std::vector<std::pair<size_t, size_t>>;

class DigestTest : public ImageSecurityTest {
 protected:
  DigestTest() { gImageSecurity.CryptoService = crypto_.Interface(); }

  // The image in an exactly sized block, accepted as the image under verification.
  void Begin(const PeImage& Image) {
    image_ = Image;
    file_ = std::make_unique<UINT8[]>(Image.bytes.size());
    std::memcpy(file_.get(), Image.bytes.data(), Image.bytes.size());
    crypto_.image = file_.get();
    PeImageContext context;
    ASSERT_EQ(BeginImageVerification(file_.get(), Image.bytes.size(), &context), EFI_SUCCESS);
  }
  const ImageVerifyState& State() const { return gImageSecurity.VerifyState; }
  Bytes Digest() const { return Bytes(State().Digest, State().Digest + State().DigestSize); }
  // The file's bytes less the given [start, end) ranges, in order.
  Bytes FileWithout(const Regions& Cuts) const {
    Bytes out;
    size_t at = 0;
    for (auto [start, end] : Cuts) {
      out.insert(out.end(), image_.bytes.begin() + at, image_.bytes.begin() + start);
      at = end;
    }
    out.insert(out.end(), image_.bytes.begin() + at, image_.bytes.end());
    return out;
  }

  CryptoServiceDouble crypto_;
  PeImage image_;
  std::unique_ptr<UINT8[]> file_;
};

// Cases of the region list: the image, and the regions expected of it (offsets in the file).
struct RegionCase {
  const char* name;
  std::function<PeImage()> image;
  std::function<Regions(const PeImage&)> regions;
};

class DigestRegionsTest : public DigestTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(DigestRegionsTest, HashesTheFileLessChecksumCertificateEntryAndTable) {
  Begin(GetParam().image());
  ASSERT_TRUE(ComputeImageDigest(DigestSha256));
  ASSERT_EQ(crypto_.hashes.size(), 1u);
  EXPECT_TRUE(GuidEquals(crypto_.hashes[0].algorithm, EFI_HASH_ALGORITHM_SHA256_GUID));
  const Regions expected = GetParam().regions(image_);
  EXPECT_EQ(crypto_.hashes[0].regions, expected);
  // The digest is that of the regions' bytes taken in order.
  Bytes stream;
  for (auto [offset, size] : expected)
    stream.insert(stream.end(), image_.bytes.begin() + offset, image_.bytes.begin() + offset + size);
  EXPECT_EQ(Digest(), OpenSslDigest(EVP_sha256(), stream));
  EXPECT_EQ(State().DigestAlgorithm, DigestSha256);
  EXPECT_TRUE(GuidEquals(State().DigestCertType, EFI_CERT_SHA256_GUID));
  EXPECT_TRUE(Boot().ImageAllocations().empty());  // the section table's copy is given back
}

PeImage SignedPe(bool Pe32Plus, size_t Trailing) {
  PeImageSpec spec;
  spec.pe32Plus = Pe32Plus;
  PeImage image = BuildPeImage(spec);
  AppendTrailingData(image, Trailing);
  AttachCertificateTable(image, CertificateTable({{"signature"}}));
  return image;
}

const RegionCase kRegionCases[] = {
    {"Pe32PlusSigned", [] { return SignedPe(true, 0); },
     [](const PeImage& i) {
       return Regions{
           {0, i.pe + 88}, {i.pe + 92, 76}, {i.pe + 176, 0x200 - (i.pe + 176)}, {0x200, 0x200}, {0x400, 0x200}};
     }},
    {"Pe32Signed", [] { return SignedPe(false, 0); },
     [](const PeImage& i) {
       return Regions{
           {0, i.pe + 88}, {i.pe + 92, 60}, {i.pe + 160, 0x200 - (i.pe + 160)}, {0x200, 0x200}, {0x400, 0x200}};
     }},
    {"TrailingDataBeforeTheCertificateTable", [] { return SignedPe(true, 0x30); },
     [](const PeImage& i) {
       return Regions{{0, i.pe + 88}, {i.pe + 92, 76}, {i.pe + 176, 0x200 - (i.pe + 176)},
                      {0x200, 0x200}, {0x400, 0x200},  {0x600, 0x30}};
     }},
    {"UnsignedWithTrailingData",
     [] {
       PeImage image = BuildPeImage({});
       AppendTrailingData(image, 0x11);
       return image;
     },
     // The certificate-table entry is left out whenever the image has one, however empty.
     [](const PeImage& i) {
       return Regions{{0, i.pe + 88}, {i.pe + 92, 76}, {i.pe + 176, 0x200 - (i.pe + 176)},
                      {0x200, 0x200}, {0x400, 0x200},  {0x600, 0x11}};
     }},
    {"FourDataDirectories",
     [] {
       PeImageSpec spec;
       spec.numberOfRvaAndSizes = 4;
       return BuildPeImage(spec);
     },
     [](const PeImage& i) {
       return Regions{{0, i.pe + 88}, {i.pe + 92, 0x200 - (i.pe + 92)}, {0x200, 0x200}, {0x400, 0x200}};
     }},
    {"SectionsOutOfFileOrderWithEqualOffsetsAndAnEmptyOne",
     [] {
       PeImageSpec spec;
       spec.sections = {{0x1000, 0x200, 0x400, 0x200},   // third by its offset
                        {0x2000, 0x100, 0x200, 0x100},   // first: the same offset as the next, earlier in the table
                        {0x3000, 0x100, 0x0, 0x0},       // no file data
                        {0x4000, 0x200, 0x200, 0x200}};  // second
       spec.sizeOfImage = 0x5000;
       PeImage image = BuildPeImage(spec);
       AppendTrailingData(image, 0x100);  // the hashed total, 0x700, counts the shared bytes twice
       return image;
     },
     [](const PeImage& i) {
       return Regions{{0, i.pe + 88}, {i.pe + 92, 76}, {i.pe + 176, 0x200 - (i.pe + 176)},
                      {0x200, 0x100}, {0x200, 0x200},  {0x400, 0x200}};
     }},
};

INSTANTIATE_TEST_SUITE_P(Images, DigestRegionsTest, ::testing::ValuesIn(kRegionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DigestTest, SignedImageDigestIsTheFileLessItsUnsignedParts) {
  // An independent statement of the same digest for an image laid out in file order.
  Begin(SignedPe(true, 0x18));
  ASSERT_TRUE(ComputeImageDigest(DigestSha512));
  const size_t table = image_.Get<UINT32>(image_.Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY));
  const Bytes unsignedParts =
      FileWithout({{image_.pe + 88, image_.pe + 92}, {image_.pe + 168, image_.pe + 176}, {table, image_.bytes.size()}});
  EXPECT_EQ(Digest(), OpenSslDigest(EVP_sha512(), unsignedParts));
  EXPECT_EQ(State().DigestSize, 64u);
}

// An image of Count sections of 0x200 bytes each, signed, with trailing data.
PeImage ManySections(size_t Count) {
  PeImageSpec spec;
  spec.sizeOfHeaders = 0x600;  // room for 28 section headers
  spec.sizeOfImage = 0x1000 * 40;
  spec.sections.clear();
  for (size_t i = 0; i < Count; ++i) {
    spec.sections.push_back(
        {static_cast<UINT32>(0x1000 * (i + 1)), 0x200, static_cast<UINT32>(0x600 + 0x200 * i), 0x200});
  }
  PeImage image = BuildPeImage(spec);
  AppendTrailingData(image, 0x40);
  AttachCertificateTable(image, CertificateTable({{"signature"}}));
  return image;
}

TEST_F(DigestTest, TwentySevenRegionsFitAndTwentyEightDoNot) {
  Begin(ManySections(23));  // 3 header regions, 23 sections, the trailing data
  ASSERT_TRUE(ComputeImageDigest(DigestSha256));
  ASSERT_EQ(crypto_.hashes.size(), 1u);
  EXPECT_EQ(crypto_.hashes[0].regions.size(), 27u);

  crypto_.hashes.clear();
  Begin(ManySections(24));
  EXPECT_FALSE(ComputeImageDigest(DigestSha256));
  EXPECT_TRUE(crypto_.hashes.empty());
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

// The certificate table is taken to end the file; a file shorter than the hashed total plus
// the table fails (one exactly as long is the usual signed image, hashed with no trailing
// region above).
TEST_F(DigestTest, FileShorterThanTheHashedTotalPlusTheTableFails) {
  // The second section runs into the table: 0x680 hashed plus 0x100 of table, in 0x700 bytes.
  PeImageSpec spec;
  spec.sections = {{0x1000, 0x200, 0x200, 0x200}, {0x2000, 0x280, 0x400, 0x280}};
  PeImage image = BuildPeImage(spec);
  image.bytes.resize(0x600);
  AttachCertificateTable(image, Bytes(0x100, 0));
  Begin(image);
  EXPECT_FALSE(ComputeImageDigest(DigestSha256));
  EXPECT_TRUE(crypto_.hashes.empty());
}

TEST_F(DigestTest, AnIndexBeyondSha512LeavesTheDigestFieldsAsTheyWere) {
  Begin(SignedPe(true, 0));
  ASSERT_TRUE(ComputeImageDigest(DigestSha384));
  EXPECT_FALSE(ComputeImageDigest(DigestNone));
  EXPECT_EQ(State().DigestAlgorithm, DigestSha384);
  EXPECT_EQ(State().DigestSize, 48u);
  EXPECT_EQ(crypto_.hashes.size(), 1u);
}

// Changes to an accepted image that only the digest sees; each writes into the file, or arms
// the pool.
struct BrokenCase {
  const char* name;
  std::function<void(UINT8* File, const PeImage& Image, sim::Pool& Pool)> brk;
};

template <typename T>
void PokeAt(UINT8* File, size_t Offset, T Value) {
  std::memcpy(File + Offset, &Value, sizeof Value);
}

class DigestFailureTest : public DigestTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(DigestFailureTest, FailsWithoutHashingAndKeepsTheAlgorithm) {
  Begin(SignedPe(true, 0));
  GetParam().brk(file_.get(), image_, Boot().Pool());
  EXPECT_FALSE(ComputeImageDigest(DigestSha384));
  EXPECT_TRUE(crypto_.hashes.empty());
  EXPECT_EQ(State().DigestAlgorithm, DigestSha384);
  EXPECT_EQ(State().DigestSize, 48u);
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

const BrokenCase kBrokenCases[] = {
    {"UnknownMagic", [](UINT8* f, const PeImage& i, sim::Pool&) { PokeAt<UINT16>(f, i.optional, 0x107); }},
    {"SectionBeyondTheFile",
     [](UINT8* f, const PeImage& i, sim::Pool&) { PokeAt<UINT32>(f, i.Section(1) + 16, 0x10000); }},  // SizeOfRawData
    // PointerToRawData + SizeOfRawData is 0x100 in 32 bits.
    {"SectionEndWrapsIn32Bits",
     [](UINT8* f, const PeImage& i, sim::Pool&) { PokeAt<UINT32>(f, i.Section(1) + 20, 0xFFFFFF00); }},
    {"MoreSectionHeadersThanTheFileHolds",
     [](UINT8* f, const PeImage& i, sim::Pool&) { PokeAt<UINT16>(f, i.pe + 6, 0xFFFF); }},
    {"SectionTableBeyondTheFile",
     [](UINT8* f, const PeImage& i, sim::Pool&) { PokeAt<UINT16>(f, i.pe + 20, 0xFF00); }},  // SizeOfOptionalHeader
    {"HeadersEndAtTheCertificateEntry",  // an empty region behind the entry
     [](UINT8* f, const PeImage& i, sim::Pool&) {
       PokeAt<UINT32>(f, i.optional + 60, static_cast<UINT32>(i.pe + 176));
     }},
    {"SectionTableCannotBeCopied", [](UINT8*, const PeImage&, sim::Pool& pool) { pool.FailNth(1); }},
};

INSTANTIATE_TEST_SUITE_P(Images, DigestFailureTest, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DigestTest, FailedHashIsNoDigest) {
  Begin(SignedPe(true, 0));
  crypto_.hashFailure = EFI_DEVICE_ERROR;
  EXPECT_FALSE(ComputeImageDigest(DigestSha256));
  EXPECT_EQ(crypto_.hashes.size(), 1u);
}

TEST_F(DigestTest, SignatureNamesTheAlgorithm) {
  Begin(SignedPe(true, 0));
  crypto_.algorithm["sha1 signature"] = DigestSha1;
  ASSERT_EQ(DigestBySignature("sha1 signature", 14), EFI_SUCCESS);
  ASSERT_EQ(crypto_.calls.size(), 1u);
  const Pkcs7Call& call = crypto_.calls[0];
  EXPECT_EQ(call.code, Pkcs7QueryDigestAlgorithm);
  EXPECT_EQ(call.queryClass, Pkcs7QueryClassDigestAlgorithm);
  EXPECT_EQ(call.signedData, "sha1 signature");
  EXPECT_FALSE(call.entryGiven);
  EXPECT_NE(call.bufferIn, nullptr);  // the caller's byte
  EXPECT_EQ(call.sizeIn, 0u);
  EXPECT_EQ(State().DigestSize, 20u);
  EXPECT_TRUE(GuidEquals(State().DigestCertType, EFI_CERT_SHA1_GUID));
  ASSERT_EQ(crypto_.hashes.size(), 1u);
  EXPECT_TRUE(GuidEquals(crypto_.hashes[0].algorithm, EFI_HASH_ALGORITHM_SHA1_GUID));
}

TEST_F(DigestTest, SignatureDigestFailures) {
  Begin(SignedPe(true, 0));
  crypto_.algorithm["unknown"] = 4;
  EXPECT_EQ(DigestBySignature("unknown", 7), EFI_UNSUPPORTED);
  crypto_.override = [](const Pkcs7Call& call) -> std::optional<EFI_STATUS> {
    return call.signedData == "unparsable" ? std::optional<EFI_STATUS>(EFI_NOT_FOUND) : std::nullopt;
  };
  EXPECT_EQ(DigestBySignature("unparsable", 10), EFI_NOT_FOUND);
  EXPECT_TRUE(crypto_.hashes.empty());

  PokeAt<UINT32>(file_.get(), image_.Section(1) + 16, 0x10000);  // the sections overrun the file
  EXPECT_EQ(DigestBySignature("sha256", 6), EFI_SECURITY_VIOLATION);
}

}  // namespace
}  // namespace image_security_test
