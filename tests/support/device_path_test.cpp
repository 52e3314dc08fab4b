// Device-path validation, sizes, duplication and concatenation on hand-made paths.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "support/device_path/device_path.h"
#include "support/services/service_globals.h"
#include "tests/support/support_fixture.h"

namespace {

using Bytes = std::vector<UINT8>;

// The block has at least the 4 header bytes even when the Length field says less, so Node(1, 1, 3)
// gives 01 01 03 00. Length is stored low byte first and is kept exactly as passed, which is how
// the malformed nodes are made.
Bytes Node(UINT8 type, UINT8 subType, UINT16 length, UINT8 fill = 0x11) {
  Bytes n(length < 4 ? 4 : length, fill);
  n[0] = type;
  n[1] = subType;
  n[2] = static_cast<UINT8>(length);
  n[3] = static_cast<UINT8>(length >> 8);
  return n;
}

// Joins the nodes as given and adds no end node; a path that needs one must list kEnd itself.
Bytes Path(std::initializer_list<Bytes> nodes) {
  Bytes out;
  for (const Bytes& n : nodes) out.insert(out.end(), n.begin(), n.end());
  return out;
}

const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};
const Bytes kPci = Node(0x01, 0x01, 8);

Bytes FilePath(std::u16string_view text, bool terminated) {
  // Length covers the header and two bytes per character: the 9 characters of \EFI\BOOT give 22,
  // or 24 with the terminator. The terminator is never copied; it is the zero fill left after the
  // text.
  UINT16 length = static_cast<UINT16>(4 + 2 * (text.size() + (terminated ? 1 : 0)));
  Bytes n = Node(0x04, 0x04, length, 0);
  std::memcpy(n.data() + 4, text.data(), 2 * text.size());
  return n;
}

// Points into the vector's own storage, so the vector must outlive the result and must not be
// resized meanwhile.
const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& b) { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(b.data()); }

// The path in an exactly sized heap block, so a walk past its end is a sanitizer error.
struct HeapPath {
  explicit HeapPath(const Bytes& b) : block(std::make_unique<UINT8[]>(b.size())) { std::memcpy(block.get(), b.data(), b.size()); }
  const EFI_DEVICE_PATH_PROTOCOL* get() const { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(block.get()); }
  std::unique_ptr<UINT8[]> block;
};

// An invalid path has size 0, while rawSize still counts the bytes passed before the raw walk
// stopped.
struct PathCase {
  const char* name;
  Bytes path;
  bool valid;
  UINTN size;
  UINTN rawSize;
};

// The two sizes part ways at bad nodes. With a length-3 node after one PCI node, the size is 0 but
// the raw size is 8. A type-0 node is valid and counts towards the size of 28, yet the raw walk
// stops before it at 16. An end node of length 5 makes the path invalid, and the raw size still
// adds 4 for it.
TEST(DevPath, ValidationSizeAndRawSize) {
  const PathCase cases[] = {
      {"lone end node", kEnd, true, 4, 4},
      {"end node of length 5", Path({{0x7F, 0xFF, 0x05, 0x00, 0x00}}), false, 0, 4},
      {"one node", Path({kPci, kEnd}), true, 12, 12},
      {"node of length 3 before the end", Path({kPci, Node(0x01, 0x01, 3), kEnd}), false, 0, 8},
      {"node of length 0", Path({kPci, Node(0x01, 0x01, 0), kEnd}), false, 0, 8},
      {"type-0 node after two nodes", Path({kPci, kPci, Node(0x00, 0x01, 8), kEnd}), true, 28, 16},
      {"two instances", Path({kPci, kEndInstance, kPci, kEnd}), true, 24, 24},
      {"terminated file path", Path({FilePath(u"\\EFI\\BOOT", true), kEnd}), true, 4 + 20 + 4, 28},
      {"unterminated file path", Path({FilePath(u"\\EFI\\BOOT", false), kEnd}), false, 0, 26},
      {"file path with no name", Path({Node(0x04, 0x04, 4), kEnd}), false, 0, 8},
      {"file path of one NUL", Path({FilePath(u"", true), kEnd}), true, 10, 10},
      {"end-of-instance node of length 3", Path({kPci, {0x7F, 0x01, 0x03, 0x00}, kEnd}), false, 0, 8},
  };
  for (const PathCase& c : cases) {
    HeapPath path(c.path);
    EXPECT_EQ(DevPathIsValid(path.get()), c.valid ? TRUE : FALSE) << c.name;
    EXPECT_EQ(DevPathSize(path.get()), c.size) << c.name;
    EXPECT_EQ(DevPathRawSize(path.get()), c.rawSize) << c.name;
  }
  EXPECT_FALSE(DevPathIsValid(nullptr));
  EXPECT_EQ(DevPathSize(nullptr), 0u);
  EXPECT_EQ(DevPathRawSize(nullptr), 0u);
}

// Raw size stops at a node shorter than its header as it stops at a Length of 0: the bytes
// here end right after that node, and stepping past it would read beyond them.
TEST(DevPath, RawSizeStopsAtANodeShorterThanItsHeader) {
  for (UINT16 length : {0, 1, 2, 3}) {
    // The block is 20 bytes, two 8-byte nodes and a bare header; the expected 16 leaves the short
    // node out.
    HeapPath path(Path({kPci, kPci, {0x01, 0x01, static_cast<UINT8>(length), 0x00}}));
    EXPECT_EQ(DevPathRawSize(path.get()), 16u) << "length " << length;
  }
}

using DevPathCopy = support_test::SupportTest;

TEST_F(DevPathCopy, DuplicateCopiesAValidPathIntoBootServicesPool) {
  Bytes path = Path({kPci, kEndInstance, kPci, kEnd});
  EFI_DEVICE_PATH_PROTOCOL* copy = DevPathDuplicate(AsPath(path));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(static_cast<const void*>(copy), path.data());
  EXPECT_EQ(std::memcmp(copy, path.data(), path.size()), 0);
  const sim::Allocation* allocation = Boot().Pool().Find(copy);
  // Stops the test here if the copy is not a pool block, since the next lines read through this
  // pointer.
  ASSERT_NE(allocation, nullptr);
  EXPECT_EQ(allocation->type, EfiBootServicesData);
  EXPECT_EQ(allocation->size, path.size());
  EXPECT_EQ(allocation->owner, Boot().ImageHandle());
  gBS->FreePool(copy);
}

// An empty allocation list shows that the path is rejected before memory is taken, or that nothing
// is kept.
TEST_F(DevPathCopy, DuplicateOfAMalformedOrNullPathAllocatesNothing) {
  Bytes malformed = Path({kPci, Node(0x01, 0x01, 3), kEnd});
  EXPECT_EQ(DevPathDuplicate(AsPath(malformed)), nullptr);
  EXPECT_EQ(DevPathDuplicate(nullptr), nullptr);
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

TEST_F(DevPathCopy, AppendJoinsTwoPathsWithOneEndNode) {
  Bytes first = Path({kPci, kEnd});                                        // 12 bytes
  Bytes second = Path({Node(0x03, 0x05, 6, 0x22), Node(0x04, 0x01, 14, 0x33), kEnd});  // 24 bytes
  ASSERT_EQ(second.size(), 24u);
  // The first path's end node is dropped, so the result is 12 - 4 + 24 = 32 bytes. The fill bytes
  // 0x22 and 0x33 tell the second path's nodes apart from the PCI node if the order or an offset
  // is wrong.
  auto* joined = reinterpret_cast<UINT8*>(DevPathAppend(AsPath(first), AsPath(second)));
  ASSERT_NE(joined, nullptr);
  Bytes expected = Path({kPci, Node(0x03, 0x05, 6, 0x22), Node(0x04, 0x01, 14, 0x33), kEnd});
  ASSERT_EQ(expected.size(), 32u);
  EXPECT_EQ(Bytes(joined, joined + 32), expected);
  EXPECT_EQ(DevPathSize(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(joined)), 32u);
  ASSERT_NE(Boot().Pool().Find(joined), nullptr);
  EXPECT_EQ(Boot().Pool().Find(joined)->size, 32u);
  EXPECT_EQ(Boot().Pool().Find(joined)->type, EfiBootServicesData);
  gBS->FreePool(joined);
}

// A null first or second is passed on as a null path.
struct AppendCase {
  const char* name;
  const Bytes* first;
  const Bytes* second;
  const Bytes* expected;  // null: no path
};

// A null path counts as an empty one: two nulls give a lone end node, and one null gives a copy of
// the other path. A malformed path on either side makes the whole result null, even when the other
// side is null or valid.
TEST_F(DevPathCopy, AppendWithNullOrMalformedPaths) {
  const Bytes valid = Path({kPci, kEnd});
  const Bytes malformed = Path({kPci, Node(0x01, 0x01, 2), kEnd});
  const AppendCase cases[] = {
      {"null and null", nullptr, nullptr, &kEnd},
      {"null and valid", nullptr, &valid, &valid},
      {"valid and null", &valid, nullptr, &valid},
      {"null and malformed", nullptr, &malformed, nullptr},
      {"malformed and null", &malformed, nullptr, nullptr},
      {"valid and malformed", &valid, &malformed, nullptr},
      {"malformed and valid", &malformed, &valid, nullptr},
  };
  for (const AppendCase& c : cases) {
    auto* result = DevPathAppend(c.first ? AsPath(*c.first) : nullptr, c.second ? AsPath(*c.second) : nullptr);
    if (c.expected == nullptr) {
      EXPECT_EQ(result, nullptr) << c.name;
    } else {
      ASSERT_NE(result, nullptr) << c.name;
      EXPECT_EQ(Bytes(reinterpret_cast<UINT8*>(result), reinterpret_cast<UINT8*>(result) + c.expected->size()), *c.expected) << c.name;
      // Must come before the allocation check below, which expects an empty list after every case.
      gBS->FreePool(result);
    }
    EXPECT_TRUE(Boot().ImageAllocations().empty()) << c.name;
  }
}

TEST_F(DevPathCopy, ExhaustedPoolGivesNoPath) {
  Bytes path = Path({kPci, kEnd});
  Boot().Pool().FailNth(1);
  EXPECT_EQ(DevPathAppend(AsPath(path), AsPath(path)), nullptr);
  // Armed again because the append before it has already met its failure; the duplicate needs one
  // of its own.
  Boot().Pool().FailNth(1);
  EXPECT_EQ(DevPathDuplicate(AsPath(path)), nullptr);
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

}  // namespace
