#include "sim/core/logged_path_text.h"

#include <cstdio>
#include <optional>

#include "platform/unaligned.h"
#include "sim/core/address_namer.h"
#include "sim/outside/device_path_text.h"
#include "uefi/device_path.h"
#include "uefi/device_path_nodes.h"

namespace sim {
namespace {

// The node's text as the conversion prints it (its hex in upper case).
std::string MemoryMappedText(UINT32 type, UINT64 start, UINT64 end) {
  char text[80];
  std::snprintf(text, sizeof text, "MemoryMapped(0x%X,0x%llX,0x%llX)", type, static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(end));
  return text;
}

}  // namespace

std::string LoggedPathText(const Boot& boot, std::span<const UINT8> path, const std::string& whenUnreadable) {
  std::optional<std::string> text = DevicePathText(path);
  if (!text) return whenUnreadable;
  std::optional<AddressNamer> namer;
  // DevicePathText has checked that every node up to the end node lies within the path.
  for (size_t at = 0; path[at] != END_DEVICE_PATH_TYPE || path[at + 1] != END_ENTIRE_DEVICE_PATH_SUBTYPE;
       at += ReadUnaligned16(&path[at + 2])) {
    if (path[at] != HARDWARE_DEVICE_PATH || path[at + 1] != HW_MEMMAP_DP ||
        ReadUnaligned16(&path[at + 2]) < sizeof(MEMMAP_DEVICE_PATH))
      continue;  // another node, or one the conversion prints in the generic form
    const UINT32 type = ReadUnaligned32(&path[at + 4]);
    const UINT64 start = ReadUnaligned64(&path[at + 8]);
    const UINT64 end = ReadUnaligned64(&path[at + 16]);
    if (!namer) namer.emplace(boot);
    const std::optional<std::string> startName = namer->Name(start), endName = namer->Name(end);
    if (!startName || !endName) continue;  // addresses the namer does not know are left as they are
    const std::string written = MemoryMappedText(type, start, end);
    char named[32];
    std::snprintf(named, sizeof named, "MemoryMapped(0x%X,", type);
    if (const size_t found = text->find(written); found != std::string::npos)
      text->replace(found, written.size(), std::string(named) + *startName + "," + *endName + ")");
  }
  return *text;
}

}  // namespace sim
