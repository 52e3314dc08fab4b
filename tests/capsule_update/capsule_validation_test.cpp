// The layouts the driver accepts: every rule of the capsule format, the item boundaries, and the
// checks of the bytes that hold a capsule.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "capsule_update/capsule_validation.h"
#include "tests/capsule_update/capsule_builder.h"

namespace capsule_test {
namespace {

// Unwraps and, for an FMP capsule, validates: the rule the capsule breaks.
CapsuleRule Check(const Bytes& bytes) {
  // The wrapper comes off first because the item rules apply to the capsule inside it. A result of
  // CapsuleRuleNone has two sources: a valid FMP layout, or an inner capsule that is not FMP and
  // whose items were therefore not looked at.
  const auto* capsule = reinterpret_cast<const EFI_CAPSULE_HEADER*>(bytes.data());
  const EFI_CAPSULE_HEADER* inner = nullptr;
  if (CapsuleRule rule = UnwrapCapsule(capsule, &inner); rule != CapsuleRuleNone) return rule;
  if (!IsFmpCapsule(inner)) return CapsuleRuleNone;
  FmpCapsuleLayout layout;
  return ValidateFmpCapsule(inner, &layout);
}

// With no embedded driver, the payload is item 0 and the offset list holds one entry, so the cases
// below patch ItemOffsetField(0) to move it.
Bytes OnePayload() { return FmpCapsule({PayloadSpec{}}); }

// The capsule is built when the test calls make, so a case patches its own fresh copy and cannot
// disturb another case.
struct RuleCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<Bytes()> make;
  CapsuleRule rule;
};

const RuleCase kRuleCases[] = {
    {"WellFormed", OnePayload, CapsuleRuleNone},
    {"WrappedOnce", [] { return Capsule(kWrapperGuid1, OnePayload()); }, CapsuleRuleNone},
    {"DriverWithoutPayload",
     [] {
       FmpCapsuleSpec spec;
       spec.drivers = {Bytes(16, 0xD1)};
       return FmpCapsule(spec);
     },
     CapsuleRuleNone},
    {"HeaderSizeBelowHeader",
     [] {
       Bytes b = OnePayload();
       // HeaderSize is the 32-bit field at byte 16; 27 is one less than the 28-byte header.
       PutU32(b, 16, 27);
       return b;
     },
     CapsuleRuleHeaderSizeTooSmall},
    {"HeaderSizeAboveImageSize",
     [] {
       Bytes b = OnePayload();
       // CapsuleImageSize is the 32-bit field at byte 24, so the header claims to end one byte
       // after the whole image.
       PutU32(b, 16, GetU32(b, 24) + 1);
       return b;
     },
     CapsuleRuleHeaderSizeBeyondImage},
    {"WrapperTooSmallForInnerHeader", [] { return Capsule(kWrapperGuid5, Bytes(27, 0)); },
     CapsuleRuleInnerBeyondWrapper},
    {"InnerImageSizeBeyondWrapper",
     [] {
       Bytes inner = OnePayload();
       // The wrapper's body is exactly as long as the inner capsule, so one more byte in the inner
       // size already crosses the wrapper's end.
       PutU32(inner, 24, GetU32(inner, 24) + 1);
       return Capsule(kWrapperGuid1, inner);
     },
     CapsuleRuleInnerBeyondWrapper},
    {"InnerHeaderSizeBelowHeader",
     [] {
       Bytes inner = OnePayload();
       // The wrapper itself is intact here; the header size rule has to be applied to the inner
       // capsule too.
       PutU32(inner, 16, 8);
       return Capsule(kWrapperGuid1, inner);
     },
     CapsuleRuleHeaderSizeTooSmall},
    {"BodyTooSmallForFmpHeader", [] { return Capsule(kFmpCapsuleGuid, Bytes(7, 0)); }, CapsuleRuleBodyTooSmall},
    {"NoItems", [] { return Capsule(kFmpCapsuleGuid, Bytes(8, 0)); }, CapsuleRuleNoItems},
    {"OffsetListBeyondBody",
     [] {
       Bytes b = OnePayload();
       // The payload count is the 16-bit field at body byte 6. With 1000 items the list would end
       // at 8 + 1000 * 8 = 8008, far past this body.
       PutU16(b, kBody + 6, 1000);
       return b;
     },
     CapsuleRuleOffsetListBeyondBody},
    {"LastOffsetAtBodyEnd",
     [] {
       Bytes b = OnePayload();
       // An offset equal to the body size is the first one out of range: the item would start
       // where the body ends and have no bytes.
       PutU64(b, ItemOffsetField(0), b.size() - kBody);
       return b;
     },
     CapsuleRuleLastItemBeyondBody},
    {"OffsetsEqual",
     [] {
       Bytes b = FmpCapsule({PayloadSpec{}, PayloadSpec{}});
       // Item sizes are differences of neighbouring offsets, so equal offsets would give the first
       // item a size of 0.
       PutU64(b, ItemOffsetField(1), GetU64(b, ItemOffsetField(0)));
       return b;
     },
     CapsuleRuleOffsetsNotRising},
    {"OffsetsFalling",
     [] {
       Bytes b = FmpCapsule({PayloadSpec{}, PayloadSpec{}});
       // Here the difference is -1, which in unsigned arithmetic would become a huge size.
       PutU64(b, ItemOffsetField(0), GetU64(b, ItemOffsetField(1)) + 1);
       return b;
     },
     CapsuleRuleOffsetsNotRising},
    {"FirstItemInsideOffsetList",
     [] {
       Bytes b = OnePayload();
       // With one item the list fills body bytes 8 to 15, so 16 is the lowest valid offset and 8
       // points at the list itself.
       PutU64(b, ItemOffsetField(0), 8);
       return b;
     },
     CapsuleRuleItemInsideOffsetList},
    {"PayloadShorterThanItsHeader",
     [] {
       FmpCapsuleSpec spec;
       // The driver is item 0 and the payload item 1. Moving the payload's start later keeps the
       // offsets rising, so its length, one below the 40-byte payload header, is the rule that
       // breaks.
       spec.drivers = {Bytes(16, 0xD1)};
       spec.payloads = {PayloadSpec{}};
       Bytes b = FmpCapsule(spec);
       // The payload starts 39 bytes before the body's end.
       PutU64(b, ItemOffsetField(1), b.size() - kBody - 39);
       return b;
     },
     CapsuleRulePayloadShorterThanHeader},
    {"ImageRunsPastItem",
     [] {
       Bytes b = OnePayload();
       const size_t item = kBody + GetU64(b, ItemOffsetField(0));
       // The image size is at byte 24 of the payload header. The item ends with its image, so one
       // extra byte is too many.
       PutU32(b, item + 24, GetU32(b, item + 24) + 1);
       return b;
     },
     CapsuleRulePayloadBeyondItem},
    {"VendorCodeRunsPastItem",
     [] {
       PayloadSpec payload;
       payload.vendorCode = {1, 2, 3};
       Bytes b = FmpCapsule({payload});
       const size_t item = kBody + GetU64(b, ItemOffsetField(0));
       // The vendor code size is at byte 28. In 32 bits, 40 + image size + 0xFFFFFFFF wraps to 39
       // + image size, which would seem to fit the item; the sum has to be made in a wider type.
       PutU32(b, item + 28, 0xFFFFFFFF);
       return b;
     },
     CapsuleRulePayloadBeyondItem},
    {"PayloadOfExactlyItsHeader",
     [] {
       PayloadSpec payload;
       // An empty image leaves a 40-byte item, the shortest that is accepted.
       payload.image.clear();
       return FmpCapsule({payload});
     },
     CapsuleRuleNone},
};

class CapsuleRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CapsuleRules, NameTheRuleACapsuleBreaks) {
  const Bytes bytes = GetParam().make();
  EXPECT_EQ(Check(bytes), GetParam().rule) << CapsuleRuleText(Check(bytes));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CapsuleRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CapsuleRules, EachRuleHasAText) {
  // CapsuleRuleCount is one past the last rule, so a rule added to the enum without a text fails
  // here.
  for (UINTN rule = 0; rule < CapsuleRuleCount; ++rule)
    EXPECT_NE(CapsuleRuleText(static_cast<CapsuleRule>(rule)), nullptr) << rule;
  EXPECT_EQ(CapsuleRuleText(static_cast<CapsuleRule>(CapsuleRuleCount)), nullptr);
}

TEST(CapsuleWrappers, OneLevelIsRemovedAndTheInnerCapsuleIsChecked) {
  const Bytes inner = OnePayload();
  const Bytes wrapped = Capsule(kWrapperGuid1, inner);
  const Bytes twice = Capsule(kWrapperGuid5, wrapped);
  const EFI_CAPSULE_HEADER* result = nullptr;

  ASSERT_EQ(UnwrapCapsule(reinterpret_cast<const EFI_CAPSULE_HEADER*>(wrapped.data()), &result), CapsuleRuleNone);
  // The result points into the caller's buffer, right behind the wrapper's 28-byte header, so that
  // buffer must outlive it.
  EXPECT_EQ(reinterpret_cast<const UINT8*>(result), wrapped.data() + 28);
  EXPECT_TRUE(IsFmpCapsule(result));

  ASSERT_EQ(UnwrapCapsule(reinterpret_cast<const EFI_CAPSULE_HEADER*>(twice.data()), &result), CapsuleRuleNone);
  EXPECT_EQ(reinterpret_cast<const UINT8*>(result), twice.data() + 28);
  EXPECT_TRUE(IsWrapperCapsule(result)) << "a wrapper around a wrapper is opened once only";
}

TEST(CapsuleItems, SizesFollowTheOffsetsAndTheLastEndsWithTheBody) {
  FmpCapsuleSpec spec;
  spec.drivers = {Bytes(24, 0xD1)};
  spec.payloads = {PayloadSpec{}, PayloadSpec{}};
  // A 9-byte image gives the last item a size of its own, 40 + 9 = 49.
  spec.payloads[1].image = Bytes(9, 0x99);
  const Bytes bytes = FmpCapsule(spec);
  const auto* capsule = reinterpret_cast<const EFI_CAPSULE_HEADER*>(bytes.data());
  FmpCapsuleLayout layout;
  ASSERT_EQ(ValidateFmpCapsule(capsule, &layout), CapsuleRuleNone);

  const UINT64 o0 = GetU64(bytes, ItemOffsetField(0)), o1 = GetU64(bytes, ItemOffsetField(1)),
               o2 = GetU64(bytes, ItemOffsetField(2));
  const UINT64 bodySize = bytes.size() - kBody;
  EXPECT_EQ(FmpCapsuleItemAt(layout, 0).Size, o1 - o0);
  EXPECT_EQ(FmpCapsuleItemAt(layout, 1).Size, o2 - o1);
  // No offset follows the last item, so its end comes from the capsule's image size.
  EXPECT_EQ(FmpCapsuleItemAt(layout, 2).Size, bodySize - o2);
  EXPECT_EQ(FmpCapsuleItemAt(layout, 2).Size, 40u + 9u);
}

TEST(CapsuleItems, AreTakenAtTheBodyPlusTheirOffsetsAcrossAGap) {
  FmpCapsuleSpec spec;
  spec.payloads = {PayloadSpec{}};
  spec.payloads[0].image = {0xAB, 0xCD};
  spec.gap = 24;
  spec.headerSize = 32;  // the body does not start right behind the 28-byte header either
  const Bytes bytes = FmpCapsule(spec);
  const auto* capsule = reinterpret_cast<const EFI_CAPSULE_HEADER*>(bytes.data());
  FmpCapsuleLayout layout;
  ASSERT_EQ(ValidateFmpCapsule(capsule, &layout), CapsuleRuleNone);

  const FmpCapsuleItem item = FmpCapsuleItemAt(layout, 0);
  // Header 32, fixed FMP header 8, one offset 8 and gap 24 put the item at byte 72, which is body
  // offset 40.
  EXPECT_EQ(item.Bytes, bytes.data() + 32 + 8 + 8 + 24);
  // The gap counts towards no item: 40 header bytes and 2 image bytes remain.
  EXPECT_EQ(item.Size, 42u);
  EXPECT_EQ(item.Bytes[FMP_PAYLOAD_IMAGE_OFFSET], 0xAB);
}

TEST(CapsuleBytes, MemoryMustHoldTheHeaderAndTheWholeImage) {
  Bytes bytes = OnePayload();
  EXPECT_EQ(CheckCapsuleInMemory(bytes.data(), bytes.size()), CapsuleRuleNone);
  EXPECT_EQ(CheckCapsuleInMemory(bytes.data(), bytes.size() + 100), CapsuleRuleNone) << "a longer backup keeps a tail";
  EXPECT_EQ(CheckCapsuleInMemory(bytes.data(), bytes.size() - 1), CapsuleRuleImageBeyondData);
  // The image size fills bytes 24 to 27, so 27 bytes do not hold it whole; the length has to be
  // checked before the field is read.
  EXPECT_EQ(CheckCapsuleInMemory(bytes.data(), 27), CapsuleRuleShorterThanHeader);
}

TEST(CapsuleBytes, AFileMustBeExactlyItsImageSize) {
  Bytes bytes = OnePayload();
  EXPECT_EQ(CheckCapsuleFile(bytes.data(), bytes.size()), CapsuleRuleNone);
  EXPECT_EQ(CheckCapsuleFile(bytes.data(), bytes.size() - 1), CapsuleRuleImageSizeNotFileSize);
  // The header now claims 96 bytes more than the 4000-byte file has.
  PutU32(bytes, 24, 4096);
  bytes.resize(4000);
  EXPECT_EQ(CheckCapsuleFile(bytes.data(), bytes.size()), CapsuleRuleImageSizeNotFileSize);
  // The size differs from the file's here as well, but the short header is reported first.
  EXPECT_EQ(CheckCapsuleFile(bytes.data(), 20), CapsuleRuleShorterThanHeader);
}

TEST(CapsulePayloads, HardwareInstanceIsReadFromVersionTwoOn) {
  // Versions 1 and 2 are the two sides of the boundary: the spec asks for instance 7 each time,
  // yet below version 2 the result must be 0.
  for (UINT32 version : {0u, 1u, 2u, 3u}) {
    PayloadSpec payload;
    payload.version = version;
    payload.hardwareInstance = 7;
    const Bytes item = PayloadItem(payload);
    const auto* header = reinterpret_cast<const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER*>(item.data());
    EXPECT_EQ(PayloadHardwareInstance(header), version >= 2 ? 7u : 0u) << version;
  }
}

}  // namespace
}  // namespace capsule_test
