// The simulator's device-path text against the drivers' own conversion (display-only off,
// shortcuts on) called directly and through the simulator's EFI_DEVICE_PATH_TO_TEXT_PROTOCOL:
// the same text for every node kind, over many well-formed nodes of random content, and nothing
// for a path that does not end.
#include "sim/outside/device_path_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sim/capsule/device_path_to_text.h"
#include "sim/runtime/utf16.h"
#include "support/device_path_text/device_path_text.h"
#include "tests/support/support_fixture.h"
#include "uefi/device_path_nodes.h"

namespace sim::test {
namespace {

using Bytes = std::vector<UINT8>;

// One generator feeds every draw, so a seed repeats its paths only while the calls keep their
// number and order. An added draw changes all nodes made after it.
class Nodes {
 public:
  explicit Nodes(unsigned seed) : random_(seed) {}

  UINT8 Byte() { return static_cast<UINT8>(random_()); }
  // n must not be 0, since it is the divisor. The result runs from 0 to n - 1.
  size_t Below(size_t n) { return random_() % n; }
  Bytes Random(size_t n) {
    Bytes out(n);
    for (UINT8& b : out) b = Byte();
    return out;
  }
  // Bytes that are never 0, then a terminator.
  Bytes Text(size_t n) {
    Bytes out(n);
    // The remainder is 0 to 254, so adding 1 gives 1 to 255; a drawn 255 becomes 1.
    for (UINT8& b : out) b = static_cast<UINT8>(1 + Byte() % 255);
    out.push_back(0);
    return out;
  }
  // Makes n UTF-16 units from 1 to 0xFFFF, low byte first, then a zero unit: 2n + 2 bytes.
  // Unpaired surrogates can occur.
  Bytes Wide(size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
      const UINT16 c = static_cast<UINT16>(1 + random_() % 0xFFFF);
      out.push_back(static_cast<UINT8>(c));
      out.push_back(static_cast<UINT8>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
  }

 private:
  std::mt19937 random_;
};

// The length field counts the 4-byte header too and is stored low byte first, so two data bytes
// give 06 00.
Bytes Node(UINT8 type, UINT8 subType, const Bytes& data) {
  const size_t length = 4 + data.size();
  Bytes n = {type, subType, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)};
  n.insert(n.end(), data.begin(), data.end());
  return n;
}

// The first argument is taken by value, so the caller's bytes stay as they were and one end node
// can serve many paths.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes GuidBytes(const EFI_GUID& guid) {
  const auto* p = reinterpret_cast<const UINT8*>(&guid);
  return {p, p + sizeof guid};
}

// A well-formed node of each kind with the drivers' conversion a text for: random fields, and
// for the fields that choose a form, each choice in turn.
Bytes SomeNode(Nodes& r, size_t pick) {
  static const EFI_GUID* const kMessagingVendors[] = {&EFI_PC_ANSI_GUID,
                                                      &EFI_VT_100_GUID,
                                                      &EFI_VT_100_PLUS_GUID,
                                                      &EFI_VT_UTF8_GUID,
                                                      &EFI_DEBUGPORT_PROTOCOL_GUID,
                                                      &DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL,
                                                      &EFI_SAS_DEVICE_PATH_GUID};
  static const EFI_GUID* const kRamDisks[] = {&EFI_VIRTUAL_DISK_GUID, &EFI_VIRTUAL_CD_GUID,
                                              &EFI_PERSISTENT_VIRTUAL_DISK_GUID, &EFI_PERSISTENT_VIRTUAL_CD_GUID};
  static const UINT16 kPnp[] = {0x0A03, 0x0A08, 0x0604, 0x0301, 0x0501, 0x0401, 0x0C09};
  static const UINT8 kUsbClasses[] = {0x01, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09,
                                      0x0A, 0x0B, 0x0E, 0xDC, 0xE0, 0xFE, 0x42};
  // Cases 0 to 50 and the default for 51 make 52 kinds. The loop and the random neighbours in the
  // first test use the same number, so a new case must raise all three.
  switch (pick % 52) {
    case 0:
      return Node(1, 1, r.Random(2));
    case 1:
      return Node(1, 2, r.Random(1));
    case 2:
      return Node(1, 3, r.Random(20));
    case 3:
      return Node(1, 4, r.Random(16 + r.Below(6)));
    case 4:
      return Node(1, 5, r.Random(4));
    case 5:
      return Node(1, 6, r.Random(9));
    case 6: {  // ACPI: named PNP devices, other PNP ids, other ids
      Bytes hid = r.Random(4);
      if (r.Below(4) != 0) {
        const UINT16 id = kPnp[r.Below(std::size(kPnp))];
        // The 32-bit id is stored low byte first: 0x0A03 becomes D0 41 03 0A, which the table test
        // below shows as PciRoot. One draw in four stays wholly random.
        hid = {0xD0, 0x41, static_cast<UINT8>(id), static_cast<UINT8>(id >> 8)};
      }
      return Node(2, 1, Cat(hid, r.Random(4)));
    }
    case 7: {  // expanded ACPI: three strings, each sometimes empty
      Bytes data = r.Random(12);
      // An empty string still adds its terminator, so there are three strings to find in each
      // node.
      for (int i = 0; i < 3; ++i) data = Cat(data, r.Text(r.Below(3) == 0 ? 0 : 1 + r.Below(6)));
      return Node(2, 2, data);
    }
    case 8:
      return Node(2, 3, r.Random(4 * (1 + r.Below(3))));
    case 9: {
      Bytes data = r.Random(4);
      // Controller and drive each have two defined values, 0 and 1; a 2 tries a value outside
      // them.
      data[0] = static_cast<UINT8>(r.Below(3));
      data[1] = static_cast<UINT8>(r.Below(3));
      return Node(3, 1, data);
    }
    case 10:
      return Node(3, 2, r.Random(4));
    case 11:
      return Node(3, 3, r.Random(20));
    case 12:
      return Node(3, 4, r.Random(12));
    case 13:
      return Node(3, 5, r.Random(2));
    case 14:
      return Node(3, 6, r.Random(4));
    case 15:
      return Node(3, 9, r.Random(44));
    case 16: {  // messaging vendors: the named ones, the two structured ones, others
      Bytes guid =
          r.Below(3) == 0 ? r.Random(16) : GuidBytes(*kMessagingVendors[r.Below(std::size(kMessagingVendors))]);
      // At least 24 bytes follow the GUID, enough for the fixed fields of the SAS form. Up to
      // three more leave a tail of uneven length.
      return Node(3, 10, Cat(guid, r.Random(24 + r.Below(4))));
    }
    case 17: {
      Bytes data = r.Random(33);
      data[32] = static_cast<UINT8>(r.Below(4));
      return Node(3, 11, data);
    }
    case 18:
      // The shorter form ends before the gateway address and subnet mask, the longer one includes
      // them.
      return Node(3, 12, r.Random(r.Below(2) == 0 ? 15 : 23));
    case 19:
      // Again two lengths: the longer form adds the prefix length and the gateway address.
      return Node(3, 13, r.Random(r.Below(2) == 0 ? 39 : 56));
    case 20: {
      Bytes data = r.Random(15);
      if (r.Below(2) == 0) std::fill(data.begin() + 4, data.begin() + 12, 0);  // default baud rate
      // Parity is defined from 0 to 5 and stop bits from 0 to 3, so these ranges also reach values
      // without a meaning.
      data[13] = static_cast<UINT8>(r.Below(8));
      data[14] = static_cast<UINT8>(r.Below(5));
      return Node(3, 14, data);
    }
    case 21: {
      Bytes data = r.Random(7);
      data[4] = kUsbClasses[r.Below(std::size(kUsbClasses))];
      data[5] = static_cast<UINT8>(r.Below(5));
      return Node(3, 15, data);
    }
    case 22:
      return Node(3, 16, Cat(r.Random(6), r.Wide(r.Below(5))));
    case 23:
      return Node(3, 17, r.Random(1));
    case 24:
      return Node(3, 18, r.Random(6));
    case 25:
      return Node(3, 19, Cat(r.Random(14), r.Text(1 + r.Below(8))));
    case 26:
      return Node(3, 20, r.Random(2));
    case 27:
      return Node(3, 21, r.Random(20));
    case 28:
      return Node(3, 22, r.Random(20));
    case 29:
      return Node(3, 23, r.Random(12));
    case 30:
      // The data has no terminator and may be empty or contain a zero byte, so only the node's
      // length says where it ends.
      return Node(3, 24, r.Random(r.Below(12)));
    case 31:
      return Node(3, 25, r.Random(2));
    case 32:
      return Node(3, 26, r.Random(1));
    case 33:
      return Node(3, 27, r.Random(6));
    case 34:
      return Node(3, 28, r.Random(32));
    case 35:
      return Node(3, 29, r.Random(1));
    case 36:
      return Node(3, 30, r.Random(7));
    case 37: {
      // The first byte says whether the addresses are IPv6; zero to two slots of 16 bytes follow.
      Bytes data = {static_cast<UINT8>(r.Below(2))};
      return Node(3, 31, Cat(data, r.Random(16 * r.Below(3))));
    }
    case 38: {
      Bytes data = r.Random(38);
      data[37] = static_cast<UINT8>(r.Below(4));  // signature type
      return Node(4, 1, data);
    }
    case 39:
      return Node(4, 2, r.Random(20));
    case 40:
      return Node(4, 3, r.Random(16 + r.Below(6)));
    case 41:
      return Node(4, 4, r.Wide(r.Below(12)));
    case 42:
      return Node(4, 5, r.Random(16));
    case 43:
      return Node(4, 6, r.Random(16));
    case 44:
      return Node(4, 7, r.Random(16));
    case 45:
      return Node(4, 8, r.Random(20));
    case 46: {
      Bytes data = r.Random(34);
      if (r.Below(5) != 0) {
        const Bytes guid = GuidBytes(*kRamDisks[r.Below(std::size(kRamDisks))]);
        // The disk type GUID follows the 8-byte start and end addresses, hence offset 16. One draw
        // in five keeps a random type.
        std::copy(guid.begin(), guid.end(), data.begin() + 16);
      }
      return Node(4, 9, data);
    }
    case 47: {
      Bytes data = r.Random(4);
      data[0] = static_cast<UINT8>(r.Below(8));
      // The device type is 16 bits wide; clearing its high byte keeps it within 0 to 7.
      data[1] = 0;
      return Node(5, 1, Cat(data, r.Text(r.Below(6))));
    }
    case 48:
      // This ends one instance of a path, not the whole path, so the nodes after it must still be
      // converted.
      return Node(0x7F, 0x01, {});
    case 49:
      return Node(3, static_cast<UINT8>(0x30 + r.Below(8)), r.Random(r.Below(4)));  // subtypes without a row
    case 50:
      // Types run from 6 to 0x75, which stays below 0x7F, so a random node is never taken for an
      // end node.
      return Node(static_cast<UINT8>(6 + r.Below(0x70)), r.Byte(), r.Random(r.Below(4)));  // types without a name
    default:
      return Node(1, static_cast<UINT8>(7 + r.Below(5)), r.Random(r.Below(3)));
  }
}

class DevicePathTextTest : public support_test::SupportTest {
 protected:
  // The drivers' own text, as UTF-8.
  std::string Firmware(const Bytes& path) {
    CHAR16* text = FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), FALSE, TRUE);
    // A null result gets its own mark, because an empty text is a valid answer for a path that is
    // only an end node.
    if (text == nullptr) return "<null>";
    const std::string out = Utf16ToDisplay(std::u16string(reinterpret_cast<const char16_t*>(text)));
    // The string above is already a copy, so the pool block can go back to the active boot.
    Boot().BootServices().FreePool(text);
    return out;
  }
  // The text of the simulator's protocol, made in the active boot's pool.
  std::string Protocol(const Bytes& path) {
    CHAR16* text =
        DevicePathToText::PathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), FALSE, TRUE);
    if (text == nullptr) return "<null>";
    const std::string out = Utf16ToDisplay(std::u16string(reinterpret_cast<const char16_t*>(text)));
    Boot().BootServices().FreePool(text);
    return out;
  }
};

TEST_F(DevicePathTextTest, IsTheTextTheDriversOwnConversionGivesForEveryNodeKind) {
  Nodes r(20240501);
  const Bytes end = {0x7F, 0xFF, 0x04, 0x00};
  for (size_t round = 0; round < 40; ++round) {
    for (size_t kind = 0; kind < 52; ++kind) {
      // One to three nodes, the node of this kind among them.
      Bytes path;
      // The kind under test lands at a random place among up to three nodes, so separators and
      // neighbours are tried too. With count 3 and at 1 it stands in the middle.
      const size_t count = 1 + r.Below(3), at = r.Below(count);
      for (size_t i = 0; i < count; ++i) path = Cat(path, SomeNode(r, i == at ? kind : r.Below(52)));
      path = Cat(path, end);
      const std::optional<std::string> ours = DevicePathText(path);
      ASSERT_TRUE(ours.has_value());
      // Kind and round identify the failing path, as the fixed seed leads to it again on a rerun.
      ASSERT_EQ(*ours, Firmware(path)) << "kind " << kind << " round " << round;
      ASSERT_EQ(Protocol(path), *ours) << "kind " << kind << " round " << round;
    }
  }
}

TEST_F(DevicePathTextTest, ShowsTheTextsAFirmwareEngineerKnows) {
  struct Case {
    Bytes path;
    std::string text;
  };
  const Bytes end = {0x7F, 0xFF, 0x04, 0x00};
  // Stored order and shown order differ: the PCI bytes are function 2, then device 0x1F, but the
  // text gives the device first. The eight NVMe id bytes are shown last to first, and the unknown
  // subtype 0x30 appears in decimal as 48.
  const Case cases[] = {
      {Cat(Cat(Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}), Node(1, 1, {0x02, 0x1F})), end),
       "PciRoot(0x0)/Pci(0x1F,0x2)"},
      {Cat(Node(3, 0x17, {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), end), "NVMe(0x1,08-07-06-05-04-03-02-01)"},
      {Cat(Node(6, 2, {0xAB, 0xCD}), end), "Path(6,2,ABCD)"},
      {Cat(Node(3, 0x30, {}), end), "Msg(48)"},
      {end, ""},
  };
  for (const Case& c : cases) {
    // The fallback text keeps a missing result from passing as the empty text the last case
    // expects.
    EXPECT_EQ(DevicePathText(c.path).value_or("<none>"), c.text);
    EXPECT_EQ(Firmware(c.path), c.text);
  }
}

TEST(DevicePathText, GivesNothingForAPathThatDoesNotEnd) {
  const Bytes pci = Node(1, 1, {0, 0x1F});
  // The last two break the walk by length alone: 2 is less than the 4-byte header, and 40 is more
  // than the 8 bytes present, although a proper end node follows in both.
  const Bytes cases[] = {
      {},                                      // empty
      pci,                                     // no end node
      Cat(pci, {0x7F, 0xFF}),                  // an end node cut short
      Cat({1, 1, 2, 0}, {0x7F, 0xFF, 4, 0}),   // a node shorter than its header
      Cat({1, 1, 40, 0}, {0x7F, 0xFF, 4, 0}),  // a node running past the path
  };
  for (const Bytes& path : cases) EXPECT_FALSE(DevicePathText(path).has_value()) << path.size();
  // The cast gives the null argument the pointer type, so this checks the form that takes a path
  // without a size.
  EXPECT_FALSE(DevicePathText(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(nullptr)).has_value());
}

}  // namespace
}  // namespace sim::test
