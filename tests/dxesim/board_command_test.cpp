// `dxesim board` as a user runs it: for each board type, the records, board records, PCD tokens
// and variable bytes the board driver publishes on the command's machine, as JSON and as the
// report; and the options' errors.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/dxesim/run_dxesim.h"

namespace {

using dxesim_test::Outcome;
using nlohmann::json;

Outcome RunBoard(std::vector<std::string> args) {
  args.insert(args.begin(), "board");
  return dxesim_test::RunDxesim(args);
}

json BoardJson(std::vector<std::string> args) {
  args.push_back("--json");
  const Outcome o = RunBoard(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  json document = json::parse(o.out, nullptr, false);
  EXPECT_TRUE(document.is_object()) << o.out;
  return document;
}

// Records written as the tables write them: width, offset, value.
using UINT64 = std::uint64_t;
using Records = std::vector<std::array<UINT64, 3>>;

Records ByteRun(UINT64 first, UINT64 last, UINT64 value) {
  Records records;
  for (UINT64 offset = first; offset <= last; ++offset) records.push_back({1, offset, value});
  return records;
}

Records Join(std::initializer_list<Records> parts) {
  Records all;
  for (const Records& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Records RecordsOf(const json& document, const char* variable) {
  Records records;
  for (const json& r : document.at(variable)) {
    EXPECT_EQ(r.size(), 3u) << variable;
    records.push_back({r.at(0).get<UINT64>(), r.at(1).get<UINT64>(), r.at(2).get<UINT64>()});
  }
  return records;
}

const json kR1 = {0, 1, 0, 0, 0}, kR2 = {0, 0x101, 0, 0, 0}, kR3 = {0, 0x10201, 0, 0, 0};

// Pointer names: a pool block of the driver's, a place in its image.
std::string PoolBlock(size_t records) {
  return "pool block of " + std::to_string(records * 24) + " bytes (EfiBootServicesData) of BoardConfigDriver";
}
bool InDriverImage(const json& pointer) {
  return pointer.is_object() && pointer.at("pointer").is_string() &&
         std::regex_match(pointer.at("pointer").get<std::string>(), std::regex("BoardConfigDriver\\+0x[0-9a-f]+"));
}

// What every board that runs its hook publishes besides its overrides: the probe finds no card,
// the two root ports, the copied pointer and ReportBoardId's address; the platform facts in
// SetupVolatileData (board type, host bridge bit 23 clear, the constant 5) and the board
// identifier in Setup.
void ExpectBoardFacts(const json& d, UINT64 boardType, UINT64 boardId) {
  const json& pcd = d.at("pcd");
  EXPECT_EQ(pcd.at("444"), false);
  EXPECT_EQ(pcd.at("442"), 9);
  EXPECT_EQ(pcd.at("402"), json({{"pointer", "data of PCD token 1"}}));
  EXPECT_TRUE(InDriverImage(pcd.at("423"))) << pcd.at("423");
  json volatileBytes = {{"0", boardType}, {"5", 1}, {"6", 5}};
  EXPECT_EQ(d.at("variables").at("SetupVolatileData"), volatileBytes);
  json setupBytes = json::object();
  if (boardId != 0) setupBytes["2289"] = boardId;
  EXPECT_EQ(d.at("variables").at("Setup"), setupBytes);
}

TEST(BoardCommand, BoardType3PublishesItsBaseTablesAndBothRootPorts) {
  const json d = BoardJson({"--board-type", "3", "--board-id", "1"});
  const Records setup = RecordsOf(d, "Setup");
  ASSERT_EQ(setup.size(), 47u);
  EXPECT_EQ(setup.front(), (std::array<UINT64, 3>{1, 1800, 0}));
  EXPECT_EQ(setup[19], (std::array<UINT64, 3>{2, 378, 54}));
  EXPECT_EQ(setup.back(), (std::array<UINT64, 3>{1, 575, 1}));
  EXPECT_EQ(RecordsOf(d, "SaSetup"),
            Join({ByteRun(715, 718, 0), {{1, 142, 2}, {1, 1039, 1}, {1, 381, 5}, {1, 903, 1}, {1, 138, 0}}}));
  // A series-2 PCH: the early-silicon table is not merged.
  EXPECT_EQ(RecordsOf(d, "PchSetup").size(), 18u);
  EXPECT_FALSE(d.contains("CpuSetup"));
  EXPECT_FALSE(d.contains("MeSetup"));  // an entry without records is never published
  EXPECT_EQ(d.at("board_records"), json({kR1, kR2, kR3}));

  const json& pcd = d.at("pcd");
  EXPECT_EQ(pcd.at("431"), json({{"pointer", PoolBlock(47)}}));
  EXPECT_EQ(pcd.at("441"), 47);
  EXPECT_EQ(pcd.at("405"), json({{"pointer", PoolBlock(9)}}));
  EXPECT_EQ(pcd.at("419"), 9);
  EXPECT_EQ(pcd.at("407"), json({{"pointer", PoolBlock(18)}}));
  EXPECT_EQ(pcd.at("413"), 18);
  EXPECT_EQ(pcd.at("406"), 3);
  EXPECT_TRUE(InDriverImage(pcd.at("459"))) << pcd.at("459");
  EXPECT_EQ(pcd.at("457"), 17);
  ExpectBoardFacts(d, 3, 1);
  // Exactly the tokens the hook sets, and nothing else.
  std::vector<std::string> tokens;
  for (const auto& [token, value] : pcd.items()) tokens.push_back(token);
  EXPECT_EQ(tokens, (std::vector<std::string>{"402", "405", "406", "407", "413", "419", "423", "431", "441", "442",
                                              "444", "457", "459"}));
}

TEST(BoardCommand, BoardType3OnEarlySeries1SiliconAddsTheEarlyPchTable) {
  struct Case {
    const char* revision;
    size_t pchRecords;
  };
  for (const Case& c : {Case{"1F", 21}, Case{"0x20", 18}}) {
    SCOPED_TRACE(c.revision);
    const json d =
        BoardJson({"--board-type", "3", "--board-id", "0", "--pch-device-id", "4380", "--pch-revision-id", c.revision});
    const Records pch = RecordsOf(d, "PchSetup");
    ASSERT_EQ(pch.size(), c.pchRecords);
    if (c.pchRecords == 21)
      EXPECT_EQ(Records(pch.end() - 3, pch.end()), (Records{{1, 1708, 0}, {1, 1706, 0}, {1, 1707, 0}}));
    ExpectBoardFacts(d, 3, 0);
  }
}

// The merge order of board 4 on series-2 silicon of revision code 0x00 with a stepping-0 CPU
// and device 20 function 3: Type1Id4, Type1PchBelow10, Type1PchBelow20, Type1CpuStep0,
// Type1CpuStep0Other, Type1Dev20Fn3.
TEST(BoardCommand, BoardType1MergesEverySiliconTableThatApplies) {
  const json d = BoardJson(
      {"--board-type", "1", "--board-id", "4", "--pch-revision-id", "10", "--cpuid-eax", "0x806C0", "--dev20fn3"});
  EXPECT_EQ(RecordsOf(d, "Setup"),
            (Records{{1, 1800, 0}, {1, 1960, 1}, {1, 1881, 1}, {1, 1288, 1}, {1, 1289, 2}, {1, 1309, 1}}));
  // 381 overridden to 0, 255 once; 135 and 205 appended.
  EXPECT_EQ(
      RecordsOf(d, "SaSetup"),
      Join({{{1, 255, 0}, {1, 704, 0}}, ByteRun(715, 718, 0), {{4, 1041, 0}, {1, 381, 0}, {1, 135, 0}, {1, 205, 0}}}));
  EXPECT_EQ(RecordsOf(d, "CpuSetup"), (Records{{1, 20, 0}, {1, 5, 0}}));
  const Records pch = RecordsOf(d, "PchSetup");
  ASSERT_EQ(pch.size(), 31u);
  EXPECT_EQ(Records(pch.begin() + 12, pch.end()), Join({ByteRun(681, 692, 0),
                                                        {{1, 1708, 0}, {1, 1707, 0}, {1, 1706, 0}},
                                                        {{1, 1662, 1}, {1, 1269, 1}, {1, 1273, 1}, {1, 1277, 1}}}));
  EXPECT_FALSE(d.contains("MeSetup"));
  EXPECT_EQ(d.at("board_records"), json({kR1, kR2}));
  EXPECT_EQ(d.at("pcd").at("432"), json({{"pointer", PoolBlock(2)}}));
  EXPECT_EQ(d.at("pcd").at("412"), 2);
  EXPECT_FALSE(d.at("pcd").contains("457"));  // board type 3's second root port only
  ExpectBoardFacts(d, 1, 4);
}

TEST(BoardCommand, BoardType1WithoutAnIdentifierTableStartsFromTheFirstSiliconTable) {
  // The defaults: a series-2 PCH of revision ID 0x00 (revision code 0xF0), stepping 1.
  const json d = BoardJson({"--board-type", "1", "--board-id", "2"});
  EXPECT_EQ(RecordsOf(d, "PchSetup"), Join({ByteRun(273, 284, 4), ByteRun(633, 644, 1)}));
  for (const char* absent : {"Setup", "SaSetup", "CpuSetup", "MeSetup"}) EXPECT_FALSE(d.contains(absent)) << absent;
  EXPECT_EQ(d.at("board_records"), json({kR1, kR2}));
  ExpectBoardFacts(d, 1, 2);
}

TEST(BoardCommand, BoardType2ReplacesByWidthAndOffsetAndAppendsTheRest) {
  const json d = BoardJson({"--board-type", "2", "--board-id", "12"});
  EXPECT_EQ(RecordsOf(d, "SaSetup"),
            Join({{{1, 704, 0}}, ByteRun(715, 718, 0), {{4, 1041, 255}, {1, 381, 5}, {2, 313, 4200}}}));
  const Records pch = RecordsOf(d, "PchSetup");
  ASSERT_EQ(pch.size(), 36u);  // its own 12, then the revision code 0xF0 table's 24
  EXPECT_EQ(Records(pch.begin() + 12, pch.end()), Join({ByteRun(273, 284, 4), ByteRun(633, 644, 1)}));
  EXPECT_EQ(RecordsOf(d, "Setup").size(), 8u);
  EXPECT_FALSE(d.contains("CpuSetup"));
  EXPECT_EQ(d.at("board_records"), json({kR1, kR2, kR3}));
  EXPECT_FALSE(d.at("pcd").contains("457"));
  ExpectBoardFacts(d, 2, 12);
}

TEST(BoardCommand, AnUnknownBoardTypePublishesNothing) {
  for (const char* type : {"0", "4", "0x100000003"}) {
    SCOPED_TRACE(type);
    const json d = BoardJson({"--board-type", type, "--board-id", "1"});
    EXPECT_EQ(d, json::parse(R"({"pcd": {}, "variables": {"SetupVolatileData": {}, "Setup": {}}})"));
  }
}

TEST(BoardCommand, TheReportListsTheRecordsTheTokensAndTheChangedBytes) {
  const Outcome o = RunBoard({"--board-type", "3", "--board-id", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  for (const std::string& line : std::vector<std::string>{
           "BoardConfigDriver on board type 3, board ID 1\n",
           "  PCH device ID 0xA080, revision ID 0x00; CPUID leaf 1 EAX 0x806C1; device 20 function 3 absent; no card "
           "in "
           "the probed slot\n",
           "  Setup: 47 records at " + PoolBlock(47) + "\n",
           "        2     378          54\n",
           "Board records: 3 at BoardConfigDriver+0x",
           "  0x00000000 0x00010201 0x00000000 0x00000000 0x00000000\n",
           "    402  UINT64   data of PCD token 1\n",
           "    441  UINT64   47 (0x2F)\n",
           "    444  BOOLEAN  FALSE\n",
           "SetupVolatileData: 3 bytes changed\n",
           "       6    0x00   0x05\n",
           "Setup: 1 bytes changed\n",
       })
    EXPECT_NE(o.out.find(line), std::string::npos) << line;
  EXPECT_EQ(o.out.find("MeSetup"), std::string::npos);
}

TEST(BoardCommand, ABadOptionIsAUsageError) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--board-type", "3"},
      {"--board-id", "1"},
      {"--board-type", "-1", "--board-id", "1"},
      {"--board-type", "three", "--board-id", "1"},
      {"--board-type", "3", "--board-id", "65536"},
      {"--board-type", "3", "--board-id", "1", "--pch-device-id", "1A080"},
      {"--board-type", "3", "--board-id", "1", "--pch-revision-id", "100"},
      {"--board-type", "3", "--board-id", "1", "--cpuid-eax", "0x"},
      {"--board-type", "3", "--board-id", "1", "--cpuid-eax", "806C1Z"},
      {"--board-type", "3", "--board-id", "1", "--dev20fn3=maybe"},
      {"--board-type", "3", "--board-id", "1", "extra"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const Outcome o = RunBoard(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err, "");
  }
}

}  // namespace
