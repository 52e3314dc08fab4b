/*
 * Computes reflected CRC-32 a byte at a time from a 256-entry table built at compile time, and
 * stamps it into UEFI table headers.
 */
#include "sim/services/crc32.h"

#include <array>
#include <cstring>

namespace sim {
namespace {

constexpr std::array<UINT32, 256> MakeTable() {
  std::array<UINT32, 256> table{};
  for (UINT32 i = 0; i < 256; ++i) {
    UINT32 c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<UINT32, 256> kTable = MakeTable();

}  // namespace

UINT32 Crc32Update(UINT32 crc, std::span<const UINT8> data) {
  // This undoes the final complement of the previous call, so a finished CRC can be continued; 0
  // gives the all-ones start value.
  UINT32 c = ~crc;
  for (UINT8 b : data) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

UINT32 Crc32(std::span<const UINT8> data) { return Crc32Update(0, data); }

void UpdateTableCrc(EFI_TABLE_HEADER& header) {
  header.CRC32 = 0;
  // A header claiming less than itself is covered as far as it goes.
  const UINT32 size = header.HeaderSize;
  header.CRC32 = Crc32({reinterpret_cast<const UINT8*>(&header), size});
}

}  // namespace sim
