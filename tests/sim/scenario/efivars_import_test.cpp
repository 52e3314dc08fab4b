// Variables from a copy of Linux's efivarfs: what is seeded, what gives the Secure Boot state,
// what is skipped with a warning, and every entry that is refused, named by its file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/sim/scenario/scenario_fixture.h"
#include "uefi/guids.h"

namespace sim::test {
namespace {

// String literals rather than constants, so that "BootOrder-" GLOBAL joins into one file name at
// compile time. The digits are lower case, as efivarfs writes them.
#define GLOBAL "8be4df61-93ca-11d2-aa0d-00e098032b8c"
#define SECURITY_DB "d719b2cb-3d3a-4596-a3bc-dad00e67656f"
#define VENDOR "0d1a5e00-1111-4222-8333-444455556601"
// The same GUID as VENDOR in binary form; the two have to change together.
constexpr EFI_GUID kVendor = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};

// An efivarfs file: the attributes, little endian, then the data.
std::vector<UINT8> Efivar(UINT32 attributes, std::vector<UINT8> data) {
  // Lowest byte first: 0x107 is stored as 07 01 00 00.
  std::vector<UINT8> bytes = {static_cast<UINT8>(attributes), static_cast<UINT8>(attributes >> 8),
                              static_cast<UINT8>(attributes >> 16), static_cast<UINT8>(attributes >> 24)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// The helpers are public because the lambdas in the table of bad entries call them through an
// EfivarsImport reference, which protected access would not allow even from a derived test.
class EfivarsImport : public testing::Test {
 public:
  // Writes the scenario beside the efivars folder, which its relative directory key names. The
  // extra text follows the [efivars] table, so it has to open a table of its own or its keys would
  // land in that one.
  LoadedScenario Load(const std::string& extra = "") {
    return LoadScenarioFile(dir_.Write("s.toml", "[efivars]\ndirectory = \"efivars\"\n" + extra), {});
  }
  // An empty result means the scenario loaded. Exceptions other than ScenarioError pass through
  // and fail the test.
  std::string ErrorOf(const std::string& extra = "") {
    try {
      (void)Load(extra);
    } catch (const ScenarioError& e) {
      return e.what();
    }
    return "";
  }
  std::string Entry(const std::string& name) const { return (dir_.Path() / "efivars" / name).string(); }
  std::string Prefix() const { return (dir_.Path() / "s.toml").string() + ":2:13: efivars.directory: "; }
  void Put(const std::string& name, std::vector<UINT8> bytes) { dir_.Write("efivars/" + name, bytes); }

 protected:
  TempDir dir_;
};

TEST_F(EfivarsImport, SeedsNonVolatileVariablesTakesTheSecureBootStateAndSkipsVolatileOnes) {
  // The attribute bits used below are 0x1 non-volatile, 0x2 boot-service access, 0x4 runtime
  // access and 0x20 time-based authentication. So 0x7 is seeded, while 0x6 lacks the non-volatile
  // bit and marks a volatile variable.
  Put("BootOrder-" GLOBAL, Efivar(0x7, {1, 0, 2, 0}));
  Put("db-" SECURITY_DB, Efivar(0x27, {0xA1, 0xA2}));  // authenticated: seeded as such
  Put("My-Var-" VENDOR, Efivar(0x3, {9}));             // a name with dashes of its own
  Put("SecureBoot-" GLOBAL, Efivar(0x6, {1}));
  Put("SetupMode-" GLOBAL, Efivar(0x6, {0}));
  Put("AuditMode-" GLOBAL, Efivar(0x6, {0}));
  Put("ConOutDev-" GLOBAL, Efivar(0x6, {1, 2}));
  Put("SecureBoot-" VENDOR, Efivar(0x7, {5}));  // not the global GUID: an ordinary variable

  const LoadedScenario loaded = Load();
  Machine expected;
  // The machine takes its name from the file s.toml.
  expected.name = "s";
  // Listed in byte order of the file names, where upper case comes before lower, so db is last.
  // Attributes are set only where they differ from the 0x7 that AddNvVariable has to give by
  // default.
  AddNvVariable(expected, u"BootOrder", EFI_GLOBAL_VARIABLE, std::vector<UINT8>{1, 0, 2, 0});
  AddNvVariable(expected, u"My-Var", kVendor, std::vector<UINT8>{9}).attributes = 0x3;
  AddNvVariable(expected, u"SecureBoot", kVendor, std::vector<UINT8>{5});
  AddNvVariable(expected, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, std::vector<UINT8>{0xA1, 0xA2}).attributes = 0x27;
  // The three global state variables end up in these fields and not among the seeded variables.
  expected.variables.secureBoot = 1;
  expected.variables.setupMode = 0;
  expected.variables.auditMode = 0;
  EXPECT_TRUE(loaded.machine == expected);
  // One warning only: SecureBoot, SetupMode and AuditMode are volatile as well, but their values
  // are used, so they are not reported as skipped.
  EXPECT_EQ(loaded.warnings, std::vector<std::string>{Entry("ConOutDev-" GLOBAL) +
                                                      ": skipped the volatile variable ConOutDev (the firmware makes "
                                                      "it afresh at every boot)"});
}

TEST_F(EfivarsImport, TheScenarioOwnKeysComeAfterTheImport) {
  Put("BootOrder-" GLOBAL, Efivar(0x7, {1, 0}));
  Put("SecureBoot-" GLOBAL, Efivar(0x6, {1}));
  const Machine m = Load(
                        "[[variable]]\nname = \"BootOrder\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [3, 0]\n"
                        "[secure-boot]\nsecure-boot = 0\n")
                        .machine;
  // The scenario's BootOrder replaces the imported one instead of standing beside it as a
  // duplicate.
  ASSERT_EQ(m.variables.nonVolatile.size(), 1u);
  EXPECT_EQ(m.variables.nonVolatile[0].data, (std::vector<UINT8>{3, 0}));
  EXPECT_EQ(m.variables.secureBoot, 0);
}

TEST_F(EfivarsImport, AnEntryThatIsNotAVariableIsAnErrorNamingItsFile) {
  struct Case {
    const char* what;
    std::string entry;
    std::function<void(EfivarsImport&, const std::string&)> make;
    std::string problem;
    // Extra scenario text for the cases that need smaller limits than the default.
    std::string limits = "";
  };
  const auto file = [](std::vector<UINT8> bytes) {
    // Captures the bytes by value, since the returned function runs long after this call has
    // ended.
    return [bytes](EfivarsImport& t, const std::string& name) { t.Put(name, bytes); };
  };
  // Sizes count a name as UTF-16 with its terminator. Big with 60 bytes takes (3 + 1) * 2 + 60 =
  // 68, over 64 although the data alone would fit; with 65 bytes the data is already too much. Zz
  // takes (2 + 1) * 2 + 20 = 26, and with the 5 of A that makes 31, one over 30.
  const std::vector<Case> cases = {
      {"a symbolic link", "Link-" GLOBAL,
       [](EfivarsImport& t, const std::string& name) {
         // The target's own name has no GUID and would be an error too, but Link sorts before it
         // and is the one reported.
         t.Put("target", Efivar(0x7, {1}));
         // A failed ASSERT leaves only this lambda; the loop below goes on and compares the error
         // all the same.
         ASSERT_EQ(symlink("target", t.Entry(name).c_str()), 0);
       },
       "a symbolic link, which is not followed"},
      {"a FIFO", "Fifo-" GLOBAL,
       [](EfivarsImport& t, const std::string& name) { ASSERT_EQ(mkfifo(t.Entry(name).c_str(), 0600), 0); },
       "not a regular file (a FIFO)"},
      {"a directory", "Dir-" GLOBAL,
       [](EfivarsImport& t, const std::string& name) { std::filesystem::create_directories(t.Entry(name)); },
       "not a regular file (a directory)"},
      {"a name without a GUID", "notes.txt", file(Efivar(0x7, {1})),
       "not named Name-GUID, as efivarfs names a variable's file"},
      {"a GUID with a bad digit", "Boot0001-8be4df61-93ca-11d2-aa0d-00e098032bzz", file(Efivar(0x7, {1})),
       "not named Name-GUID, as efivarfs names a variable's file"},
      {"an empty name", "-" GLOBAL, file(Efivar(0x7, {1})), "not named Name-GUID, as efivarfs names a variable's file"},
      {"a short file", "Short-" GLOBAL, file({7, 0, 0}),
       "shorter than the 4 bytes of attributes that start a variable's file"},
      {"a Secure Boot state of 2", "SecureBoot-" GLOBAL, file(Efivar(0x6, {2})),
       "SecureBoot must be one byte, 0 or 1, found 2"},
      {"a Secure Boot state of two bytes", "SetupMode-" GLOBAL, file(Efivar(0x6, {1, 0})),
       "SetupMode must be one byte, 0 or 1"},
      {"an AuditMode without data", "AuditMode-" GLOBAL, file(Efivar(0x6, {})), "AuditMode must be one byte, 0 or 1"},
      {"a variable without boot-service access", "NvOnly-" GLOBAL, file(Efivar(0x1, {1})),
       "every variable has BS (boot-service access)"},
      {"bits that are not attributes", "Odd-" GLOBAL, file(Efivar(0x107, {1})),
       "bits 0x100 are not variable attributes"},
      {"a variable without data", "Empty-" GLOBAL, file(Efivar(0x7, {})), "holds no data (a variable always has some)"},
      {"a file larger than the largest variable", "Big-" GLOBAL, file(Efivar(0x7, std::vector<UINT8>(65))),
       "holds more than the 64 bytes of the largest variable (variable-limits.maximum-variable-bytes)",
       "[variable-limits]\nmaximum-variable-bytes = 64\n"},
      {"a name and data larger than the largest variable", "Big-" GLOBAL, file(Efivar(0x7, std::vector<UINT8>(60))),
       "Big takes 68 bytes, more than the 64 of the largest variable (variable-limits.maximum-variable-bytes)",
       "[variable-limits]\nmaximum-variable-bytes = 64\n"},
      {"more than the store holds", "Zz-" GLOBAL, file(Efivar(0x7, std::vector<UINT8>(20))),
       "the variables up to this one take 31 bytes, more than the 30 of the non-volatile store "
       "(variable-limits.non-volatile-bytes)",
       "[variable-limits]\nnon-volatile-bytes = 30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a fresh folder, the bad entry of an earlier case could be the one reported.
    std::filesystem::remove_all(dir_.Path() / "efivars");
    Put("A-" GLOBAL, Efivar(0x7, {1}));  // takes (1 + 1) * 2 + 1 = 5 bytes of the store
    c.make(*this, c.entry);
    EXPECT_EQ(ErrorOf(c.limits), Prefix() + Entry(c.entry) + ": " + c.problem);
  }
}

TEST_F(EfivarsImport, AWarningShowsControlCharactersOfANameEscaped) {
  // The name holds an escape sequence and a newline, which printed raw would act on a terminal and
  // break the warning into two lines.
  Put("Bad\x1B[2J\n-" GLOBAL, Efivar(0x6, {1}));
  const LoadedScenario loaded = Load();
  ASSERT_EQ(loaded.warnings.size(), 1u);
  // Built by hand because Entry would give the raw characters; they are escaped both in the path
  // and in the variable's name.
  EXPECT_EQ(loaded.warnings[0], (dir_.Path() / "efivars").string() +
                                    "/Bad\\x1B[2J\\x0A-" GLOBAL
                                    ": skipped the volatile variable Bad\\x1B[2J\\x0A (the firmware makes it afresh at "
                                    "every boot)");
}

TEST_F(EfivarsImport, AMissingDirectoryIsAnError) {
  // Nothing was Put, so the folder was never made. The ending is the system's own text for the
  // error.
  EXPECT_EQ(ErrorOf(), Prefix() + (dir_.Path() / "efivars").string() +
                           ": cannot be opened as a directory: No such file or directory");
}

}  // namespace
}  // namespace sim::test
