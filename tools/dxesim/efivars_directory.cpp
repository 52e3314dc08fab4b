/*
 * Turns a directory of one-file-per-variable dumps into the Secure Boot values a verification
 * needs. ReadEfivarsDirectory checks the directory, then fetches each variable through
 * VariableData, with FirstByte narrowing two of them to a single byte. A file that is not found
 * gives an empty optional, while one that is found but cannot be used throws InputFileError.
 */
#include "tools/dxesim/efivars_directory.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "sim/services/guid_names.h"
#include "tools/dxesim/input_file.h"
#include "tools/dxesim/signature_database_file.h"
#include "uefi/guids.h"

namespace dxesim {
namespace {

constexpr size_t kAttributesBytes = 4;

// The data of the variable's file, none when the directory has no such file.
std::optional<std::vector<UINT8>> VariableData(const std::filesystem::path& directory, std::string_view name,
                                               const EFI_GUID& guid) {
  const std::filesystem::path file = directory / EfivarsFileName(name, guid);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present and fails in
  // ReadInputFile instead of passing for an unset variable.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return std::nullopt;
  std::vector<UINT8> bytes = ReadInputFile(file, kAttributesBytes + kMaxSignatureFileBytes);
  if (bytes.size() < kAttributesBytes)
    throw InputFileError(file.string() + ": shorter than the 4 bytes of a variable's attributes");
  // A file of exactly 4 bytes gets here and yields empty data, which is not the same as no
  // variable; FirstByte refuses it.
  bytes.erase(bytes.begin(), bytes.begin() + kAttributesBytes);
  return bytes;
}

std::optional<UINT8> FirstByte(const std::filesystem::path& directory, std::string_view name) {
  const auto data = VariableData(directory, name, EFI_GLOBAL_VARIABLE);
  if (!data) return std::nullopt;
  if (data->empty())
    throw InputFileError((directory / EfivarsFileName(name, EFI_GLOBAL_VARIABLE)).string() +
                         ": holds attributes but no data");
  return data->front();
}

}  // namespace

std::string EfivarsFileName(std::string_view name, const EFI_GUID& guid) {
  std::string text = std::string(name) + "-" + sim::GuidToString(guid);
  // Only the text after the name is lowered, so "SecureBoot" keeps its capitals. The cast to
  // unsigned char is needed because tolower is undefined for negative values.
  std::transform(text.begin() + static_cast<std::ptrdiff_t>(name.size()), text.end(),
                 text.begin() + static_cast<std::ptrdiff_t>(name.size()),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

EfivarsVariables ReadEfivarsDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error))
    throw InputFileError(directory.string() + ": not a directory");
  EfivarsVariables variables;
  variables.db = VariableData(directory, "db", EFI_IMAGE_SECURITY_DATABASE_GUID);
  variables.dbx = VariableData(directory, "dbx", EFI_IMAGE_SECURITY_DATABASE_GUID);
  variables.dbt = VariableData(directory, "dbt", EFI_IMAGE_SECURITY_DATABASE_GUID);
  variables.secureBoot = FirstByte(directory, "SecureBoot");
  variables.auditMode = FirstByte(directory, "AuditMode");
  return variables;
}

}  // namespace dxesim
