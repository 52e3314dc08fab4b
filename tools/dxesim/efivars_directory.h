// The Secure Boot state of a machine as Linux's efivarfs shows it (/sys/firmware/efi/efivars):
// one file per variable, named "<Name>-<vendor GUID in lower case>", holding the 4-byte
// attributes and then the data. `dxesim verify --efivars DIR` takes db, dbx and dbt
// (EFI_IMAGE_SECURITY_DATABASE_GUID) and SecureBoot and AuditMode (EFI_GLOBAL_VARIABLE) from it;
// every other file is left alone. A copy of the directory made with `cp` serves as well.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace dxesim {

struct EfivarsVariables {
  // A variable's data, none when the directory lacks it.
  std::optional<std::vector<UINT8>> db, dbx, dbt;
  std::optional<UINT8> secureBoot, auditMode;  // their first byte
};

// Reads the five variables of `directory`. Throws InputFileError (input_file.h) for a directory
// that cannot be read, and for a variable file that cannot be read, is shorter than its
// attributes, or (SecureBoot, AuditMode) holds no data byte.
EfivarsVariables ReadEfivarsDirectory(const std::filesystem::path& directory);

// "db-d719b2cb-3d3a-4596-a3bc-dad00e67656f": the file efivarfs shows the variable as.
std::string EfivarsFileName(std::string_view name, const EFI_GUID& guid);

}  // namespace dxesim
