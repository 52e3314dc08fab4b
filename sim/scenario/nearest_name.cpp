/*
 * Finds the valid name closest to a word by measuring its edit distance to each candidate. No
 * distance counts as too large, so a list that is not empty always yields a name.
 */
#include "sim/scenario/nearest_name.h"

#include <algorithm>
#include <vector>

namespace sim::scenario {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the dynamic-programming table: two back (for swaps), one back, current.
  const size_t width = b.size() + 1;
  std::vector<size_t> twoBack(width), oneBack(width), current(width);
  for (size_t j = 0; j < width; ++j) oneBack[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j < width; ++j) {
      const bool same = Lower(a[i - 1]) == Lower(b[j - 1]);
      current[j] = std::min({oneBack[j] + 1, current[j - 1] + 1, oneBack[j - 1] + (same ? 0 : 1)});
      // A swap builds on the row two back: "naem" against "name" costs 1 here, where two
      // substitutions would cost 2.
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
        current[j] = std::min(current[j], twoBack[j - 2] + 1);
    }
    // After both swaps oneBack is the row just finished and current is the oldest row, free to be
    // overwritten.
    std::swap(twoBack, oneBack);
    std::swap(oneBack, current);
  }
  return oneBack[b.size()];
}

std::string_view NearestName(std::string_view word, std::span<const std::string_view> candidates) {
  std::string_view best;
  size_t bestDistance = static_cast<size_t>(-1);
  for (std::string_view candidate : candidates) {
    const size_t distance = EditDistance(word, candidate);
    // Strictly smaller, so the first of equal candidates stays.
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace sim::scenario
