// `dxesim verify`: would these images run under this Secure Boot configuration? Each image is
// judged by ImageSecurityDriver itself on a simulated platform (verify_platform.h), against db,
// dbx and dbt taken from files (signature_database_file.h) or a machine's efivarfs
// (efivars_directory.h), and the verdict is printed with why (verify_report.h).
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

// Adds the command; its callback sets exitCode.
void AddVerifyCommand(CLI::App& app, int& exitCode);

}  // namespace dxesim
