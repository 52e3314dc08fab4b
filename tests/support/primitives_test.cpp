// Memory and string primitives against the C library on the same inputs, across the
// alignments and lengths that separate their word, head and tail paths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "support/primitives/memory.h"
#include "support/primitives/string.h"

namespace {

constexpr size_t kArena = 192;
constexpr UINT8 kGuard = 0xA5;

std::vector<UINT8> Pattern(size_t n) {
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(i * 7 + 1);
  return v;
}

// Within one buffer, for every pair of offsets and every length, MemCopy leaves exactly what
// memmove leaves: overlapping ranges either way round, disjoint ones, and nothing outside.
TEST(MemCopy, MatchesMemmoveForOverlappingAndDisjointRanges) {
  for (size_t src = 0; src < 24; ++src) {
    for (size_t dst = 0; dst < 24; ++dst) {
      for (size_t len = 0; len <= 80; ++len) {
        std::vector<UINT8> got = Pattern(kArena), want = Pattern(kArena);
        void* result = MemCopy(got.data() + dst, got.data() + src, len);
        std::memmove(want.data() + dst, want.data() + src, len);
        ASSERT_EQ(result, got.data() + dst);
        ASSERT_EQ(got, want) << "src " << src << " dst " << dst << " len " << len;
      }
    }
  }
}

TEST(MemCopy, OverlapShiftsTheBytesAsAWhole) {
  std::vector<UINT8> up = Pattern(16), original = Pattern(16);
  MemCopy(up.data() + 4, up.data(), 10);  // source below the destination
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 10, up.begin() + 4));

  std::vector<UINT8> down = Pattern(16);
  MemCopy(down.data(), down.data() + 4, 10);  // source above the destination
  EXPECT_TRUE(std::equal(original.begin() + 4, original.begin() + 14, down.begin()));
}

// Exactly sized heap blocks: a read or write past either end is a sanitizer error.
TEST(MemCopy, DisjointBuffersStayWithinTheirBounds) {
  for (size_t len : {1u, 7u, 8u, 13u, 31u, 32u, 33u, 2996u}) {
    std::vector<UINT8> source = Pattern(len);
    auto destination = std::make_unique<UINT8[]>(len);
    MemCopy(destination.get(), source.data(), len);
    EXPECT_EQ(std::memcmp(destination.get(), source.data(), len), 0) << len;
  }
}

struct FillCase {
  const char* name;
  UINT8 expected;
  void (*fill)(void* buffer, size_t length);
};

TEST(MemFill, FillAndZeroWriteExactlyTheirRange) {
  const FillCase cases[] = {
      {"MemFill", 0x3C, [](void* b, size_t n) { MemFill(b, n, 0x3C); }},
      {"MemFill high byte", 0xFF, [](void* b, size_t n) { MemFill(b, n, 0xFF); }},
      {"MemZero", 0x00, [](void* b, size_t n) { MemZero(b, n); }},
  };
  for (const FillCase& c : cases) {
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t len = 0; len <= 72; ++len) {
        std::vector<UINT8> arena(kArena, kGuard);
        c.fill(arena.data() + 16 + offset, len);
        for (size_t i = 0; i < kArena; ++i) {
          bool inside = i >= 16 + offset && i < 16 + offset + len;
          ASSERT_EQ(arena[i], inside ? c.expected : kGuard) << c.name << " offset " << offset << " len " << len << " at " << i;
        }
      }
    }
  }
}

TEST(MemFill, ReturnsTheBuffer) {
  UINT8 buffer[16];
  EXPECT_EQ(MemFill(buffer, sizeof buffer, 1), buffer);
  EXPECT_EQ(MemZero(buffer, sizeof buffer), buffer);
  EXPECT_EQ(MemFill32(buffer, 2, 1), buffer);
  EXPECT_EQ(MemFill64(buffer, 2, 1), buffer);
}

TEST(MemFill, ElementFillsStoreCountElements) {
  for (UINTN count : {0u, 1u, 3u, 9u}) {
    std::vector<UINT32> words(12, 0xDEADBEEF);
    MemFill32(words.data() + 1, count, 0x01020304);
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i], i >= 1 && i < 1 + count ? 0x01020304u : 0xDEADBEEFu) << count << " at " << i;
    }
    std::vector<UINT64> quads(12, 0xDEADBEEFDEADBEEFull);
    MemFill64(quads.data() + 1, count, 0x0102030405060708ull);
    for (size_t i = 0; i < quads.size(); ++i) {
      EXPECT_EQ(quads[i], i >= 1 && i < 1 + count ? 0x0102030405060708ull : 0xDEADBEEFDEADBEEFull) << count << " at " << i;
    }
  }
}

struct CompareCase {
  std::vector<UINT8> first, second;
  INTN unsignedResult;  // MemCompare
  INTN signedResult;    // MemCompareByWords
};

TEST(MemCompare, ResultIsTheFirstDifferenceUnsignedOrSigned) {
  const CompareCase cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x01}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF}, -254, 2},
      {{0xFF, 0}, {0x01, 0}, 254, -2},
      {{0x80}, {0x7F}, 1, -255},
      {{0x7F, 0, 0, 0, 0, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0, 0, 0, 0, 0}, -1, 255},
      {{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0, 0},
      {{9, 0x10}, {9, 0x20}, -16, -16},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(MemCompare(c.first.data(), c.second.data(), c.first.size()), c.unsignedResult);
    EXPECT_EQ(MemCompareByWords(c.first.data(), c.second.data(), c.first.size()), c.signedResult);
  }
  UINT8 a = 1, b = 2;
  EXPECT_EQ(MemCompareByWords(&a, &b, 0), 0);
  EXPECT_EQ(MemCompare(&a, &b, 0), 0);
}

// Every alignment pair, length and position of a single differing byte, on exactly sized
// blocks: the word compare finds the same first difference as a byte compare and never reads
// outside either buffer.
TEST(MemCompareByWords, FindsTheFirstDifferenceAtAnyAlignment) {
  for (size_t offA = 0; offA < 8; ++offA) {
    for (size_t offB = 0; offB < 8; ++offB) {
      for (size_t len = 1; len <= 48; ++len) {
        auto blockA = std::make_unique<UINT8[]>(offA + len);
        auto blockB = std::make_unique<UINT8[]>(offB + len);
        UINT8* a = blockA.get() + offA;
        UINT8* b = blockB.get() + offB;
        std::vector<UINT8> p = Pattern(len);
        std::memcpy(a, p.data(), len);
        std::memcpy(b, p.data(), len);
        ASSERT_EQ(MemCompareByWords(a, b, len), 0);
        for (size_t at = 0; at < len; ++at) {
          b[at] = static_cast<UINT8>(a[at] ^ 0x81);
          INTN expected = static_cast<INT8>(a[at]) - static_cast<INT8>(b[at]);
          ASSERT_EQ(MemCompareByWords(a, b, len), expected) << offA << "/" << offB << " len " << len << " at " << at;
          ASSERT_EQ(MemCompare(a, b, len), static_cast<INTN>(a[at]) - b[at]);
          b[at] = a[at];
        }
      }
    }
  }
}

// Long blocks, which the compare takes eight words a step: a difference at any position of
// up to 300 bytes, in either buffer, from aligned, equally misaligned and differently
// misaligned starts, is found where it is, also when a later difference follows it.
TEST(MemCompareByWords, FindsTheFirstDifferenceInLongBuffers) {
  constexpr size_t kMaxLength = 300;
  const std::pair<size_t, size_t> starts[] = {{0, 0}, {3, 3}, {7, 7}, {1, 6}, {5, 0}, {0, 2}};
  const std::vector<UINT8> pattern = Pattern(kMaxLength);
  for (auto [offA, offB] : starts) {
    for (size_t len = 49; len <= kMaxLength; ++len) {  // shorter lengths: the test above
      auto blockA = std::make_unique<UINT8[]>(offA + len);
      auto blockB = std::make_unique<UINT8[]>(offB + len);
      UINT8* a = blockA.get() + offA;
      UINT8* b = blockB.get() + offB;
      std::memcpy(a, pattern.data(), len);
      std::memcpy(b, pattern.data(), len);
      ASSERT_EQ(MemCompareByWords(a, b, len), 0) << offA << "/" << offB << " len " << len;
      for (size_t at = 0; at < len; ++at) {
        b[at] = static_cast<UINT8>(a[at] ^ 0x81);
        INTN expected = static_cast<INT8>(a[at]) - static_cast<INT8>(b[at]);
        ASSERT_EQ(MemCompareByWords(a, b, len), expected) << offA << "/" << offB << " len " << len << " at " << at;
        ASSERT_EQ(MemCompareByWords(b, a, len), -expected) << offA << "/" << offB << " len " << len << " at " << at;
        if (at + 1 < len) {
          b[len - 1] = static_cast<UINT8>(a[len - 1] + 1);
          ASSERT_EQ(MemCompareByWords(a, b, len), expected) << "later difference hides " << at << " len " << len;
          b[len - 1] = a[len - 1];
        }
        b[at] = a[at];
      }
    }
  }
}

// A block of Count non-zero characters with no terminator: measuring must stop inside it.
template <typename Char>
std::unique_ptr<Char[]> Unterminated(size_t count) {
  auto s = std::make_unique<Char[]>(count);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<Char>('a' + i % 26);
  return s;
}

template <typename Char>
std::vector<Char> Terminated(size_t count) {
  std::vector<Char> s(count + 1, static_cast<Char>('x'));
  s[count] = 0;
  return s;
}

TEST(StringLength, CountsUpToTheBoundAndReportsLongerAsOneMore) {
  EXPECT_EQ(Str16Length(nullptr), 0u);
  EXPECT_EQ(Str8Length(nullptr), 0u);
  EXPECT_EQ(Str16Length(u""), 0u);
  EXPECT_EQ(Str8Length(""), 0u);
  EXPECT_EQ(Str16Length(u"EFI"), 3u);
  EXPECT_EQ(Str8Length("Capsule"), 7u);

  for (size_t count : {STRING_LENGTH_LIMIT - 1, STRING_LENGTH_LIMIT}) {
    EXPECT_EQ(Str16Length(Terminated<CHAR16>(count).data()), count);
    EXPECT_EQ(Str8Length(Terminated<CHAR8>(count).data()), count);
  }
  for (size_t count : {STRING_LENGTH_LIMIT + 1, STRING_LENGTH_LIMIT + 5}) {
    EXPECT_EQ(Str16Length(Terminated<CHAR16>(count).data()), STRING_LENGTH_OVERLONG);
    EXPECT_EQ(Str8Length(Terminated<CHAR8>(count).data()), STRING_LENGTH_OVERLONG);
  }
  // At most limit + 1 characters are read.
  EXPECT_EQ(Str16Length(Unterminated<CHAR16>(STRING_LENGTH_LIMIT + 1).get()), STRING_LENGTH_OVERLONG);
  EXPECT_EQ(Str8Length(Unterminated<CHAR8>(STRING_LENGTH_LIMIT + 1).get()), STRING_LENGTH_OVERLONG);
}

int Sign(INTN v) { return (v > 0) - (v < 0); }

struct StrCompareCase {
  const CHAR16* first;
  const CHAR16* second;
  INTN expected;
};

TEST(Str16Compare, DifferenceOfTheFirstUnequalCharactersUnsigned) {
  const StrCompareCase cases[] = {
      {u"Boot0001", u"Boot0001", 0},
      {u"Boot", u"Bo", u'o'},          // the second is a proper prefix
      {u"Bo", u"Boot", -INTN{u'o'}},  // the first is a proper prefix
      {u"", u"", 0},
      {u"", u"A", -INTN{u'A'}},
      {u"a\xFFFF", u"a\x0001", 0xFFFE},  // 16-bit characters compare unsigned
      {u"db", u"dbx", -INTN{u'x'}},
  };
  for (const StrCompareCase& c : cases) EXPECT_EQ(Str16Compare(c.first, c.second), c.expected);
}

struct StrCompareNCase {
  const CHAR16* first;
  const CHAR16* second;
  UINTN maximum;
  int sign;
};

TEST(Str16CompareN, ComparesAtMostMaximumCharacters) {
  const StrCompareNCase cases[] = {
      {u"abc", u"xyz", 0, 0},     // nothing compared
      {u"abX", u"abY", 2, 0},     // agree in the first two
      {u"abX", u"abY", 3, -1},
      {u"b", u"a", 1, 1},
      {u"abc", u"abc", 100, 0},
      {u"ab", u"abc", 3, -1},
      {u"abc", u"ab", 3, 1},
      {u"abc", u"ab", 2, 0},
  };
  for (const StrCompareNCase& c : cases) {
    EXPECT_EQ(Sign(Str16CompareN(c.first, c.second, c.maximum)), c.sign)
        << "max " << c.maximum;
  }
  EXPECT_EQ(Str16CompareN(u"abX", u"abY", 3), INTN{u'X'} - INTN{u'Y'});
}

}  // namespace
