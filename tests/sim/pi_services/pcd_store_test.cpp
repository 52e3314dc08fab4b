// PcdService as the drivers call it: through the protocol's table entries, the token first.
#include "sim/pi_services/pcd_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"

namespace sim {
namespace {

// Puts a store with one seeded token of each type behind an active boot, because the table's
// entries take a token but no store. Member order matters: the log exists before the store that is
// given its address, and scope_ comes last, so it is destroyed first, while the boot and all it
// points to are still alive.
class Pcds : public testing::Test {
 protected:
  // Each seed gives token, type, scalar value and bytes. Scalars leave the bytes empty, while the
  // Pointer token 500 has a value of 0 and its data in the bytes.
  Pcds()
      : store_(PcdSpec{{{422, PcdType::Uint8, 0x5A, {}},
                        {300, PcdType::Uint16, 0xBEEF, {}},
                        {428, PcdType::Uint32, 0x12345678, {}},
                        {451, PcdType::Bool, 1, {}},
                        {500, PcdType::Pointer, 0, {1, 2, 3, 4}},
                        {600, PcdType::Uint64, 0x1122334455667788, {}}}},
               &log_) {
    // Members are initialised before this body runs, so the boot is already active here. The
    // pointers only have to be in place before a test makes its first call.
    boot_.log = &log_;
    boot_.pcds = &store_;
  }
  const PCD_SERVICE_PROTOCOL& Pcd() { return *store_.Interface(); }

  BootLog log_;
  PcdStore store_;
  Boot boot_;
  ActiveBootScope scope_{boot_};
};

TEST_F(Pcds, SeededTokensReadThroughTheirEntries) {
  EXPECT_EQ(Pcd().Get8(422), 0x5A);
  EXPECT_EQ(Pcd().Get16(300), 0xBEEF);
  EXPECT_EQ(Pcd().Get32(428), 0x12345678u);
  EXPECT_EQ(Pcd().GetBool(451), TRUE);
  EXPECT_EQ(Pcd().Get64(600), 0x1122334455667788u);
  const auto* bytes = static_cast<const UINT8*>(Pcd().GetPtr(500));
  // Stops the test here on null, since memcmp below would read through the pointer.
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x03\x04", 4), 0);
  // For a Pointer token the size is its byte count, and for a scalar it is the width of its type.
  // Both give 4 here, for 500 from four bytes and for 428 from Uint32.
  EXPECT_EQ(Pcd().GetSize(500), 4u);
  EXPECT_EQ(Pcd().GetSize(428), 4u);
  EXPECT_TRUE(log_.Entries(log_category::kPcd).empty());  // known gets are not logged
}

TEST_F(Pcds, UnknownTokensReadZeroAndAreLogged) {
  EXPECT_EQ(Pcd().Get8(442), 0);
  EXPECT_EQ(Pcd().Get16(442), 0);
  EXPECT_EQ(Pcd().Get32(442), 0u);
  EXPECT_EQ(Pcd().GetPtr(442), nullptr);
  EXPECT_EQ(Pcd().GetBool(442), FALSE);
  const auto entries = log_.Entries(log_category::kPcd);
  // Every get of the unknown token adds one entry, in call order, so index 3 below is the GetPtr
  // call.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].text, "get8 442: not set, returns 0");
  EXPECT_EQ(entries[3].text, "getptr 442: not set, returns null");
}

TEST_F(Pcds, SetsCreateOrOverwriteAndAreLogged) {
  struct Case {
    UINTN token;
    PcdType type;
    UINT64 value;
  };
  const Case cases[] = {
      {442, PcdType::Uint8, 3},           // new
      {422, PcdType::Uint8, 0xA5},        // overwrite
      {428, PcdType::Uint32, 0xCAFEF00D},
      {700, PcdType::Uint64, 0xFFFF800012345678},  // e.g. the address of a table
      {451, PcdType::Bool, 0},
      {453, PcdType::Bool, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // Both start at values that no case expects, so a branch that failed to assign them would be
    // caught by the checks after the switch.
    EFI_STATUS status = EFI_DEVICE_ERROR;
    UINT64 readBack = ~0ull;
    switch (c.type) {
      case PcdType::Uint8:
        status = Pcd().Set8(c.token, static_cast<UINT8>(c.value));
        readBack = Pcd().Get8(c.token);
        break;
      case PcdType::Uint32:
        status = Pcd().Set32(c.token, static_cast<UINT32>(c.value));
        readBack = Pcd().Get32(c.token);
        break;
      case PcdType::Uint64:
        status = Pcd().Set64(c.token, c.value);
        readBack = Pcd().Get64(c.token);
        break;
      case PcdType::Bool:
        status = Pcd().SetBool(c.token, static_cast<BOOLEAN>(c.value));
        readBack = Pcd().GetBool(c.token);
        break;
      default:
        // Uint16 and Pointer have no branch, so adding such a case ends the test here instead of
        // checking nothing.
        FAIL();
    }
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(readBack, c.value);
    // A token that did not exist, such as 442, takes its type from the setter used.
    EXPECT_EQ(store_.TypeOf(c.token), c.type);
    EXPECT_EQ(store_.Value(c.token), c.value);
  }
  const auto entries = log_.Entries(log_category::kPcd);
  // Six sets and six gets were made, but the gets found their tokens and so logged nothing.
  ASSERT_EQ(entries.size(), std::size(cases));
  EXPECT_EQ(entries[0].text, "set8 442 = 0x3");
  EXPECT_EQ(entries[3].text, "set64 700 = 0xFFFF800012345678");
}

TEST_F(Pcds, PointerDataStaysWhereAGetFoundIt) {
  // Kept through both sets below: the first must leave the data at this address, and the second
  // must leave these bytes readable.
  auto* first = static_cast<UINT8*>(Pcd().GetPtr(500));
  const UINT8 smaller[2] = {9, 8};
  UINTN size = sizeof smaller;
  ASSERT_EQ(Pcd().SetPtr(500, &size, const_cast<UINT8*>(smaller)), EFI_SUCCESS);
  // Two bytes fit where four were, so they are written in place, and only the reported size
  // shrinks.
  EXPECT_EQ(Pcd().GetPtr(500), first);
  EXPECT_EQ(Pcd().GetSize(500), 2u);
  EXPECT_EQ(first[0], 9);

  // A larger value moves; the old storage stays readable for whoever still holds it.
  const std::vector<UINT8> larger(64, 7);
  size = larger.size();
  ASSERT_EQ(Pcd().SetPtr(500, &size, const_cast<UINT8*>(larger.data())), EFI_SUCCESS);
  const auto* moved = static_cast<const UINT8*>(Pcd().GetPtr(500));
  EXPECT_EQ(std::memcmp(moved, larger.data(), 64), 0);
  // Still the 9 from the earlier set: the 64 new bytes went elsewhere and did not disturb the old
  // ones.
  EXPECT_EQ(first[0], 9);
  EXPECT_EQ(store_.Bytes(500).size(), 64u);

  EXPECT_EQ(Pcd().SetPtr(500, nullptr, nullptr), EFI_INVALID_PARAMETER);
  size = 4;
  // Null data is refused because the size is 4. With a size of 0 it is accepted, as the FindData
  // test shows.
  EXPECT_EQ(Pcd().SetPtr(500, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Pcds, TheStoreRemembersWhichTokensASetWroteButNotTheSeededOnes) {
  EXPECT_TRUE(store_.SetTokens().empty());
  EXPECT_EQ(Pcd().Set64(431, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(Pcd().Set8(422, 1), EFI_SUCCESS);  // a seeded token, overwritten
  EXPECT_EQ(Pcd().SetBool(444, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Pcd().Set8(422, 2), EFI_SUCCESS);
  UINTN size = 4;
  EXPECT_EQ(Pcd().SetPtr(9, &size, nullptr), EFI_INVALID_PARAMETER);  // a refused set writes nothing
  (void)Pcd().Get8(300);
  // Token 422 was set twice but is held once, 9 was refused, and 300 was only read. A read of the
  // wrong width is logged, yet it does not count as a set.
  EXPECT_EQ(store_.SetTokens(), (std::set<UINTN>{422, 431, 444}));

  // Each set's record carries what was set as typed fields.
  const auto entries = log_.Entries(log_category::kPcd);
  ASSERT_FALSE(entries.empty());
  const auto& fields = entries[0].fields;
  // The fields are the operation, the token and the value, in that order. std::get throws if a
  // field holds another type, so the types are checked along with the values.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(std::get<std::string>(fields[0].value), "set64");
  EXPECT_EQ(std::get<UINT64>(fields[1].value), 431u);
  EXPECT_EQ(std::get<UINT64>(fields[2].value), 0x1000u);
}

TEST_F(Pcds, FindDataNamesThePointerTokenWhoseDataHoldsAnAddress) {
  const auto* data = static_cast<const UINT8*>(Pcd().GetPtr(500));
  ASSERT_NE(data, nullptr);
  const auto at = [this](const void* address) { return store_.FindData(address); };
  ASSERT_TRUE(at(data));
  EXPECT_EQ(at(data)->token, 500u);
  EXPECT_EQ(at(data)->offset, 0u);
  ASSERT_TRUE(at(data + 3));
  EXPECT_EQ(at(data + 3)->offset, 3u);
  EXPECT_EQ(at(data + 3)->size, 4u);
  // The range is half-open: with four bytes, offsets 0 to 3 belong to the token and offset 4 does
  // not.
  EXPECT_FALSE(at(data + 4));  // one past the end
  EXPECT_FALSE(at(&store_));

  // A token of no bytes still has an address, which names it.
  UINTN size = 0;
  ASSERT_EQ(Pcd().SetPtr(501, &size, nullptr), EFI_SUCCESS);
  const void* empty = Pcd().GetPtr(501);
  // A half-open range of no bytes would match nothing, so an empty token has to be found by its
  // start address itself.
  ASSERT_TRUE(at(empty));
  EXPECT_EQ(at(empty)->token, 501u);
}

TEST_F(Pcds, ReadOfAnotherWidthIsLoggedAndTruncated) {
  // Get8 of 0x12345678 keeps the lowest byte, 0x78. A scalar has no address to give and a Pointer
  // token no number, so the next two reads give null and 0. Each of the three mismatches is logged
  // once.
  EXPECT_EQ(Pcd().Get8(428), 0x78);
  EXPECT_EQ(Pcd().GetPtr(428), nullptr);
  EXPECT_EQ(Pcd().Get32(500), 0u);
  EXPECT_EQ(log_.Entries(log_category::kPcd).size(), 3u);
}

TEST_F(Pcds, EveryEntryOfTheTableIsFilled) {
  // Views the table as an array of pointers, which holds as long as the protocol consists of
  // function pointers alone. An entry added to the structure is then checked without a change
  // here.
  const auto* entries = reinterpret_cast<void* const*>(store_.Interface());
  for (size_t i = 0; i < sizeof(PCD_SERVICE_PROTOCOL) / sizeof(void*); ++i) EXPECT_NE(entries[i], nullptr) << i;
}

TEST(PcdSeed, DuplicateTokensAndValuesWiderThanTheirTypeAreRejected) {
  // Even with the same type, a repeated token is refused rather than letting the later value win.
  EXPECT_THROW(PcdStore(PcdSpec{{{1, PcdType::Uint8, 1, {}}, {1, PcdType::Uint8, 2, {}}}}), std::invalid_argument);
  // 0x100 needs nine bits and 0x10000 below needs seventeen, each one more than its type has.
  // 0xFFFFFFFF just fits Uint32 and is accepted.
  EXPECT_THROW(PcdStore(PcdSpec{{{1, PcdType::Uint8, 0x100, {}}}}), std::invalid_argument);
  EXPECT_THROW(PcdStore(PcdSpec{{{1, PcdType::Uint16, 0x10000, {}}}}), std::invalid_argument);
  EXPECT_NO_THROW(PcdStore(PcdSpec{{{1, PcdType::Uint32, 0xFFFFFFFF, {}}}}));
}

}  // namespace
}  // namespace sim
