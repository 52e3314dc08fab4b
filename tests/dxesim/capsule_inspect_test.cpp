// `dxesim capsule inspect` as a user runs it: what it decodes of a capsule file, the verdict of
// the driver's own checks with the rule a refused capsule breaks, the Version warnings, and the
// files it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capsule_update/capsule_validation.h"
#include "sim/capsule/capsule_builder.h"
#include "tests/dxesim/run_dxesim.h"
#include "tests/sim/runtime/scratch_dir.h"

namespace {

using Bytes = std::vector<UINT8>;
using Json = nlohmann::json;
using dxesim_test::Outcome;

// Writes capsule bytes to a scratch file, runs the inspect command on it and checks the JSON, the
// text report and the exit status. Sound capsules come from the simulator's builder; broken ones
// are the same bytes with a field patched or the length changed, at the offsets given below. The
// expected error texts come from the driver's own CapsuleRuleText, so the test follows their
// wording. Status 0 means the capsule is taken, 1 that it is refused, and 2 that the file could
// not be read or the arguments were wrong.
constexpr EFI_GUID kTypeA = {0xA0A0A0A0, 0x0001, 0x4001, {0x80, 0x01, 0, 0, 0, 0, 0, 0xA1}};
constexpr const char* kTypeAText = "A0A0A0A0-0001-4001-8001-0000000000A1";
constexpr EFI_GUID kWrapper = {0x69585D92, 0xB50A, 0x4AD7, {0xB2, 0x65, 0x2E, 0xB1, 0xAE, 0x06, 0x65, 0x74}};
constexpr EFI_GUID kOtherKind = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Byte offsets in a capsule of one payload and no driver, without a wrapper.
constexpr size_t kHeaderSizeField = 16;
// Behind the 16-byte GUID, HeaderSize and the flags, 4 bytes each.
constexpr size_t kImageSizeField = 24;
constexpr size_t kBody = 28;
// The FMP header starts with a 4-byte Version and a 2-byte driver count, so the payload count is
// at 28 + 6 = 34.
constexpr size_t kPayloadCountField = kBody + 6;
// The offset list follows the 8 fixed bytes. With a single item it ends at kBody + 16, where the
// payload header starts.
constexpr size_t kFirstOffsetField = kBody + 8;

// Overwrites bytes in place and doesn't grow the vector, so the field must lie within it. The type
// argument sets how many bytes are written, and memcpy allows offsets that are not aligned for it.
template <typename T>
void Put(Bytes& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The item takes 59 bytes: a 40-byte header, 16 of image and 3 of vendor code. With 28 + 16 bytes
// in front of it, a capsule of one such payload is 103 bytes long.
sim::CapsulePayloadSpec Payload(UINT32 version = 2, UINT64 hardwareInstance = 0) {
  sim::CapsulePayloadSpec payload;
  payload.typeId = kTypeA;
  payload.imageIndex = 3;
  payload.version = version;
  payload.hardwareInstance = hardwareInstance;
  payload.image = Bytes(16, 0x5A);
  payload.vendorCode = {1, 2, 3};
  return payload;
}

Bytes OnePayload(UINT32 version = 2, UINT64 hardwareInstance = 0) {
  sim::FmpCapsuleBuildSpec spec;
  spec.payloads = {Payload(version, hardwareInstance)};
  return sim::BuildFmpCapsule(spec);
}

class CapsuleInspect : public testing::Test {
 protected:
  CapsuleInspect() { std::filesystem::create_directories(dir.state); }
  // Under the default name each call replaces the file of the call before, so a test inspects one
  // capsule at a time.
  std::string Write(const Bytes& bytes, const std::string& name = "capsule.bin") {
    const std::string path = (dir.state / name).string();
    sim::WriteText(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  Outcome Inspect(const Bytes& bytes, bool json = true) {
    const std::string path = Write(bytes);
    return json ? dxesim_test::RunDxesim({"capsule", "inspect", "--json", path})
                : dxesim_test::RunDxesim({"capsule", "inspect", path});
  }
  // Refused capsules print their JSON on standard output too, so it is parsed whatever the status.
  // Output that is not JSON makes the parse throw, which fails the test.
  Json InspectJson(const Bytes& bytes, int status) {
    Outcome o = Inspect(bytes);
    EXPECT_EQ(o.status, status) << o.out << o.err;
    return Json::parse(o.out);
  }

  sim::ScratchDir dir;
};

TEST_F(CapsuleInspect, DecodesAnFmpCapsuleTheDriverTakes) {
  sim::FmpCapsuleBuildSpec spec;
  spec.drivers = {Bytes(100, 0xDD), Bytes(7, 0xEE)};
  spec.payloads = {Payload(2, 0x42), Payload(2, 0)};
  // One payload has a vendor code and a hardware instance, the other neither. In Version 2 an
  // instance of 0 is still reported as the number 0, not as null.
  spec.payloads[1].vendorCode.clear();
  const Bytes capsule = sim::BuildFmpCapsule(spec);
  const Json j = InspectJson(capsule, 0);
  // The whole document is compared, so a key added to the output or dropped from it fails here as
  // well. The instance 0x42 appears as 66.
  EXPECT_EQ(j, Json::parse(R"({
    "guid": "6DCBD5ED-E82D-4C44-BDA1-7194199AD92A", "header_size": 28, "flags": 0,
    "image_size": )" + std::to_string(capsule.size()) +
                           R"(, "wrapped": false, "fmp": true, "valid": true,
    "error": null, "drivers": [{"size": 100}, {"size": 7}],
    "payloads": [
      {"version": 2, "type_id": "A0A0A0A0-0001-4001-8001-0000000000A1", "index": 3, "image_size": 16,
       "vendor_code_size": 3, "hardware_instance": 66},
      {"version": 2, "type_id": "A0A0A0A0-0001-4001-8001-0000000000A1", "index": 3, "image_size": 16,
       "vendor_code_size": 0, "hardware_instance": 0}]})"));

  Outcome text = Inspect(capsule, false);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  // The printed offset counts from the FMP header: 8 fixed bytes, four 8-byte offsets and the 100
  // bytes of driver 0 make 140, or 0x8C.
  const std::string lines[] = {"  EmbeddedDriverCount  2\n", "driver 1: 7 bytes at offset 0x8C\n",
                               "  UpdateImageTypeId       " + std::string(kTypeAText) + "\n",
                               "  UpdateHardwareInstance  0x42\n", "valid: the capsule driver takes this capsule\n"};
  for (const std::string& line : lines) EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
}

TEST_F(CapsuleInspect, DecodesTheFmpCapsuleInsideOneWrapper) {
  sim::FmpCapsuleBuildSpec spec;
  spec.payloads = {Payload()};
  spec.wrapper = kWrapper;
  const Json j = InspectJson(sim::BuildFmpCapsule(spec), 0);
  EXPECT_EQ(j["guid"], "69585D92-B50A-4AD7-B265-2EB1AE066574");
  EXPECT_EQ(j["wrapped"], true);
  EXPECT_EQ(j["fmp"], true);
  EXPECT_EQ(j["valid"], true);
  ASSERT_EQ(j["payloads"].size(), 1u);
  EXPECT_EQ(j["payloads"][0]["type_id"], kTypeAText);

  // A wrapper around a wrapper is opened once: what is inside is no FMP capsule.
  const Bytes inner = sim::BuildFmpCapsule(spec);
  // The second wrapper is made by hand: a zeroed 28-byte header, then the wrapped capsule, then
  // GUID and sizes filled in. Its image size is set last because it counts the inner capsule too:
  // 28 + 131 = 159.
  Bytes outer(28, 0);
  std::memcpy(outer.data(), &kWrapper, sizeof kWrapper);
  outer.insert(outer.end(), inner.begin(), inner.end());
  Put<UINT32>(outer, kHeaderSizeField, 28);
  Put<UINT32>(outer, kImageSizeField, static_cast<UINT32>(outer.size()));
  const Json k = InspectJson(outer, 0);
  EXPECT_EQ(k["wrapped"], true);
  // The capsule directly inside has the wrapper's GUID, so it counts as another kind. The status
  // is still 0 and no payload is listed.
  EXPECT_EQ(k["fmp"], false);
  EXPECT_EQ(k["payloads"].size(), 0u);
}

TEST_F(CapsuleInspect, CallsACapsuleOfAnotherKindValidButNoFmpCapsule) {
  // The 12 bytes behind the header are zero, which as an FMP header would mean no items and a
  // refusal. That the capsule is valid shows that the FMP rules are not applied to other kinds.
  Bytes capsule(40, 0);
  std::memcpy(capsule.data(), &kOtherKind, sizeof kOtherKind);
  Put<UINT32>(capsule, kHeaderSizeField, 28);
  Put<UINT32>(capsule, kImageSizeField, 40);
  const Json j = InspectJson(capsule, 0);
  EXPECT_EQ(j["fmp"], false);
  EXPECT_EQ(j["valid"], true);
  EXPECT_EQ(j["error"], nullptr);
  Outcome text = Inspect(capsule, false);
  EXPECT_NE(text.out.find("valid: not an FMP capsule"), std::string::npos) << text.out;
}

// Items are taken at the FMP header plus their offset, also with a gap behind the offset list.
TEST_F(CapsuleInspect, TakesItemsAtTheirOffsetsAcrossAGapBehindTheOffsetList) {
  Bytes capsule = OnePayload();
  const UINT64 first = 16;
  // The filler goes in at file offset 44, where the payload was, and moves it to 52. An item
  // assumed to sit right behind the list would be decoded from the 0xFF bytes.
  capsule.insert(capsule.begin() + kBody + first, 8, 0xFF);  // the gap
  Put<UINT64>(capsule, kFirstOffsetField, first + 8);
  // The offset goes from 16 to 24 and the image size from 103 to 111; without the second change
  // the capsule would be refused because its size differs from the file's.
  Put<UINT32>(capsule, kImageSizeField, static_cast<UINT32>(capsule.size()));
  const Json j = InspectJson(capsule, 0);
  ASSERT_EQ(j["payloads"].size(), 1u);
  EXPECT_EQ(j["payloads"][0]["type_id"], kTypeAText);
  EXPECT_EQ(j["payloads"][0]["image_size"], 16);
}

// One capsule that breaks one rule. The maker is a plain function pointer, so the lambdas in the
// table can't capture anything, and each call builds the bytes afresh.
struct Broken {
  const char* what;
  CapsuleRule rule;
  Bytes (*make)();
};

// Takes the capsule by value, so the caller's copy stays as it was. It writes 32 bits; on a 64-bit
// offset this replaces the low half, which is enough because the high half of such small offsets
// is zero.
Bytes Patched(size_t offset, UINT32 value, Bytes capsule = OnePayload()) {
  Put<UINT32>(capsule, offset, value);
  return capsule;
}

// The count is 16 bits wide; a 32-bit write would spill into the first offset. With no driver, a
// count of 0 leaves no items, and 1000 would need a list of 8000 bytes in a body of 75.
Bytes WithPayloadCount(UINT16 count) {
  Bytes capsule = OnePayload();
  Put<UINT16>(capsule, kPayloadCountField, count);
  return capsule;
}

// Every rule of the driver's checks, each broken alone.
const Broken kBroken[] = {
    {"shorter than a header", CapsuleRuleShorterThanHeader, [] { return Bytes(27, 0); }},
    {"a file longer than its capsule", CapsuleRuleImageSizeNotFileSize,
     [] {
       Bytes capsule = OnePayload();
       // The file grows to 104 bytes while the size field still says 103.
       capsule.push_back(0);
       return capsule;
     }},
    {"a file shorter than its capsule", CapsuleRuleImageSizeNotFileSize,
     [] {
       Bytes capsule = OnePayload();
       capsule.pop_back();
       return capsule;
     }},
    {"HeaderSize below a header", CapsuleRuleHeaderSizeTooSmall, [] { return Patched(kHeaderSizeField, 27); }},
    {"HeaderSize beyond the image", CapsuleRuleHeaderSizeBeyondImage,
     [] { return Patched(kHeaderSizeField, static_cast<UINT32>(OnePayload().size() + 1)); }},
    {"an inner capsule beyond its wrapper", CapsuleRuleInnerBeyondWrapper,
     [] {
       sim::FmpCapsuleBuildSpec spec;
       spec.payloads = {Payload()};
       spec.wrapper = kWrapper;
       Bytes capsule = sim::BuildFmpCapsule(spec);
       // The inner image size lies at 28 + 24 = 52. It is set to 104 although 103 bytes follow the
       // wrapper's header; the wrapper's own size stays right, so only the inner one is wrong.
       return Patched(28 + kImageSizeField, static_cast<UINT32>(capsule.size() - 28 + 1), capsule);
     }},
    {"a body too small for the FMP header", CapsuleRuleBodyTooSmall,
     [] {
       Bytes capsule = OnePayload();
       // Seven bytes are one short of the fixed part of the FMP header. The image size is patched
       // to match the cut, or the file size rule would be broken first.
       capsule.resize(kBody + 7);
       return Patched(kImageSizeField, kBody + 7, capsule);
     }},
    {"no items", CapsuleRuleNoItems, [] { return WithPayloadCount(0); }},
    {"an offset list beyond the body", CapsuleRuleOffsetListBeyondBody, [] { return WithPayloadCount(1000); }},
    {"the last item at the body's end", CapsuleRuleLastItemBeyondBody,
     [] { return Patched(kFirstOffsetField, static_cast<UINT32>(OnePayload().size() - kBody)); }},
    {"offsets that do not rise", CapsuleRuleOffsetsNotRising,
     [] {
       sim::FmpCapsuleBuildSpec spec;
       spec.payloads = {Payload(), Payload()};
       Bytes capsule = sim::BuildFmpCapsule(spec);
       UINT64 first;
       std::memcpy(&first, capsule.data() + kFirstOffsetField, 8);
       // Two payloads start at 24 and 24 + 59 = 83. The second offset is set to 24 as well, so
       // equal offsets already count as not rising.
       return Patched(kFirstOffsetField + 8, static_cast<UINT32>(first), capsule);
     }},
    {"an item inside the offset list", CapsuleRuleItemInsideOffsetList, [] { return Patched(kFirstOffsetField, 8); }},
    {"a payload shorter than its header", CapsuleRulePayloadShorterThanHeader,
     [] {
       Bytes capsule = OnePayload();
       // Leaves 39 bytes for a payload header of 40, again with the image size adjusted to the
       // shorter file.
       capsule.resize(kBody + 16 + 39);
       return Patched(kImageSizeField, kBody + 16 + 39, capsule);
     }},
    {"a payload's image and vendor code past its item", CapsuleRulePayloadBeyondItem,
     [] { return Patched(kBody + 16 + 28, 4); }},  // UpdateVendorCodeSize one above what follows
};

TEST_F(CapsuleInspect, NamesTheRuleARefusedCapsuleBreaks) {
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.what);
    const Json j = InspectJson(b.make(), 1);
    EXPECT_EQ(j["valid"], false);
    // The text has to be that of the rule the case names, so a capsule refused for another reason
    // fails here.
    EXPECT_EQ(j["error"], CapsuleRuleText(b.rule));
    Outcome text = Inspect(b.make(), false);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find(std::string("rejected: ") + CapsuleRuleText(b.rule) + "\n"), std::string::npos) << text.out;
  }
}

TEST_F(CapsuleInspect, ShowsWhatCanBeReadOfARefusedCapsule) {
  // The header of a file too short for its capsule, and nothing read beyond the file.
  Bytes truncated = OnePayload();
  // Forty bytes hold the capsule header, the 8 fixed bytes of the FMP header and half of the first
  // offset, so no item can be located.
  truncated.resize(40);
  const Json t = InspectJson(truncated, 1);
  EXPECT_EQ(t["guid"], "6DCBD5ED-E82D-4C44-BDA1-7194199AD92A");
  // The size reported is the header's own field, 103, not the 40 bytes the file has.
  EXPECT_EQ(t["image_size"], OnePayload().size());
  EXPECT_EQ(t["fmp"], true);
  EXPECT_EQ(t["payloads"].size(), 0u);

  // Nothing at all of a file shorter than a header.
  const Json s = InspectJson(Bytes(5, 0), 1);
  EXPECT_EQ(s["guid"], nullptr);
  EXPECT_EQ(s["header_size"], nullptr);

  // The payload headers of a capsule refused for a payload's sizes: its offsets are sound.
  const Json p = InspectJson(Patched(kBody + 16 + 28, 4), 1);
  // The patched field is 28 bytes into the payload header. The 16 + 4 bytes announced exceed the
  // 19 that follow, yet the header itself lies within the file and is decoded.
  ASSERT_EQ(p["payloads"].size(), 1u);
  EXPECT_EQ(p["payloads"][0]["vendor_code_size"], 4);
}

TEST_F(CapsuleInspect, WarnsThatTheImageMayBeShiftedForPayloadVersionsOtherThanTwo) {
  for (UINT32 version : {0u, 1u, 2u, 3u, 9u}) {
    SCOPED_TRACE(version);
    Outcome o = Inspect(OnePayload(version, 5));
    EXPECT_EQ(o.status, 0);
    // Both phrases are required, so a warning that names another payload or Version doesn't count.
    const bool warned = o.err.find("payload 0: image header Version " + std::to_string(version)) != std::string::npos &&
                        o.err.find("may be shifted") != std::string::npos;
    EXPECT_EQ(warned, version == 1 || version >= 3) << o.err;
    // Below Version 2 there is no hardware instance: the payload matches any.
    const Json j = Json::parse(o.out);
    EXPECT_EQ(j["payloads"][0]["version"], version);
    EXPECT_EQ(j["payloads"][0]["hardware_instance"], version >= 2 ? Json(5) : Json(nullptr));
  }
}

TEST_F(CapsuleInspect, RefusesFilesItCannotReadWithStatus2) {
  const std::string fifo = (dir.state / "fifo").string();
  // Nothing opens the FIFO for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"capsule", "inspect", (dir.state / "missing").string()}, "cannot be opened"},
      {{"capsule", "inspect", dir.state.string()}, "not a regular file"},
      {{"capsule", "inspect", "--json", fifo}, "not a regular file"},
      {{"capsule", "inspect"}, "FILE is required"},
      {{"capsule", "inspect", "a", "b"}, "following argument was not expected"},
  };
  for (const auto& c : cases) {
    Outcome o = dxesim_test::RunDxesim(c.args);
    // Unreadable files and bad arguments share status 2, which keeps them apart from a capsule
    // that was read and refused with 1.
    EXPECT_EQ(o.status, 2) << o.err;
    // Nothing goes to standard output, not even an empty JSON document when --json is given.
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

// What build writes, inspect accepts and decodes as it was asked for.
TEST_F(CapsuleInspect, AcceptsWhatBuildWrites) {
  const std::string image = Write(Bytes(33, 7), "image");
  const std::string out = (dir.state / "built.cap").string();
  Outcome built =
      dxesim_test::RunDxesim({"capsule", "build", "--type-id", kTypeAText, "--image", image, "--index", "9",
                              "--hardware-instance", "3", "--wrap", "69585D92-B50A-4AD7-B265-2EB1AE066574", "-o", out});
  // Without a built file the checks below would only report a missing input, so the test stops
  // here with the build's own message.
  ASSERT_EQ(built.status, 0) << built.err;
  Outcome o = dxesim_test::RunDxesim({"capsule", "inspect", "--json", out});
  EXPECT_EQ(o.status, 0) << o.out;
  const Json j = Json::parse(o.out);
  EXPECT_EQ(j["wrapped"], true);
  EXPECT_EQ(j["payloads"][0]["index"], 9);
  EXPECT_EQ(j["payloads"][0]["image_size"], 33);
  // The build was given no payload Version, and its default of 2 is what makes the instance appear
  // as 3 and not as null.
  EXPECT_EQ(j["payloads"][0]["hardware_instance"], 3);
}

}  // namespace
