#include "sim/runtime/variable_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim/runtime/variable_fixture.h"

namespace sim {
namespace {

using Bytes = std::vector<UINT8>;

// A fresh state directory per test, removed afterwards.
class StateDir : public RuntimeFixture {
 protected:
  StateDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dxesim-vars-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~StateDir() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path File() const { return dir_ / VariableStore::kFileName; }
  void WriteFile(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
  std::string ReadFile(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

TEST_F(StateDir, NonVolatileVariablesSurviveAResetVolatileOnesDoNot) {
  variables_->ApplyBootSpec(VariableSpec{.secureBoot = 1});
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"BootOrder", kNvBsRt, {0, 0}, EFI_GLOBAL_VARIABLE), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Scratch", kBsRt, {4}), EFI_SUCCESS);
  nv_.Save(dir_);

  // The next run: a new store loaded from the state directory, a new boot.
  nv_ = VariableStore{};
  ASSERT_TRUE(nv_.Load(dir_));
  StartBoot();
  const Read setup = Get(u"Setup");
  EXPECT_EQ(setup.status, EFI_SUCCESS);
  EXPECT_EQ(setup.attributes, kNvBsRt);
  EXPECT_EQ(setup.data, (Bytes{1, 2, 3}));
  EXPECT_EQ(Get(u"BootOrder", EFI_GLOBAL_VARIABLE).data, (Bytes{0, 0}));
  EXPECT_EQ(Get(u"Scratch").status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"SecureBoot", EFI_GLOBAL_VARIABLE).status, EFI_NOT_FOUND);  // published per boot only
  EXPECT_EQ(nv_.All().size(), 2u);
}

TEST_F(StateDir, MissingStateFileGivesAnEmptyStore) {
  nv_.Put(kVendor, u"Stale", kNvBsRt, Bytes{1});
  EXPECT_FALSE(nv_.Load(dir_));
  EXPECT_TRUE(nv_.Empty());
}

TEST_F(StateDir, NamesAndDataRoundTripExactly) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<UINT8>(i);
  const std::u16string names[] = {u"Boot0001", u"Gr\u00FC\u00DFe \U0001F600", std::u16string(u"Lone\xD800", 5)};
  for (const auto& name : names) nv_.Put(kVendor, name, kNvBsRt, all);
  nv_.Put(kVendor, u"Empty", kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, Bytes{});
  nv_.Save(dir_);
  VariableStore loaded;
  ASSERT_TRUE(loaded.Load(dir_));
  ASSERT_EQ(loaded.All().size(), 4u);
  for (const auto& name : names) {
    const VariableValue* v = loaded.Find(kVendor, name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data, all);
  }
  EXPECT_EQ(loaded.Find(kVendor, u"Empty")->attributes,
            kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS);
}

TEST_F(StateDir, SaveReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
  nv_.Put(kVendor, u"Setup", kNvBsRt, Bytes{1});
  nv_.Save(dir_);
  // A second name for the old file: an in-place rewrite would change it, a rename does not.
  const std::filesystem::path oldLink = dir_ / "old";
  std::filesystem::create_hard_link(File(), oldLink);
  const std::string before = ReadFile(oldLink);
  nv_.Put(kVendor, u"Setup", kNvBsRt, Bytes{2});
  nv_.Save(dir_);
  EXPECT_EQ(ReadFile(oldLink), before);
  EXPECT_NE(ReadFile(File()), before);
  std::filesystem::remove(oldLink);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"variables.json"});
}

TEST_F(StateDir, FailedSaveNamesTheFileAndLeavesNoTemporaryFile) {
  std::filesystem::create_directories(File() / "in-the-way");  // rename cannot replace a directory
  nv_.Put(kVendor, u"Setup", kNvBsRt, Bytes{1});
  try {
    nv_.Save(dir_);
    FAIL() << "saved over a directory";
  } catch (const VariableStoreError& e) {
    EXPECT_NE(std::string(e.what()).find(File().string()), std::string::npos) << e.what();
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(StateDir, SaveCreatesTheStateDirectory) {
  nv_.Put(kVendor, u"Setup", kNvBsRt, Bytes{1});
  nv_.Save(dir_ / "nested" / "state");
  VariableStore loaded;
  EXPECT_TRUE(loaded.Load(dir_ / "nested" / "state"));
  EXPECT_NE(loaded.Find(kVendor, u"Setup"), nullptr);
}

TEST_F(StateDir, CorruptOrForeignStateFileIsAClearErrorAndChangesNothing) {
  const std::string header = R"({"format": "dxesim-variables", "version": 1, "variables": )";
  const std::string guid = R"("guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9")";
  struct Case {
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"", "not a valid JSON document"},
      {R"({"format": "dxesim-variables", "version": 1, "variables": [)", "not a valid JSON document"},
      {R"({"some": "other tool"})", "not a dxesim variable state file"},
      {"[1, 2]", "not a dxesim variable state file"},
      {R"({"format": "dxesim-variables", "version": 2, "variables": []})", "version 2"},
      {R"({"format": "dxesim-variables", "variables": []})", "\"version\" missing"},
      {header + "{}}", "\"variables\" is not a list"},
      {header + "[7]}", "variable 0: not an object"},
      {header + R"([{"guid": "nope", "name": "A", "attributes": 7, "data": ""}]})", "\"guid\" is not a GUID"},
      {header + "[{" + guid + R"(, "attributes": 7, "data": ""}]})", "\"name\" missing"},
      {header + "[{" + guid + R"(, "name": "", "attributes": 7, "data": ""}]})", "empty"},
      {header + "[{" + guid + R"(, "name": "A", "attributes": -1, "data": ""}]})", "\"attributes\""},
      {header + "[{" + guid + R"(, "name": "A", "attributes": 4294967296, "data": ""}]})", "\"attributes\""},
      {header + "[{" + guid + R"(, "name": "A", "attributes": 7, "data": "0G"}]})", "\"data\" is not hex"},
      {header + "[{" + guid + R"(, "name": "A", "attributes": 7, "data": "012"}]})", "\"data\" is not hex"},
      {header + "[{" + guid + R"(, "nameHex": "410", "attributes": 7, "data": ""}]})", "\"nameHex\""},
      {header + "[{" + guid + R"(, "name": "A", "attributes": 7, "data": ""}, {)" + guid +
           R"(, "name": "A", "attributes": 7, "data": "00"}]})",
       "variable 1: variable A appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VariableStore store;
    store.Put(kVendor, u"Kept", kNvBsRt, Bytes{1});
    WriteFile(c.text);
    try {
      store.Load(dir_);
      ADD_FAILURE() << "loaded";
    } catch (const VariableStoreError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(File().string() + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.problem), std::string::npos) << what;
    }
    EXPECT_EQ(store.All().size(), 1u);
    EXPECT_NE(store.Find(kVendor, u"Kept"), nullptr);
  }
}

}  // namespace
}  // namespace sim
