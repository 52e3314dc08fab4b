// The probe linked with packed relative relocations (DT_RELR) and version definitions of its
// own, as other link settings make a driver object (see this folder's CMakeLists.txt).
#pragma once
#include "tests/sim/image/probe_fixture.h"

namespace sim::test {

inline const std::vector<UINT8>& PackedProbeImage() {
  static const std::vector<UINT8> image = ReadFile(PACKED_PROBE_DRIVER_EFI);
  return image;
}

}  // namespace sim::test
