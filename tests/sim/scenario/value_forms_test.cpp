// Values as a firmware engineer writes them: integers in every TOML form, GUIDs by registry
// form or name, attributes by name, data in each of its forms, statuses and clock times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/scenario/data_value.h"
#include "sim/scenario/guid_value.h"
#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_error.h"
#include "sim/scenario/variable_attributes.h"
#include "tests/sim/scenario/scenario_fixture.h"
#include "uefi/guids.h"

namespace sim::test {
namespace {

using scenario::ValueError;

// Checks how values written in a scenario turn into numbers, GUIDs, bytes, statuses and times, and
// which spellings are refused. Some cases call the scenario parsers directly and expect ValueError
// for bad text; the others load a whole scenario and read the result back from the Machine, which
// also covers the path from key to field. This helper serves the second kind: it parses text under
// the name test.toml, which is why an expected error message begins with that name.
Machine Load(std::string_view text) { return LoadScenarioText(text, "test.toml", {}).machine; }

TEST(ValueForms, IntegersInEveryTomlForm) {
  const struct {
    const char* written;
    UINT32 value;
  } cases[] = {{"123", 123},
               {"0x7B", 123},
               {"0x7b", 123},
               {"0o173", 123},
               {"0b1111011", 123},
               {"1_000_000", 1000000},
               {"0xDEAD_BEEF", 0xDEADBEEF},
               {"+5", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The literal is pasted in without quotes, so TOML itself reads it as an integer. The 123 rows
    // agree by arithmetic: 0x7B is 7*16 + 11, and 0o173 is 64 + 56 + 3.
    EXPECT_EQ(Load(std::string("[hardware]\ncpuid-leaf1-eax = ") + c.written + "\n").hardware.cpuidLeaf1Eax, c.value);
  }
}

TEST(ValueForms, GuidsInRegistryFormOfEitherCaseOrByName) {
  const EFI_GUID global = EFI_GLOBAL_VARIABLE;
  for (const char* text :
       {"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "8be4df61-93ca-11d2-aa0d-00e098032b8c", "EFI_GLOBAL_VARIABLE"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(GuidEquals(scenario::ParseGuidValue(text), global));
  }
  EXPECT_TRUE(
      GuidEquals(scenario::ParseGuidValue("EFI_IMAGE_SECURITY_DATABASE_GUID"), EFI_IMAGE_SECURITY_DATABASE_GUID));
  EXPECT_TRUE(GuidEquals(scenario::ParseGuidValue("SetupVariableGuid"), SetupVariableGuid));
  // The second and fourth registry forms are 36 characters long, the same as a valid GUID, so a
  // length check alone would let them through; the dash positions and each digit must be checked
  // too. The last entry shows that names are case-sensitive although hex digits are not.
  for (const char* bad :
       {"", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C0", "8BE4DF6193CA-11D2-AA0D-00E098032B8C-",
        "{8BE4DF61-93CA-11D2-AA0D-00E098032B8}", "8BE4DF61-93CA-11D2-AA0D-00E098032B8 ", "efi_global_variable"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(scenario::ParseGuidValue(bad), ValueError);
  }
}

TEST(ValueForms, AttributesByShortOrUefiNameOrNumber) {
  // Names combine by OR and spaces around a bar are ignored: NV, BS, RT and AT give 0x01 | 0x02 |
  // 0x04 | 0x20 = 0x27.
  const struct {
    const char* written;
    UINT32 value;
  } names[] = {
      {"NV|BS|RT", 0x07},
      {" NV | BS | RT | AT ", 0x27},
      {"EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS", 0x03},
      {"HR | AW | AP | EA", 0x08 | 0x10 | 0x40 | 0x80},
      {"BS", 0x02},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(scenario::ParseVariableAttributes(c.written), c.value);
  }
  // Empty text, an empty term at the end or in the middle, a lower-case name and a missing bar are
  // all errors, not a mask of zero or a partial one.
  for (const char* bad : {"", "NV |", "NV || BS", "nv", "NV BS"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(scenario::ParseVariableAttributes(bad), ValueError);
  }
  const Machine numeric =
      Load("[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\nattributes = 0x27\ndata = [1]\n");
  // Stops the test here if the list is empty, so that the index below stays in range.
  ASSERT_EQ(numeric.variables.nonVolatile.size(), 1u);
  EXPECT_EQ(numeric.variables.nonVolatile[0].attributes, 0x27u);
}

// The surrogate pair works out as follows: F0 9F 98 80 is U+1F600; less 0x10000 that leaves
// 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00, each stored low byte first.
TEST(ValueForms, DataAsHexTextAndSixteenBitText) {
  EXPECT_EQ(scenario::DecodeHex(""), std::vector<UINT8>{});
  EXPECT_EQ(scenario::DecodeHex("00ff7Fa0"), (std::vector<UINT8>{0x00, 0xFF, 0x7F, 0xA0}));
  EXPECT_EQ(scenario::DecodeHex(" 01\t02\r\n03 \n"), (std::vector<UINT8>{1, 2, 3}));
  // White space may stand between bytes but not inside one, so "0 1" is refused rather than read
  // as 0x01.
  for (const char* bad : {"0", "0 1", "0x01", "zz", "01-02"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(scenario::DecodeHex(bad), ValueError);
  }
  // Sixteen-bit text is UTF-16LE, a character beyond the BMP as a surrogate pair, no terminator.
  EXPECT_EQ(scenario::Utf16LeBytes("A\xC3\xA9\xF0\x9F\x98\x80"),
            (std::vector<UINT8>{'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}));

  // In a scenario: a multi-line hex string, 8-bit text with a terminator written out.
  const Machine m = Load(
      "[[variable]]\nname = \"H\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { hex = \"\"\"\n01 02\n03\n\"\"\" }\n"
      "[[variable]]\nname = \"T\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { text = \"ab\\u0000\" }\n"
      "[[variable]]\nname = \"W\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { text16 = \"a\\u0000\" }\n");
  // None of the three entries gives attributes, and all still land in the non-volatile list, in
  // the order written.
  ASSERT_EQ(m.variables.nonVolatile.size(), 3u);
  EXPECT_EQ(m.variables.nonVolatile[0].data, (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(m.variables.nonVolatile[1].data, (std::vector<UINT8>{'a', 'b', 0}));
  // The written-out terminator is widened like any other character, so two characters make four
  // bytes.
  EXPECT_EQ(m.variables.nonVolatile[2].data, (std::vector<UINT8>{'a', 0, 0, 0}));
}

TEST(ValueForms, DataFilesAreReadRelativeToTheScenario) {
  const TempDir dir;
  dir.Write("sub/blobs/key.bin", std::vector<UINT8>{0xCA, 0xFE});
  // The scenario sits in sub, so blobs/key.bin is found only if it is resolved against the
  // scenario's own directory. The second variable names the same file by its full path.
  const auto scenario = dir.Write("sub/s.toml",
                                  "[[variable]]\nname = \"K\"\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
                                  "data = { file = \"blobs/key.bin\" }\n"
                                  "[[variable]]\nname = \"L\"\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
                                  "data = { file = \"" +
                                      (dir.Path() / "sub/blobs/key.bin").string() + "\" }\n");
  const Machine m = LoadScenarioFile(scenario, {}).machine;
  ASSERT_EQ(m.variables.nonVolatile.size(), 2u);
  EXPECT_EQ(m.variables.nonVolatile[0].data, (std::vector<UINT8>{0xCA, 0xFE}));
  EXPECT_EQ(m.variables.nonVolatile[1].data, (std::vector<UINT8>{0xCA, 0xFE}));
}

TEST(ValueForms, StatusesByNameOrNumber) {
  const Machine m = Load(
      "[[variable-fault]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\nread-status = \"EFI_NOT_FOUND\"\n"
      "write-status = \"0x8000000000000008\"\n"
      "[[variable-fault]]\nname = \"B\"\nguid = \"EFI_GLOBAL_VARIABLE\"\nread-status = 2\n");
  ASSERT_EQ(m.variables.faults.size(), 2u);
  EXPECT_EQ(m.variables.faults[0].readStatus, EFI_NOT_FOUND);
  // The status is quoted in the scenario because TOML integers are signed 64-bit and this one has
  // the top bit set. That bit marks an error, and the 8 below it is write-protected.
  EXPECT_EQ(m.variables.faults[0].writeStatus, EFI_WRITE_PROTECTED);
  // Without the top bit, 2 is a warning, not the error that shares its low digits.
  EXPECT_EQ(m.variables.faults[1].readStatus, EFI_WARN_DELETE_FAILURE);
  // A status left out of the entry reads as success.
  EXPECT_EQ(m.variables.faults[1].writeStatus, EFI_SUCCESS);
  // Column 15 is the opening quote of the value, not the start of the key.
  EXPECT_EQ(
      ScenarioErrorOf("[[variable-fault]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\nread-status = \"0x8G\"\n"),
      "test.toml:4:15: variable-fault[0].read-status: expected a 64-bit hex number, found \"0x8G\"");
}

TEST(ValueForms, ClockEpochsLocalOrWithAnOffset) {
  // A time with no offset gets the unspecified zone, which is distinct from Z, stored as 0. The
  // offset -05:30 becomes minutes, -(5*60 + 30) = -330, and the fraction becomes 123 nanoseconds.
  const struct {
    const char* written;
    EFI_TIME time;
  } cases[] = {
      {"2026-03-04T05:06:07", {2026, 3, 4, 5, 6, 7, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0}},
      {"2026-03-04 05:06:07Z", {2026, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0}},
      {"2026-03-04T05:06:07.000000123-05:30", {2026, 3, 4, 5, 6, 7, 0, 123, -330, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_TRUE(Load(std::string("[hardware]\nclock-epoch = ") + c.written + "\n").hardware.clockEpoch == c.time);
  }
}

TEST(ValueForms, TheNearestNameCountsASwapAsOneEdit) {
  EXPECT_EQ(scenario::EditDistance("boot-limti", "boot-limit"), 1u);
  // Case is ignored, so a name typed in capitals is at distance zero.
  EXPECT_EQ(scenario::EditDistance("BOOT-LIMIT", "boot-limit"), 0u);
  EXPECT_EQ(scenario::EditDistance("", "abc"), 3u);
  // Two substitutions, k to s and e to i, and one added g.
  EXPECT_EQ(scenario::EditDistance("kitten", "sitting"), 3u);
  const std::string_view names[] = {"device", "device-id", "function"};
  EXPECT_EQ(scenario::NearestName("devcie", names), "device");
  // One swap reaches device-id, while the shorter device needs three deletions.
  EXPECT_EQ(scenario::NearestName("device-di", names), "device-id");
  // With no candidates the answer is empty text, not an error.
  EXPECT_EQ(scenario::NearestName("x", {}), "");
}

}  // namespace
}  // namespace sim::test
