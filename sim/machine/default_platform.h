// The machine `dxesim run` boots when it is given no scenario: a client board with one firmware
// volume holding every driver image built into the program.
#pragma once
#include "sim/machine/machine.h"

namespace sim {

Machine DefaultPlatform();

}  // namespace sim
