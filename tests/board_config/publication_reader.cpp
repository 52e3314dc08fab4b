/*
 * Reads the driver's published arrays back from the PCD store so that tests can compare them with
 * what they expect. A token's value is taken as an address or a count, and a pair's address must
 * belong to a pool block of matching size and type before its records are copied out.
 * ExpectPublishedAsMerged applies this to the whole table of pairs.
 */
#include "tests/board_config/publication_reader.h"

#include <string>

namespace board_test {

std::optional<Records> ReadPublished(const sim::PcdStore& pcds, const sim::Pool& pool, const OverridePair& pair) {
  const bool recordsSet = pcds.TypeOf(pair.records).has_value();
  const bool countSet = pcds.TypeOf(pair.count).has_value();
  // Neither token set is a valid outcome, kept distinct from an empty array; one without the other
  // fails below.
  if (!recordsSet && !countSet) return std::nullopt;
  EXPECT_TRUE(recordsSet && countSet) << "one token of the pair " << pair.records << "/" << pair.count
                                      << " set without the other";
  const auto* records = reinterpret_cast<const SetupOverrideRecord*>(pcds.Value(pair.records));
  const UINT64 count = pcds.Value(pair.count);
  // The array must be a live pool block of exactly that many records.
  const sim::Allocation* block = pool.Find(records);
  EXPECT_NE(block, nullptr) << "token " << pair.records << " points at no pool block";
  // The address may be anything at this point, so it is not dereferenced; the failure is already
  // recorded.
  if (block == nullptr) return Records{};
  EXPECT_EQ(block->size, count * sizeof(SetupOverrideRecord));
  EXPECT_EQ(block->type, EfiBootServicesData);
  return Records(records, records + count);
}

std::optional<std::vector<BoardListRecord>> ReadBoardRecords(const sim::PcdStore& pcds) {
  if (!pcds.TypeOf(kPcdBoardRecords).has_value()) return std::nullopt;
  EXPECT_TRUE(pcds.TypeOf(kPcdBoardRecordCount).has_value());
  const auto* records = reinterpret_cast<const BoardListRecord*>(pcds.Value(kPcdBoardRecords));
  return std::vector<BoardListRecord>(records, records + pcds.Value(kPcdBoardRecordCount));
}

void ExpectPublishedAsMerged(const sim::PcdStore& pcds, const sim::Pool& pool, const MergedList& merged) {
  for (const OverridePair& pair : kOverridePairs) {
    EXPECT_EQ(ReadPublished(pcds, pool, pair), ExpectedRecords(merged, pair.variable))
        << std::string(pair.variable, pair.variable + std::char_traits<char16_t>::length(pair.variable));
  }
}

}  // namespace board_test
