// The machine `dxesim verify` boots: ImageSecurityDriver alone in a trusted DXE volume, the
// crypto service, Secure Boot and audit mode as given, db, dbx and dbt as authenticated
// non-volatile variables (which the driver cannot change), and the images to verify placed
// where the origin puts them, each at a path of its own:
// - fixed, removable: the file \N\<name> of the EFI system partition of a SATA disk, or of a USB
//   stick (N counts the images from 1, so that equal names stay apart);
// - option-rom: the ROM of a PCI card of its own behind the root port at Pci(0x1C,F), without
//   the embedded-ROM bit; a file no ROM can hold (not a PE/COFF image, or above 32 MiB) sits at
//   the same kind of path on a card whose ROM is empty;
// - firmware: an application file of the driver's trusted volume.
// Nothing else is on it: no measurement, no platform image check.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "sim/machine/machine.h"
#include "tools/dxesim/input_file.h"
#include "tools/dxesim/verify_database.h"

namespace dxesim {

enum class VerifyOrigin { Fixed, Removable, OptionRom, Firmware };

// Most images one option-rom run places: 8 root ports of 32 devices of 8 functions.
inline constexpr size_t kMaxOptionRomImages = 8 * 32 * 8;

struct VerifyImage {
  std::string path;  // as given
  InputFile file;    // its bytes, mapped
};

struct VerifySettings {
  const VerifyDatabase* db = nullptr;
  const VerifyDatabase* dbx = nullptr;
  const VerifyDatabase* dbt = nullptr;
  UINT8 secureBoot = 1;
  UINT8 auditMode = 0;
  VerifyOrigin origin = VerifyOrigin::Fixed;
};

// The volume the driver is dispatched from, and the GUID of image N's file (from 0) in it.
inline constexpr EFI_GUID kVerifyVolume = {0x6D1F3A20, 0x44B1, 0x4E0A, {0x9B, 0x7C, 0x21, 0x5E, 0x0D, 0x93, 0xA4, 0x10}};
EFI_GUID VerifyImageFile(size_t index);
// The disk of the fixed and removable origins, and image N's path on it (from 0).
inline constexpr std::string_view kVerifyDisk = "verify";
std::string VerifyImageFilePath(const VerifyImage& image, size_t index);
// The PCI card image N sits on (from 0).
std::string VerifyCardName(size_t index);

// The machine. A disk borrows each image's mapped bytes, which must outlive the machine; an
// option ROM and a firmware volume hold copies. Throws std::invalid_argument for more images
// than the origin can place.
sim::Machine VerifyMachine(const VerifySettings& settings, std::span<const UINT8> driverImage,
                           const std::vector<VerifyImage>& images);

}  // namespace dxesim
