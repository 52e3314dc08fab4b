// A machine with Secure Boot on, for verdicts on real signed images through the driver's real
// image: the driver in a trusted DXE volume, set up by the verification-ready phase and past the
// end of DXE and the SMM lock; db, dbx and dbt as the platform keeps them (authenticated,
// non-volatile); the image a file of a fixed disk, presented to FileAuthentication as the boot
// manager presents a boot option's loader, with the simulator's crypto service on OpenSSL.
#pragma once
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "tests/emulator/image_builds.h"
#include "tests/image_security/secure_boot_inputs.h"

namespace image_security_test {

using sim::test::ImageBuild;

struct Databases {
  std::optional<Bytes> db, dbx, dbt;  // none: no such variable
};

struct Verdict {
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<ExecutionRecord> records;
  std::optional<std::pair<UINT32, UINT32>> authorizingEntry;  // offset and size, when the table exists
};

// The file's verdict on a fresh boot with these databases, the driver of that build.
Verdict VerifyOnSecureBootMachine(const std::filesystem::path& Image, const Databases& Keys, ImageBuild Build);

// The start of the text the execution table names the image by (its disk's path), and its end.
inline constexpr char16_t kLoaderTextStart[] = u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,";
inline constexpr char16_t kLoaderTextEnd[] = u"/\\EFI\\BOOT\\loader.efi";

}  // namespace image_security_test
