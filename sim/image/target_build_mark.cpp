/*
 * Tells target builds apart by a fixed mark at the start of one section's file data.
 */
#include "sim/image/target_build_mark.h"

#include <algorithm>

namespace sim {
namespace {

constexpr UINT8 kMark[16] = {'D', 'X', 'E', '-', 'T', 'A', 'R', 'G', 'E', 'T', 0, 0, 1, 0, 0, 0};

}  // namespace

bool CarriesTargetBuildMark(std::span<const UINT8> file, const PeImage& image) {
  const PeSection* section = image.FindSection(kTargetMarkSectionName);
  if (section == nullptr) return false;
  const std::span<const UINT8> data = SectionData(file, *section);
  // The size is tested first, since std::equal does not check that data is long enough.
  return data.size() >= sizeof kMark && std::equal(std::begin(kMark), std::end(kMark), data.begin());
}

}  // namespace sim
