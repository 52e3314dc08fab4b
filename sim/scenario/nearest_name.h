// The valid name closest to a mistyped one, for "did you mean" suggestions.
#pragma once
#include <span>
#include <string_view>

namespace sim::scenario {

// Edit distance counting an insertion, a deletion, a substitution or a swap of two adjacent
// characters as one edit (optimal string alignment), ignoring letter case.
size_t EditDistance(std::string_view a, std::string_view b);

// The candidate at the smallest edit distance from `word` (the first of equals); empty when
// there are no candidates.
std::string_view NearestName(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace sim::scenario
