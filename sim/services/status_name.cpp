/*
 * Formats a status for log text; the longest fallback, 0x and 16 hex digits, fits the 32-byte
 * buffer.
 */
#include "sim/services/status_name.h"

#include <cstdio>

#include "uefi/status_names.h"

namespace sim {

std::string StatusName(EFI_STATUS status) {
  if (const char* name = EfiStatusToName(status)) return name;
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

}  // namespace sim
