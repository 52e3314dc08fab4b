// Device paths written as text in a scenario: every node text reads back to the bytes whose text
// it is (the support library's conversion), numbers and GUIDs in the forms a user writes them
// come out in its canonical form, and text that names no node says which and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/outside/device_path_text.h"
#include "sim/scenario/device_path_text_value.h"
#include "sim/scenario/scenario_error.h"
#include "tests/sim/scenario/scenario_fixture.h"

namespace sim::test {
namespace {

using scenario::ParseDevicePathText;
using scenario::ValueError;

// Text to bytes and back to text. A path the converter has no text for becomes "(no text)", so the
// comparison fails with a readable value instead of reading an empty optional.
std::string RoundTrip(std::string_view text) { return DevicePathText(ParseDevicePathText(text)).value_or("(no text)"); }

TEST(DevicePathTextValue, EveryNodeTextReadsBackToItself) {
  // Each entry has to be in canonical form already, since it is compared with its own output:
  // upper-case hex digits and no spaces. The last entry covers the generic forms, which give a
  // sub-type and optional data bytes as hex; Path gives the type as well, so Path(6,1,1234) is
  // type 6, sub-type 1 and the bytes 12 34.
  for (const char* text : {
           "PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF)",
           "PcieRoot(0x1)/Pci(0x0,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)",
           "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,8BE4DF61-93CA-11D2-AA0D-00E098032B8C,0x800,"
           "0x100000)/\\EFI\\BOOT\\BOOTX64.EFI",
           "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/HD(2,MBR,0x12345678,0x3F,0x1000)/\\boot.efi",
           "PciRoot(0x0)/Pci(0x1F,0x6)/MAC(001122334455,0x1)",
           "MemoryMapped(0xB,0xFFE00000,0xFFFFFFFF)/Fv(5C1E7A00-0001-4000-8000-000000000001)/"
           "FvFile(5C1E7A00-0002-4000-8000-000000000002)",
           "Fv(5C1E7A00-0001-4000-8000-000000000001)/Fv(5C1E7A00-0003-4000-8000-000000000003)",
           "VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)",
           "VenHw(5023B95C-DB26-429B-A648-BD47664C8012,0102FF)/Ctrl(0x2)",
           "VenMsg(5023B95C-DB26-429B-A648-BD47664C8012)",
           "PciRoot(0x0)/Pci(0x2,0x1)/Scsi(0x1,0x2)/CDROM(0x0,0x10,0x20)",
           "Acpi(PNP0C09,0x0)/Floppy(0x1)/Keyboard(0x0)/Serial(0x2)/ParallelPort(0x0)/PcCard(0x3)",
           "Acpi(0x12345678,0x5)",
           "Media(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)",
           "HardwarePath(9,AABB)/Msg(200)/MediaPath(12,00)/BbsPath(2)/Path(6,1,1234)",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RoundTrip(text), text);
  }
}

TEST(DevicePathTextValue, NumbersAndGuidsInAnyFormComeOutCanonical) {
  // Decimal is read and hex comes out: 28 is 0x1C and 65535 is 0xFFFF. The spaces after the commas
  // are dropped.
  EXPECT_EQ(RoundTrip("PciRoot(0)/Pci(28, 0)/Offset(0, 65535)"), "PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF)");
  EXPECT_EQ(RoundTrip("Fv(8be4df61-93ca-11d2-aa0d-00e098032b8c)"), "Fv(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)");
  // The partition number goes the other way, from 0x1 to decimal 1, while start and size become
  // hex: 2048 is 0x800 and 4096 is 0x1000.
  EXPECT_EQ(RoundTrip("HD(0x1,GPT,8be4df61-93ca-11d2-aa0d-00e098032b8c,2048,4096)"),
            "HD(1,GPT,8BE4DF61-93CA-11D2-AA0D-00E098032B8C,0x800,0x1000)");
}

TEST(DevicePathTextValue, BytesAreTheNodesAsUefiLaysThemOut) {
  // Each node starts with its type, its sub-type and a two-byte little-endian length that counts
  // this header: 0x0C is 4 + 4 + 4 for PciRoot. Pci stores the function before the device, so
  // (0x1C,0x2) becomes 02 1C. The file path is UTF-16 with a terminator, 4 + 2 + 2 = 8 bytes. The
  // closing end node is added by the parser.
  EXPECT_EQ(ParseDevicePathText("PciRoot(0x0)/Pci(0x1C,0x2)/a"),
            (std::vector<UINT8>{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // PciRoot
                                0x01, 0x01, 0x06, 0x00, 0x02, 0x1C,                          // Pci
                                0x04, 0x04, 0x08, 0x00, 'a',  0,    0,    0,                 // file path
                                0x7F, 0xFF, 0x04, 0x00}));
}

TEST(DevicePathTextValue, TextThatNamesNoNodeSaysWhichAndWhy) {
  // Messages are compared whole, so a change of wording, or a new node name in the known list, has
  // to be made here too. 0x100 is 256, one more than a byte holds. APM is neither GPT nor MBR, so
  // it is read as a number and fails as one.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "expected a device path, found an empty text"},
      {"PciRoot(0x0)//Pci(0x1,0x0)", "device path \"PciRoot(0x0)//Pci(0x1,0x0)\": an empty node between '/'"},
      {"Pci(0x1)", "device path node \"Pci(0x1)\": Pci takes 2 arguments, found 1"},
      {"Pci(0x100,0x0)", "device path node \"Pci(0x100,0x0)\": \"0x100\" is larger than 255"},
      {"Pci(one,0x0)", "device path node \"Pci(one,0x0)\": expected a number (decimal or 0x hex), found \"one\""},
      {"Fv(5C1E7A00)",
       "device path node \"Fv(5C1E7A00)\": expected a GUID (8-4-4-4-12 hex digits), found "
       "\"5C1E7A00\""},
      {"VenHw(5023B95C-DB26-429B-A648-BD47664C8012,ABC)",
       "device path node \"VenHw(5023B95C-DB26-429B-A648-BD47664C8012,ABC)\": expected hex bytes, found an odd "
       "number of digits in \"ABC\""},
      {"HD(1,APM,0,0,0)", "device path node \"HD(1,APM,0,0,0)\": expected a number (decimal or 0x hex), found \"APM\""},
      {"Path(0x7F,0xFF)", "device path node \"Path(0x7F,0xFF)\": an end node is added, not written"},
      {"Uart(115200,8,N,1)",
       "device path node \"Uart(115200,8,N,1)\": no node is called Uart (known: PciRoot, PcieRoot, Floppy, "
       "Keyboard, Serial, ParallelPort, Pci, PcCard, MemoryMapped, VenHw, Ctrl, Scsi, USB, VenMsg, MAC, Sata, "
       "NVMe, CDROM, VenMedia, Media, FvFile, Fv, Offset, HD, Acpi, HardwarePath, AcpiPath, Msg, MediaPath, "
       "BbsPath, Path)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      (void)ParseDevicePathText(c.text);
      // Without this, a text that parses by mistake would pass, because the only comparison sits
      // in the catch block.
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(DevicePathTextValue, AnExternalImageTakesItsPathAsTextOrBytes) {
  const std::vector<UINT8> bytes = ParseDevicePathText("PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF)");
  // The second image spells out the same path in bytes, with spaces between groups ignored. Its
  // last node before the end is the Offset: length 0x18 is a 4-byte header, 4 reserved bytes and
  // two 8-byte offsets, 0 and 0xFFFF.
  const Machine machine =
      LoadScenarioText(
          "[[external-image]]\npath = \"PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF)\"\ndata = [1]\n"
          "[[external-image]]\npath = { hex = \"02010C00D041030A00000000 0101060000 1C "
          "04081800 00000000 0000000000000000 FFFF000000000000 7FFF0400\" }\ndata = [1]\n",
          "test.toml", {})
          .machine;
  ASSERT_EQ(machine.externalImages.size(), 2u);
  EXPECT_EQ(machine.externalImages[0].path, bytes);
  EXPECT_EQ(machine.externalImages[1].path, bytes);
  // An image given no name of its own is shown by its path's text.
  EXPECT_EQ(machine.externalImages[0].displayName, "PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF)");
}

}  // namespace
}  // namespace sim::test
