/*
 * Checks that a commit hook decides whether a change to a variable stands. The fixture seeds a
 * store through Put and installs a hook that records its arguments; the tests then go through
 * Commit and CommitErase and compare the status, the recorded values and the content. The hook
 * sees the store with the change already made, so a refusal or an exception has to bring back the
 * earlier content and byte count. Put and Erase go round the hook.
 */
#include "sim/runtime/variable_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/runtime/variable_fixture.h"

namespace sim {
namespace {

using Bytes = std::vector<UINT8>;

// A store holding A = {1} and B = {2, 2}, with a hook that records what it saw and answers
// `answer` (or throws when `throws` is set).
class CommitHook : public testing::Test {
 protected:
  CommitHook() {
    store_.Put(kVendor, u"A", kNvBsRt, Bytes{1});
    store_.Put(kVendor, u"B", kNvBsRt, Bytes{2, 2});
    store_.SetCommitHook([this](const VariableStore& store, const VariableKey& key, const VariableValue* value) {
      ++calls_;
      seenKey_ = key.name;
      seenValue_ = value != nullptr ? std::optional<Bytes>(value->data) : std::nullopt;
      // Looked up through the store the hook is given, which shows that the change is in place
      // while the hook runs; after an erase this finds nothing.
      const VariableValue* stored = store.Find(key);
      seenStored_ = stored != nullptr ? std::optional<Bytes>(stored->data) : std::nullopt;
      if (throws_) throw std::runtime_error("disk on fire");
      return answer_;
    });
  }

  // The store's content as name -> data, and its byte count, to compare before and after.
  std::pair<std::map<std::u16string, Bytes>, UINT64> Snapshot() const {
    std::map<std::u16string, Bytes> out;
    for (const auto& [key, value] : store_.All()) out[key.name] = value.data;
    return {out, store_.UsedBytes()};
  }

  VariableStore store_;
  EFI_STATUS answer_ = EFI_SUCCESS;
  bool throws_ = false;
  int calls_ = 0;
  std::u16string seenKey_;
  std::optional<Bytes> seenValue_, seenStored_;
};

TEST_F(CommitHook, RunsWithTheStoreAsItIsAfterTheChange) {
  EXPECT_EQ(store_.Commit({kVendor, u"A"}, {kNvBsRt, Bytes{9}}), EFI_SUCCESS);
  EXPECT_EQ(seenKey_, u"A");
  EXPECT_EQ(seenValue_, Bytes{9});
  EXPECT_EQ(seenStored_, Bytes{9});
  EXPECT_EQ(store_.Find(kVendor, u"A")->data, Bytes{9});

  EXPECT_EQ(store_.Commit({kVendor, u"New"}, {kNvBsRt, Bytes{3}}), EFI_SUCCESS);
  EXPECT_EQ(seenStored_, Bytes{3});

  EXPECT_EQ(store_.CommitErase({kVendor, u"B"}), EFI_SUCCESS);
  EXPECT_EQ(seenKey_, u"B");
  EXPECT_EQ(seenValue_, std::nullopt);
  EXPECT_EQ(seenStored_, std::nullopt);
  EXPECT_EQ(store_.Find(kVendor, u"B"), nullptr);
  EXPECT_EQ(calls_, 3);
  // A (one character, one byte) and New (three characters, one byte) remain; B's share is gone.
  EXPECT_EQ(store_.UsedBytes(), VariableEntryBytes(1, 1) + VariableEntryBytes(3, 1));
}

TEST_F(CommitHook, AFailingOrThrowingHookLeavesTheStoreAsItWas) {
  struct Change {
    const char* what;
    std::function<EFI_STATUS(VariableStore&)> apply;
  };
  // Rewriting A from one byte to three changes the byte count too, so Snapshot catches a rollback
  // that restores the data but not UsedBytes.
  const Change changes[] = {
      {"rewrite", [](VariableStore& s) { return s.Commit({kVendor, u"A"}, {kNvBsRt, Bytes{7, 7, 7}}); }},
      {"create", [](VariableStore& s) { return s.Commit({kVendor, u"C"}, {kNvBsRt, Bytes{3}}); }},
      {"erase", [](VariableStore& s) { return s.CommitErase({kVendor, u"B"}); }},
  };
  for (bool throws : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) + (throws ? ", throwing" : ", failing"));
      // All six runs share one store: each starts from the seeded content only because the run
      // before was undone.
      const auto before = Snapshot();
      answer_ = EFI_DEVICE_ERROR;
      throws_ = throws;
      if (throws)
        EXPECT_THROW(change.apply(store_), std::runtime_error);
      else
        EXPECT_EQ(change.apply(store_), EFI_DEVICE_ERROR);
      EXPECT_EQ(Snapshot(), before);
    }
  }
}

TEST_F(CommitHook, HostSideEditsAndErasingAnAbsentVariableDoNotCommit) {
  store_.Put(kVendor, u"Seeded", kNvBsRt, Bytes{1});
  EXPECT_TRUE(store_.Erase(kVendor, u"Seeded"));
  // An absent key is answered without asking the hook.
  EXPECT_EQ(store_.CommitErase({kVendor, u"Absent"}), EFI_NOT_FOUND);
  EXPECT_EQ(calls_, 0);
}

}  // namespace
}  // namespace sim
