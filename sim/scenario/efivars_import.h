// Variables from a directory in the layout of Linux's efivarfs (a copy of a machine's
// /sys/firmware/efi/efivars): one regular file per variable, named Name-GUID, holding the
// 4-byte attributes (little endian) and then the data. The directory is outside input: entries
// are opened without following links, only regular files are read, each read is bounded by the
// store's largest variable, and the whole by the store's size.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/variable_spec.h"

namespace sim::scenario {

struct EfivarsImport {
  std::vector<NvVariableSpec> variables;  // the non-volatile ones, in file-name order
  std::vector<std::string> files;         // the file each came from, for messages
  // From SecureBoot, SetupMode and AuditMode of the global variable GUID, when present.
  std::optional<UINT8> secureBoot, setupMode, auditMode;
  // One line per volatile variable skipped.
  std::vector<std::string> warnings;
};

// Throws ValueError naming the file for an entry that is not a variable the machine can start
// with (a bad name, a short file, a link or other non-file, bad attributes, a Secure Boot state
// other than 0 or 1, too large a variable or store).
EfivarsImport ImportEfivars(const std::filesystem::path& directory, const VariableLimits& limits);

}  // namespace sim::scenario
