/*
 * Finds the mapping around one address by scanning the text of /proc/self/maps until a line's
 * range holds it; a map that cannot be opened gives the same empty answer as an unmapped address.
 */
#include "sim/emulator/host_memory_map.h"

#include <cstdio>

namespace sim {

std::optional<HostMapping> HostMemoryMap::Find(UINT64 address) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return std::nullopt;
  std::optional<HostMapping> found;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%llx-%llx %4s", &start, &end, perms) != 3) continue;  // not a mapping line
    // For 1000-2000, 0x1fff matches and 0x2000 does not.
    if (address < start || address >= end) continue;
    found = HostMapping{start, end, perms[0] == 'r', perms[1] == 'w', perms[2] == 'x'};
    break;
  }
  std::fclose(maps);
  return found;
}

}  // namespace sim
