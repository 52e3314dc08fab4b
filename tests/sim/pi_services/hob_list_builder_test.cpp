/*
 * Checks the bytes HobListBuilder lays out by reading its list back as a consumer would. Walk
 * turns the raw memory into Hob entries, and As copies one entry out as the structure a test wants
 * to inspect. The tests cover the order, lengths and padding of the entries, the capsule that boot
 * 0 alone receives, and the size limit for GUID data. Additions come first and a walk follows, so
 * a test that changes the builder again walks it again.
 */
#include "sim/pi_services/hob_list_builder.h"

#include <gtest/gtest.h>

#include "uefi/guids.h"

#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

constexpr EFI_GUID kCalibration = {0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}};
constexpr EFI_GUID kFvName = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Hob {
  UINT16 type;
  UINT16 length;
  // Points into the builder's own list, so an entry is usable only while the builder lives and its
  // list is unchanged.
  const UINT8* at;
};

// Walks the list as a driver does: HobLength to the next HOB, until the end-of-list HOB.
std::vector<Hob> Walk(const HobListBuilder& builder) {
  std::vector<Hob> hobs;
  const auto* p = static_cast<const UINT8*>(builder.List());
  const UINT8* end = p + builder.Size();
  // A whole generic header must fit before it is read, so a list without its end entry stops the
  // walk at Size() rather than running past it.
  while (p + sizeof(EFI_HOB_GENERIC_HEADER) <= end) {
    EFI_HOB_GENERIC_HEADER h;
    std::memcpy(&h, p, sizeof h);
    hobs.push_back({h.HobType, h.HobLength, p});
    // The entry is pushed before this check, so the end-of-list HOB is part of the result. A zero
    // length would leave p in place and loop for ever.
    if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || h.HobLength == 0) break;
    p += h.HobLength;
  }
  return hobs;
}

template <typename T>
T As(const Hob& hob) {
  T value;
  // Copies sizeof(T) bytes whatever the entry's length says, so the caller must pick the structure
  // that fits hob.type.
  std::memcpy(&value, hob.at, sizeof value);
  return value;
}

TEST(HobListBuilder, ListStartsWithHandoffAndEndsWithEndOfList) {
  HobListBuilder builder;
  const UINT8 data[5] = {1, 2, 3, 4, 5};
  builder.AddGuid(kCalibration, data);
  builder.AddFv2({.baseAddress = 0xFF000000, .length = 0x10000, .fvName = kFvName});
  builder.AddFv3({.baseAddress = 0x1000, .length = 0x2000, .authenticationStatus = 3, .extractedFv = true,
                  .fvName = kFvName});
  const std::vector<UINT8> capsule(40, 0xCC);
  builder.AddCapsule(capsule);

  EXPECT_EQ(reinterpret_cast<UINTN>(builder.List()) % 8, 0u);
  const std::vector<Hob> hobs = Walk(builder);
  ASSERT_EQ(hobs.size(), 6u);
  const UINT16 types[] = {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_FV2,
                          EFI_HOB_TYPE_FV3,     EFI_HOB_TYPE_UEFI_CAPSULE,  EFI_HOB_TYPE_END_OF_HOB_LIST};
  const UINT16 lengths[] = {56, 32, 56, 64, 24, 8};  // the GUID HOB's 29 bytes round up to 32
  for (size_t i = 0; i < hobs.size(); ++i) {
    EXPECT_EQ(hobs[i].type, types[i]) << i;
    EXPECT_EQ(hobs[i].length, lengths[i]) << i;
  }
  // The end-of-list HOB is 8 bytes long, so ending exactly at Size() shows that nothing trails it.
  // Here the lengths add up to 240 and the end entry sits at offset 232.
  EXPECT_EQ(hobs.back().at + 8, static_cast<const UINT8*>(builder.List()) + builder.Size());

  // Handoff: version 9, and the end of the list is the end-of-list HOB.
  UINT32 version;
  std::memcpy(&version, hobs[0].at + 8, 4);
  EXPECT_EQ(version, 9u);
  UINT64 endOfList;
  std::memcpy(&endOfList, hobs[0].at + 48, 8);
  // The handoff HOB holds an absolute address, which must follow the end entry as each addition
  // pushes it further along.
  EXPECT_EQ(endOfList, reinterpret_cast<UINT64>(hobs.back().at));

  const auto guid = As<EFI_HOB_GUID_TYPE>(hobs[1]);
  EXPECT_TRUE(GuidEquals(guid.Name, kCalibration));
  EXPECT_EQ(std::memcmp(hobs[1].at + 24, data, 5), 0);
  EXPECT_EQ(hobs[1].at[29] | hobs[1].at[30] | hobs[1].at[31], 0);  // padding is zero

  const auto fv2 = As<EFI_HOB_FIRMWARE_VOLUME2>(hobs[2]);
  EXPECT_EQ(fv2.BaseAddress, 0xFF000000u);
  EXPECT_EQ(fv2.Length, 0x10000u);
  EXPECT_TRUE(GuidEquals(fv2.FvName, kFvName));
  const auto fv3 = As<EFI_HOB_FIRMWARE_VOLUME3>(hobs[3]);
  EXPECT_EQ(fv3.BaseAddress, 0x1000u);
  EXPECT_EQ(fv3.AuthenticationStatus, 3u);
  // ExtractedFv follows the 8-byte header, two 8-byte fields and the 4-byte authentication status:
  // 8 + 8 + 8 + 4 = 28.
  EXPECT_EQ(hobs[3].at[28], TRUE);  // ExtractedFv
  EXPECT_TRUE(GuidEquals(fv3.FvName, kFvName));

  const auto cap = As<EFI_HOB_UEFI_CAPSULE>(hobs[4]);
  EXPECT_EQ(cap.Length, 40u);
  ASSERT_NE(cap.BaseAddress, 0u);
  EXPECT_NE(reinterpret_cast<const UINT8*>(cap.BaseAddress), capsule.data());  // a copy the builder owns
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(cap.BaseAddress), capsule.data(), 40), 0);
}

TEST(HobListBuilder, EmptyBuilderHoldsHandoffAndEnd) {
  HobListBuilder builder;
  const std::vector<Hob> hobs = Walk(builder);
  ASSERT_EQ(hobs.size(), 2u);
  EXPECT_EQ(hobs[0].type, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(hobs[1].type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  // 56 bytes of handoff plus 8 of end-of-list.
  EXPECT_EQ(builder.Size(), 64u);
}

TEST(HobListBuilder, CapsulesGoToTheFirstBootOnly) {
  const std::vector<HobSpec> specs = {HobSpec{GuidHobSpec{kCalibration, {}}}, HobSpec{CapsuleHobSpec{{1, 2, 3}}}};
  EXPECT_FALSE(specs[0].OnlyFirstBoot());
  EXPECT_TRUE(specs[1].OnlyFirstBoot());
  for (int boot : {0, 1}) {
    HobListBuilder builder;
    builder.AddAll(specs, boot);
    const std::vector<Hob> hobs = Walk(builder);
    // Boot 0 has handoff, GUID, capsule and end; boot 1 lacks the capsule, so the end entry moves
    // up to index 2.
    ASSERT_EQ(hobs.size(), boot == 0 ? 4u : 3u);
    EXPECT_EQ(hobs[1].type, EFI_HOB_TYPE_GUID_EXTENSION);
    EXPECT_EQ(hobs[2].type, boot == 0 ? EFI_HOB_TYPE_UEFI_CAPSULE : EFI_HOB_TYPE_END_OF_HOB_LIST);
  }
}

TEST(HobListBuilder, ShortCapsuleIsPaddedSoItsHeaderCanBeRead) {
  HobListBuilder builder;
  const UINT8 tiny[3] = {0xAB, 0xCD, 0xEF};
  builder.AddCapsule(tiny);
  // The vector from Walk is gone after this statement, but As has copied the structure, and its
  // BaseAddress refers to storage the builder keeps.
  const auto cap = As<EFI_HOB_UEFI_CAPSULE>(Walk(builder)[1]);
  EXPECT_EQ(cap.Length, 3u);
  const auto* bytes = reinterpret_cast<const UINT8*>(cap.BaseAddress);
  EXPECT_EQ(bytes[0], 0xAB);
  // A capsule header takes 28 bytes, a 16-byte GUID and three 32-bit fields. Length still reports
  // the 3 bytes given, while bytes 3 to 27 must be readable zeros.
  for (int i = 3; i < 28; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(HobListBuilder, GuidDataBeyondA16BitHobLengthIsRejected) {
  HobListBuilder builder;
  const std::vector<UINT8> largest(HobListBuilder::kMaxGuidData, 1);
  builder.AddGuid(kCalibration, largest);
  // 0xFFF8 is the largest multiple of 8 that a 16-bit length can hold. The next one, 0x10000,
  // would be stored as 0, and a walk could not step over it.
  EXPECT_EQ(Walk(builder)[1].length, 0xFFF8);
  const size_t sizeBefore = builder.Size();
  const std::vector<UINT8> tooLarge(HobListBuilder::kMaxGuidData + 1, 1);
  EXPECT_THROW(builder.AddGuid(kCalibration, tooLarge), std::invalid_argument);
  EXPECT_EQ(builder.Size(), sizeBefore);  // the list is left as it was
  EXPECT_EQ(Walk(builder).back().type, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

}  // namespace
}  // namespace sim
