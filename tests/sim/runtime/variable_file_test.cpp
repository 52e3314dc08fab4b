/*
 * Feeds the JSON decoder for saved variables with texts it must refuse and texts it must load, and
 * checks that a refusal says what is wrong and where. OneEntry wraps a single variable in an
 * otherwise well-formed document, so a case can spoil just one part of it; ExpectRefused decodes
 * the text and looks for the expected words in the exception. Two tests go beyond decoding: one
 * loads a bad file through a state directory into a store already in use, the other encodes a full
 * store and decodes it again.
 */
#include "sim/runtime/variable_file.h"

#include <gtest/gtest.h>

#include "sim/runtime/scratch_dir.h"
#include "sim/runtime/state_directory.h"
#include "sim/runtime/variable_fixture.h"

namespace sim {
namespace {

using Bytes = std::vector<UINT8>;

// Stops where the value of "variables" begins, so whatever is appended must supply that value and
// the closing brace.
const std::string kHeader = R"({"format": "dxesim-variables", "version": 1, "variables": )";
const std::string kSetupGuid = R"("guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9")";

// A file with one entry of the given name part (`"name": ...` or `"nameHex": ...`), attributes
// and data.
std::string OneEntry(const std::string& name, const std::string& attributes, const std::string& data) {
  // The attributes go in unquoted, so a case can write numbers such as -1 or 4294967296. The name
  // part is a whole key and value, which lets a case choose between the two keys.
  return kHeader + "[{" + kSetupGuid + ", " + name + ", \"attributes\": " + attributes + ", \"data\": \"" + data +
         "\"}]}";
}

struct Refusal {
  std::string text;
  std::string problem;  // a part of the message
};

void ExpectRefused(const Refusal& c) {
  // The cut keeps the trace short for the case whose name is 1025 characters long.
  SCOPED_TRACE(c.text.substr(0, 200));
  try {
    DecodeVariables(c.text);
    ADD_FAILURE() << "decoded";
  } catch (const VariableFileError& e) {
    // Only a part has to match, so a case can leave out the variable's prefix or the end of the
    // sentence.
    EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
  }
}

TEST(VariableFile, CorruptOrForeignFilesAreRefusedSayingWhat) {
  // 4294967296 is 2^32, one past the largest 32-bit value. "012" has an odd number of digits, and
  // "410" has three where one UTF-16 unit takes four. The two entries of the last case differ in
  // data only: GUID and name alone make a duplicate, and the second entry, index 1, is the one
  // named.
  const Refusal cases[] = {
      {"", "not a valid JSON document"},
      {kHeader + "[", "not a valid JSON document"},
      {R"({"some": "other tool"})", "not a dxesim variable state file"},
      {"[1, 2]", "not a dxesim variable state file"},
      {R"({"format": "dxesim-variables", "version": 2, "variables": []})", "version 2"},
      {R"({"format": "dxesim-variables", "variables": []})", "\"version\" missing"},
      {kHeader + "{}}", "\"variables\" is not a list"},
      {kHeader + "[7]}", "variable 0: not an object"},
      {kHeader + R"([{"guid": "nope", "name": "A", "attributes": 7, "data": "00"}]})", "\"guid\" is not a GUID"},
      {kHeader + "[{" + kSetupGuid + R"(, "attributes": 7, "data": "00"}]})", "\"name\" missing"},
      {OneEntry(R"("name": "A")", "-1", "00"), "\"attributes\" is not a 32-bit number"},
      {OneEntry(R"("name": "A")", "4294967296", "00"), "\"attributes\" is not a 32-bit number"},
      {OneEntry(R"("name": "A")", "7", "0G"), "\"data\" is not hex"},
      {OneEntry(R"("name": "A")", "7", "012"), "\"data\" is not hex"},
      {OneEntry(R"("nameHex": "410")", "7", "00"), "\"nameHex\" is not UTF-16LE hex"},
      {kHeader + "[{" + kSetupGuid + R"(, "name": "A", "attributes": 7, "data": "01"}, {)" + kSetupGuid +
           R"(, "name": "A", "attributes": 7, "data": "00"}]})",
       "variable 1 (A SetupVariableGuid): appears twice"},
  };
  for (const Refusal& c : cases) ExpectRefused(c);
}

// Entries the variable services could never have stored, each refused naming the variable.
TEST(VariableFile, EntriesTheServicesCouldNeverMakeAreRefusedNamingTheVariable) {
  const std::string longName(kMaxVariableNameChars + 1, 'L');
  const std::string named = "variable 0 (Setup SetupVariableGuid): ";
  // NON_VOLATILE is checked before BOOTSERVICE_ACCESS: 0x0 lacks both and is reported for the
  // first. 11 is 0xB, a hardware error record without RUNTIME_ACCESS; 15 (0xF), which has it,
  // loads in the next test. The last case is refused for its empty data, but it is there to show
  // that the message escapes a control character in the name.
  const Refusal cases[] = {
      {OneEntry(R"("name": "Setup")", "7", ""), named + "the data is empty"},
      {OneEntry(R"("name": "Setup")", "6", "01"), named + "attributes 0x6 lack NON_VOLATILE"},
      {OneEntry(R"("name": "Setup")", "2", "01"), named + "attributes 0x2 lack NON_VOLATILE"},
      {OneEntry(R"("name": "Setup")", "0", "01"), named + "attributes 0x0 lack NON_VOLATILE"},
      {OneEntry(R"("name": "Setup")", "1", "01"), named + "attributes 0x1 lack BOOTSERVICE_ACCESS"},
      {OneEntry(R"("name": "Setup")", "5", "01"), named + "attributes 0x5 lack BOOTSERVICE_ACCESS"},
      {OneEntry(R"("name": "Setup")", "71", "01"), named + "attributes 0x47 hold bits"},  // APPEND_WRITE
      {OneEntry(R"("name": "Setup")", "263", "01"), named + "attributes 0x107 hold bits"},
      {OneEntry(R"("name": "Setup")", "11", "01"), named + "attributes 0xB mark a hardware error record"},
      {OneEntry(R"("name": "")", "7", "01"), "the name is empty"},
      {OneEntry(R"("nameHex": "41000000")", "7", "01"), "the name holds a NUL character"},
      {OneEntry("\"name\": \"" + longName + "\"", "7", "01"), "the name is 1025 characters long"},
      {OneEntry(R"("name": "Bad\u001b[2J")", "7", ""), "variable 0 (Bad\\x1B[2J SetupVariableGuid)"},
  };
  for (const Refusal& c : cases) ExpectRefused(c);
}

TEST(VariableFile, EntriesTheServicesOrTheMachineMakeAreAccepted) {
  const std::string longest(kMaxVariableNameChars, 'L');
  // 39 is 0x27 and 15 is 0xF. SetVariable does not create such variables, but a seeded store can
  // hold them, so the decoder has to take them.
  for (const std::string& text : {
           OneEntry(R"("name": "Setup")", "3", "01"),                 // NV|BS
           OneEntry(R"("name": "Setup")", "7", "01"),                 // NV|BS|RT
           OneEntry(R"("name": "db")", "39", "01"),                   // NV|BS|RT|AT, seeded
           OneEntry(R"("name": "HwErrRec0001")", "15", "01"),         // NV|BS|RT|HR, seeded
           OneEntry("\"name\": \"" + longest + "\"", "7", "01"),
       }) {
    SCOPED_TRACE(text.substr(0, 120));
    EXPECT_EQ(DecodeVariables(text).size(), 1u);
  }
}

TEST(VariableFile, ARefusedFileNamesTheFileAndLeavesTheStoreAsItWas) {
  ScratchDir dir;
  const StateDirectory state = StateDirectory::Open(dir.state);
  WriteText(dir.File(), OneEntry(R"("name": "Setup")", "6", "01"));
  VariableStore store;
  store.Put(kVendor, u"Kept", kNvBsRt, Bytes{1});
  try {
    state.LoadVariables(store);
    ADD_FAILURE() << "loaded";
  } catch (const StateDirError& e) {
    // The directory layer puts the file's path before the decoder's message and throws its own
    // exception type.
    EXPECT_EQ(std::string(e.what()),
              dir.File().string() +
                  ": variable 0 (Setup SetupVariableGuid): attributes 0x6 lack NON_VOLATILE; the variable services "
                  "never store such a variable");
  }
  // Kept is not in the file, so it would be gone if loading cleared the store before decoding had
  // succeeded.
  ASSERT_EQ(store.All().size(), 1u);
  EXPECT_NE(store.Find(kVendor, u"Kept"), nullptr);
}

TEST(VariableFile, TheLimitCoversTheLargestFileAFullStoreGives) {
  // A full store of the smallest entries: the most framing per byte of the store.
  const VariableLimits limits{.nonVolatileStorageBytes = 5000};
  VariableStore store;
  // The condition counts entry i itself, so the loop stops before the entry that would exceed the
  // 5000 bytes.
  for (int i = 0; VariableEntryBytes(1, 1) * (i + 1) <= limits.nonVolatileStorageBytes; ++i) {
    // The name is the same in every round; the changing first GUID field keeps the entries from
    // replacing one another.
    const EFI_GUID guid = {static_cast<UINT32>(i), 0, 0, {}};
    store.Put(guid, u"\x01", kNvBsRt, Bytes{0xFF});  // a control character: the longest escape
  }
  EXPECT_LE(EncodeVariables(store).size(), VariableFileByteLimit(limits));
  EXPECT_EQ(DecodeVariables(EncodeVariables(store)).size(), store.All().size());
}

}  // namespace
}  // namespace sim
