// `dxesim capsule build` as a user runs it: the bytes of the capsule it writes, the wrapper, the
// payload header's Version, the warnings, and what it refuses without writing anything.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/dxesim/run_dxesim.h"
#include "tests/sim/runtime/scratch_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using dxesim_test::Outcome;

// Runs the build command on small input files and compares the capsule it writes, byte for byte,
// with one put together by hand in this code, so the builder is not checked against itself. The
// fixture puts the inputs into a scratch directory; Full gives the arguments and ExpectedCapsule
// the matching bytes, so a change to one needs the same change in the other. WithHeader adds the
// outer header for plain and wrapped capsules alike. The remaining tests cover warnings, which
// leave the status at 0, and refusals, which must leave the directory as it was.
constexpr const char* kTypeA = "A0A0A0A0-0001-4001-8001-0000000000A1";
constexpr const char* kWrapper = "69585D92-B50A-4AD7-B265-2EB1AE066574";
// GUIDs in their byte order.
const Bytes kTypeABytes = {0xA0, 0xA0, 0xA0, 0xA0, 0x01, 0x00, 0x01, 0x40, 0x80, 0x01, 0, 0, 0, 0, 0, 0xA1};
const Bytes kFmpCapsuleBytes = {0xED, 0xD5, 0xCB, 0x6D, 0x2D, 0xE8, 0x44, 0x4C,
                                0xBD, 0xA1, 0x71, 0x94, 0x19, 0x9A, 0xD9, 0x2A};
// The first three fields are stored lowest byte first and the last eight bytes as written:
// 69585D92 becomes 92 5D 58 69, B50A becomes 0A B5, and B265 stays B2 65.
const Bytes kWrapperBytes = {0x92, 0x5D, 0x58, 0x69, 0x0A, 0xB5, 0xD7, 0x4A,
                             0xB2, 0x65, 0x2E, 0xB1, 0xAE, 0x06, 0x65, 0x74};

void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// Writes the lowest byte first whatever the host's own order: 28 in four bytes becomes 1C 00 00
// 00. The count must not exceed 8, the width of the value.
void AppendLe(Bytes& out, unsigned long long value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes ReadBytes(const std::filesystem::path& path) {
  const std::string text = sim::ReadText(path);
  return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::filesystem::path& path, const std::string& text) { sim::WriteText(path, text); }

// A capsule header of this kind in front of `body`.
Bytes WithHeader(const Bytes& guid, const Bytes& body) {
  // The header is 16 bytes of GUID and three 32-bit fields, 28 in all. The last field counts the
  // header as well as the body: a body of 73 bytes gives 101.
  Bytes out = guid;
  AppendLe(out, 28, 4);
  AppendLe(out, 0, 4);
  AppendLe(out, 28 + body.size(), 4);
  Append(out, body);
  return out;
}

// The layout the capsule driver reads, written out by hand: one driver "DRV" and one payload
// of type A, index 2, hardware instance 0x1122334455667788, image "IMG!", vendor code "VC".
Bytes ExpectedCapsule(unsigned version) {
  // The body adds up to 73 bytes: 24 up to the end of the offset list, 3 of driver, 40 of payload
  // header, 4 of image and 2 of vendor code.
  Bytes body;
  AppendLe(body, 1, 4);       // FMP capsule header Version
  AppendLe(body, 1, 2);       // EmbeddedDriverCount
  AppendLe(body, 1, 2);       // PayloadItemCount
  // Offsets count from the start of the FMP header, not of the file: 8 fixed bytes and two 8-byte
  // offsets make 24. Drivers come before payloads in the list.
  AppendLe(body, 24, 8);      // the driver, right behind the offset list
  AppendLe(body, 24 + 3, 8);  // the payload, behind the driver
  Append(body, Text("DRV"));
  AppendLe(body, version, 4);
  Append(body, kTypeABytes);
  AppendLe(body, 2, 1);  // UpdateImageIndex
  AppendLe(body, 0, 3);
  AppendLe(body, 4, 4);  // UpdateImageSize
  AppendLe(body, 2, 4);  // UpdateVendorCodeSize
  // Written for each Version, also those below 2 for which the driver ignores it; this is what
  // keeps the image at offset 40.
  AppendLe(body, 0x1122334455667788ull, 8);
  Append(body, Text("IMG!"));  // at offset 40 of the item, whatever the Version
  Append(body, Text("VC"));
  return WithHeader(kFmpCapsuleBytes, body);
}

class CapsuleBuild : public testing::Test {
 protected:
  // The directory must exist before the files are written. A file added here must also be added to
  // the name lists that later tests compare with the directory's content.
  CapsuleBuild() {
    std::filesystem::create_directories(dir.state);
    WriteBytes(Path("image"), "IMG!");
    WriteBytes(Path("vendor"), "VC");
    WriteBytes(Path("driver"), "DRV");
    WriteBytes(Path("driver2"), "SECOND");
  }
  std::string Path(const std::string& name) const { return (dir.state / name).string(); }
  Outcome Build(std::vector<std::string> args) {
    args.insert(args.begin(), {"capsule", "build"});
    return dxesim_test::RunDxesim(args);
  }
  // Uses each option of the command except --wrap, which a test appends when it needs it.
  std::vector<std::string> Full(const std::string& version) {
    return {"--type-id",
            kTypeA,
            "--image",
            Path("image"),
            "--index",
            "2",
            "--hardware-instance",
            "0x1122334455667788",
            "--payload-version",
            version,
            "--vendor-code",
            Path("vendor"),
            "--driver",
            Path("driver"),
            "-o",
            Path("out.cap")};
  }

  sim::ScratchDir dir;
};

TEST_F(CapsuleBuild, WritesTheFmpCapsuleLayoutWithTheImageAtOffset40) {
  Outcome o = Build(Full("2"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(ReadBytes(Path("out.cap")), ExpectedCapsule(2));
}

TEST_F(CapsuleBuild, KeepsTheImageAtOffset40WhateverThePayloadVersionAndWarnsOfTheStandardsLayout) {
  for (unsigned version : {0u, 1u, 3u, 7u}) {
    SCOPED_TRACE(version);
    Outcome o = Build(Full(std::to_string(version)));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ReadBytes(Path("out.cap")), ExpectedCapsule(version));
    // Version 0 brings only the hardware instance warning, Version 1 both warnings, and Versions 3
    // and 7 only the one about the layout. Version 2 brings neither, as the test before this one
    // shows.
    const bool shifted = version == 1 || version >= 3;
    EXPECT_EQ(o.err.find("the standard's layout of payload Version " + std::to_string(version) +
                         " puts it elsewhere") != std::string::npos,
              shifted)
        << o.err;
    // Below Version 2 the driver ignores the hardware instance that was asked for.
    EXPECT_EQ(o.err.find("matches every hardware instance") != std::string::npos, version < 2) << o.err;
  }
}

TEST_F(CapsuleBuild, DefaultsToVersion2IndexOneAndAnyHardwareInstance) {
  Outcome o = Build({"--type-id", kTypeA, "--image", Path("image"), "-o", Path("out.cap")});
  ASSERT_EQ(o.status, 0) << o.err;
  Bytes body;
  AppendLe(body, 1, 4);
  AppendLe(body, 0, 2);
  AppendLe(body, 1, 2);
  // Without a driver the list has one entry, so the payload starts at 8 + 8 = 16.
  AppendLe(body, 16, 8);
  AppendLe(body, 2, 4);
  Append(body, kTypeABytes);
  AppendLe(body, 1, 1);
  AppendLe(body, 0, 3);
  AppendLe(body, 4, 4);
  AppendLe(body, 0, 4);
  AppendLe(body, 0, 8);
  Append(body, Text("IMG!"));
  EXPECT_EQ(ReadBytes(Path("out.cap")), WithHeader(kFmpCapsuleBytes, body));
}

TEST_F(CapsuleBuild, WrapsTheFmpCapsuleOnceWhenAsked) {
  ASSERT_EQ(Build(Full("2")).status, 0);
  // Both builds write to the same path, so the plain capsule has to be read before the second
  // build replaces it.
  const Bytes plain = ReadBytes(Path("out.cap"));
  std::vector<std::string> args = Full("2");
  args.insert(args.end(), {"--wrap", kWrapper});
  Outcome o = Build(args);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // The wrapper's body is the whole plain capsule with its own header, so 101 bytes become 129.
  EXPECT_EQ(ReadBytes(Path("out.cap")), WithHeader(kWrapperBytes, plain));
}

TEST_F(CapsuleBuild, WarnsOfAWrapperTheDriverDoesNotOpenOrLeavesForTheFlashUpdateAgent) {
  const struct {
    const char* guid;
    const char* warning;
  } cases[] = {
      {"11111111-2222-3333-4444-555555555555", "is not a kind of wrapper the capsule driver opens"},
      {"76F996FD-5836-5461-A0F2-34304B62238D", "is left on the disk for the flash-update agent"},
  };
  for (const auto& c : cases) {
    Outcome o = Build({"--type-id", kTypeA, "--image", Path("image"), "--wrap", c.guid, "-o", Path("out.cap")});
    // A doubtful wrapper GUID is still accepted: the user is warned, but the status stays 0.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
  }
}

TEST_F(CapsuleBuild, EmbedsTheDriversInTheOrderGiven) {
  Outcome o = Build({"--type-id", kTypeA, "--image", Path("image"), "--driver", Path("driver2"), "--driver",
                     Path("driver"), "-o", Path("out.cap")});
  ASSERT_EQ(o.status, 0) << o.err;
  const Bytes capsule = ReadBytes(Path("out.cap"));
  // Guards the indexing below: 28 of capsule header, 8 of FMP header, 24 for three offsets (two
  // drivers, one payload) and the 9 bytes of both drivers.
  ASSERT_GE(capsule.size(), 28u + 8 + 24 + 9);
  // Offset 32 is behind the capsule header and the 4-byte FMP Version; it holds the low byte of
  // the 16-bit count.
  EXPECT_EQ(capsule[32], 2);  // EmbeddedDriverCount
  const size_t items = 28 + 8 + 24;
  EXPECT_EQ(Bytes(capsule.begin() + items, capsule.begin() + items + 9), Text("SECONDDRV"));
}

TEST_F(CapsuleBuild, ReplacesAnExistingOutputWholeAndLeavesNoTemporaryFile) {
  // The old content is far longer than the new capsule, so an output overwritten in place without
  // being cut would keep a tail of x and fail the comparison.
  WriteBytes(Path("out.cap"), std::string(4096, 'x'));
  ASSERT_EQ(Build(Full("2")).status, 0);
  EXPECT_EQ(ReadBytes(Path("out.cap")), ExpectedCapsule(2));
  // A temporary file left beside the output would show up as an extra name.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"driver", "driver2", "image", "out.cap", "vendor"}));
}

// Bad usage is 2, an input or output that fails is 1; neither leaves a file behind.
TEST_F(CapsuleBuild, RefusesBadOptionsAndUnreadableInputsWithoutWritingAnything) {
  const std::string image = Path("image"), out = Path("out.cap");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"no type", {"--image", image, "-o", out}, 2, "--type-id is required"},
      {"no image", {"--type-id", kTypeA, "-o", out}, 2, "--image is required"},
      {"no output", {"--type-id", kTypeA, "--image", image}, 2, "is required"},
      {"a GUID not in registry form",
       {"--type-id", "A0A0A0A0", "--image", image, "-o", out},
       2,
       "must be a GUID in registry form"},
      {"an index above 255",
       {"--type-id", kTypeA, "--image", image, "--index", "256", "-o", out},
       2,
       "must be a number from 0 to 255"},
      {"a version that is not a number",
       {"--type-id", kTypeA, "--image", image, "--payload-version", "2x", "-o", out},
       2,
       "must be a number"},
      {"a hardware instance beyond 64 bits",
       {"--type-id", kTypeA, "--image", image, "--hardware-instance", "0x10000000000000000", "-o", out},
       2,
       "must be a number"},
      {"an empty vendor code path",
       {"--type-id", kTypeA, "--image", image, "--vendor-code", "", "-o", out},
       2,
       "must not be empty"},
      {"a missing image",
       {"--type-id", kTypeA, "--image", Path("missing"), "-o", out},
       1,
       "image " + Path("missing") + ": cannot be opened"},
      {"a directory as driver",
       {"--type-id", kTypeA, "--image", image, "--driver", dir.state.string(), "-o", out},
       1,
       "not a regular file"},
      {"an output in a missing directory",
       {"--type-id", kTypeA, "--image", image, "-o", Path("no/out.cap")},
       1,
       "cannot create a file in"},
  };
  // The cases share one directory, so a file left by one case would fail the name check of that
  // case and of those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Build(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    // Catches what the check of the output path can't, such as a leftover temporary file or a
    // directory "no" made for the last case.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"driver", "driver2", "image", "vendor"}));
  }
}

}  // namespace
