// `dxesim devpath` as a user runs it: one line of text per argument, errors naming the
// argument on stderr, exit status 1 when any argument failed.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/dxesim/run_dxesim.h"

namespace {

using dxesim_test::Outcome;

Outcome RunDevpath(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"devpath"};
  all.insert(all.end(), args.begin(), args.end());
  return dxesim_test::RunDxesim(all);
}

const std::string kBootFile =
    "02010C00 D041030A 00000000"                  // PciRoot(0x0)
    "01010600 021F"                                // Pci(0x1F,0x2)
    "03120A00 0000 FFFF 0000"                      // Sata(0x0,0xFFFF,0x0)
    "04012A00 01000000 0008000000000000 0000100000000000"
    "443322116655887799AABBCCDDEEFF00 02 02"       // HD(1,GPT,...)
    "04041200 5C004500460049005C0041000000"        // \EFI\A
    "7FFF0400";

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

const Case kCases[] = {
    {"a boot file on a GPT partition",
     {kBootFile},
     "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,11223344-5566-7788-99AA-BBCCDDEEFF00,0x800,0x100000)/"
     "\\\\EFI\\\\A\n",
     "",
     0},
    {"separators between bytes, any case", {"7f:ff:04:00", "7F-FF-04-00", "7f ff\t04 00"}, "\n\n\n", "", 0},
    {"one line per argument, in order", {"02010C00D041030A000000007FFF0400", "01010600031F7FFF0400"},
     "PciRoot(0x0)\nPci(0x1F,0x3)\n", "", 0},
    {"the driver's flags by default", {"0301080001000300 7FFF0400", "030A1400 6560A6DF19B4D3119A2D0090273FC14D 7FFF0400"},
     "Ata(Secondary,Master,0x3)\nVenVt100()\n", "", 0},
    {"display-only forms", {"--display-only", "0301080001000300 7FFF0400"}, "Ata(0x3)\n", "", 0},
    {"vendor forms without shortcuts",
     {"--no-shortcuts", "030A1400 6560A6DF19B4D3119A2D0090273FC14D 7FFF0400"},
     "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)\n", "", 0},
    {"bytes after the end-of-path node are not part of the path",
     {"01010600031F 7FFF0400 01010600021F", "01010600031F 7FFF0400 FF"}, "Pci(0x1F,0x3)\nPci(0x1F,0x3)\n", "", 0},
    {"a file name beyond ASCII in UTF-8", {"04040E00 5C004200FC0072000000 7FFF0400"}, "\\\\B\xC3\xBCr\n", "", 0},
    {"a bad argument among good ones",
     {"7FFF0400", "7FFF04", "01010600031F7FFF0400"},
     "\nPci(0x1F,0x3)\n",
     "dxesim devpath: argument 2 \"7FFF04\": not a valid device path: the bytes end inside the node header at offset 0 "
     "(3 of 4 bytes)\n",
     1},
};

TEST(DxesimDevpath, PrintsTheTextOfEachPath) {
  for (const Case& c : kCases) {
    Outcome o = RunDevpath(c.args);
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.status, c.status) << c.what;
  }
}

// A one-node path: a file-path node holding Name, then the end-of-path node, as hex.
std::string FilePathHex(const std::u16string& name) {
  std::string hex;
  char byte[3];
  auto put = [&](unsigned v) {
    std::snprintf(byte, sizeof byte, "%02X", v & 0xFF);
    hex += byte;
  };
  const size_t length = 4 + 2 * (name.size() + 1);
  put(0x04), put(0x04), put(length), put(length >> 8);
  for (char16_t c : name) put(c), put(c >> 8);
  put(0), put(0);
  return hex + "7FFF0400";
}

struct EscapeCase {
  std::u16string name;
  std::string shown;  // the line printed, without its line feed
};

// Text from a variable the operating system wrote may hold anything: what would break the
// line, drive the terminal or not show as itself is printed escaped, and the backslash too.
const EscapeCase kEscapes[] = {
    {u"A\nB", "A\\nB"},
    {u"a\rb\tc", "a\\rb\\tc"},
    {u"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
    {u"\x01\x7F", "\\x01\\x7F"},
    {u"\u0085\u009B\u00AD", "\\x85\\x9B\\xAD"},  // C1 controls (NEL, CSI) and the soft hyphen
    {u"\\EFI\\BOOT", "\\\\EFI\\\\BOOT"},
    {u"\\x41", "\\\\x41"},  // an escape's own text stays apart from an escape
    {u"a\u2028b\u2029", "a\\u2028b\\u2029"},
    {u"\u202Etxt.exe\u202C\u200B\u2066\uFEFF", "\\u202Etxt.exe\\u202C\\u200B\\u2066\\uFEFF"},
    {u"\uFFFF\uFFFE\uFDD0", "\\uFFFF\\uFFFE\\uFDD0"},
    {std::u16string{0xD800, u'x', 0xDC00}, "\\uD800x\\uDC00"},    // surrogates not in a pair
    {std::u16string{u'a', 0xD83D}, "a\\uD83D"},                   // a pair cut off at the end
    {u"\U0001F600", "\xF0\x9F\x98\x80"},                          // a pair that is printable
    {u"\U000E0041\U0010FFFF", "\\U000E0041\\U0010FFFF"},          // a tag, a noncharacter
    {u"\u00FC\u20AC\u03A9 \u00A0~", "\xC3\xBC\xE2\x82\xAC\xCE\xA9 \xC2\xA0~"},  // printable, kept
};

TEST(DxesimDevpath, TextThatIsNotPrintableIsShownEscaped) {
  for (const EscapeCase& c : kEscapes) {
    const std::string hex = FilePathHex(c.name);
    Outcome o = RunDevpath({hex});
    EXPECT_EQ(o.out, c.shown + "\n") << hex;
    EXPECT_EQ(o.err, "") << hex;
    EXPECT_EQ(o.status, 0) << hex;
  }
  // 8-bit text of a node (a URI) likewise; the display-only form changes nothing in it.
  for (const char* flag : {"--no-shortcuts", "--display-only"}) {
    Outcome uri = RunDevpath({flag, "03180C00 611B5B306D9B0A7A 7FFF0400"});
    EXPECT_EQ(uri.out, "Uri(a\\x1B[0m\\x9B\\nz)\n") << flag;
    EXPECT_EQ(uri.status, 0) << flag;
  }
}

TEST(DxesimDevpath, ArgumentsEchoedInErrorsAreEscaped) {
  Outcome o = RunDevpath({"7F\x1B[2J", "\xC3\xA9\"\\"});
  EXPECT_EQ(o.err,
            "dxesim devpath: argument 1 \"7F\\x1B[2J\": invalid hex: '\\x1B' at position 3 is not a hex digit\n"
            "dxesim devpath: argument 2 \"\\xC3\\xA9\\\"\\\\\": invalid hex: '\\xC3' at position 1 is not a hex "
            "digit\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.status, 1);
}

struct ErrorCase {
  std::string argument;
  std::string message;  // after "dxesim devpath: argument 1 "<argument>": "
};

const ErrorCase kErrors[] = {
    {"7FGF0400", "invalid hex: 'G' at position 3 is not a hex digit"},
    {"0x7FFF0400", "invalid hex: 'x' at position 2 is not a hex digit"},
    {"7FFF040", "invalid hex: odd number of hex digits: the last byte has one digit"},
    {"7F F 04 00", "invalid hex: a separator at position 5 splits a byte"},
    {"", "invalid hex: no bytes"},
    {" : ", "invalid hex: no bytes"},
    {"01010600021F", "not a valid device path: no end-of-path node (7F FF 04 00) within the 6 bytes"},
    {"0101020000007FFF0400",
     "not a valid device path: node at offset 0 (type 0x01, subtype 0x01) has Length 2, below 4"},
    {"02010C00D041030A00000000 0101FF00021F 7FFF0400",
     "not a valid device path: node at offset 12 (type 0x01, subtype 0x01) has Length 255 but only 10 bytes are left"},
    {"7FFF0800 00000000", "not a valid device path: end-of-path node at offset 0 has Length 8, not 4"},
    {"04040800 5C004100 7FFF0400",
     "not a valid device path: file-path node at offset 0 (type 0x04, subtype 0x04) does not end in a NUL character"},
    {"7F010400", "not a valid device path: no end-of-path node (7F FF 04 00) within the 4 bytes"},
};

TEST(DxesimDevpath, BadArgumentsAreNamedAndFailTheRun) {
  for (const ErrorCase& c : kErrors) {
    Outcome o = RunDevpath({c.argument});
    EXPECT_EQ(o.err, "dxesim devpath: argument 1 \"" + c.argument + "\": " + c.message + "\n") << c.argument;
    EXPECT_EQ(o.out, "") << c.argument;
    EXPECT_EQ(o.status, 1) << c.argument;
  }
}

TEST(DxesimDevpath, UsageErrorsAndHelp) {
  Outcome none = RunDevpath({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("HEX is required"), std::string::npos) << none.err;

  Outcome help = RunDevpath({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--display-only"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--no-shortcuts"), std::string::npos) << help.out;
}

}  // namespace
