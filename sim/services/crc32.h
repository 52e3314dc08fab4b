// CRC-32 as UEFI tables and CalculateCrc32 use it (IEEE 802.3, reflected, polynomial 0xEDB88320).
#pragma once
#include <cstddef>
#include <span>

#include "uefi/table_header.h"

namespace sim {

UINT32 Crc32(std::span<const UINT8> data);
// Continues a CRC over more data: Crc32Update(Crc32(a), b) == Crc32(a + b).
UINT32 Crc32Update(UINT32 crc, std::span<const UINT8> data);
// Sets the table's CRC32 over its HeaderSize bytes, computed with the CRC32 field zero.
void UpdateTableCrc(EFI_TABLE_HEADER& header);

}  // namespace sim
