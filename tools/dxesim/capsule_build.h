// `dxesim capsule build --type-id GUID --image F [--index N] [--hardware-instance N]
// [--payload-version N] [--vendor-code F] [--driver F]... [--wrap GUID] -o OUT`: writes a UEFI
// FMP capsule of one payload (sim/capsule/capsule_builder.h), with the embedded drivers in the
// order given and, with --wrap, one wrapper of that kind around it. The payload header's
// Version is --payload-version (default 2, the first that carries UpdateHardwareInstance); the
// image goes at offset 40 of the payload item whatever that Version, as the capsule driver
// reads it. OUT is replaced whole or not at all.
//
// Exit status: 0 written, 1 an input that cannot be read, a capsule too large for its size
// fields or an OUT that cannot be written, 2 bad usage.
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

void AddCapsuleBuildCommand(CLI::App& capsule, int& exitCode);

}  // namespace dxesim
