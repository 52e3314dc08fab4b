// `dxesim board`'s two outputs of a board publication: a report for people, and one JSON object
// for scripts:
//
//   {"Setup": [[width, offset, value], ...], "SaSetup": [...], "CpuSetup": [...],
//    "PchSetup": [...], "MeSetup": [...], "board_records": [[f0, f1, f2, f3, f4], ...],
//    "pcd": {"<token>": value, ...},
//    "variables": {"SetupVolatileData": {"<offset>": value, ...}, "Setup": {...}}}
//
// A variable's key is there only when its records were published, "board_records" only when
// the board records were. Token values are numbers (booleans true or false); a token that holds
// an address is {"pointer": "<what it points at>"}, with null for a null pointer and the hex
// address for one outside the boot's memory; a pointer (VOID*) token is {"data": "<hex>"}.
// "variables" gives each byte that differs after the boot, by its offset; null for a byte the
// variable no longer has.
#pragma once
#include <cstdio>
#include <string>

#include "tools/dxesim/board_publication.h"

namespace dxesim {

void PrintBoardReport(std::FILE* out, const BoardPublication& publication);
std::string BoardJson(const BoardPublication& publication);

}  // namespace dxesim
