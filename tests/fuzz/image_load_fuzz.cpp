// Fuzz harness: the image loader's PE and ELF checks and LoadImage itself on arbitrary bytes.
//
// An input is an image file, handed to LoadImage in a boot of an empty machine, then unloaded.
// An input that starts with the ELF magic is a driver object: when its checks pass it is
// wrapped as a driver image first (entry symbol "ProbeEntry", as in the seeds), so that
// mutations reach the dynamic loader without having to keep a PE wrapper consistent.
//
// Before an accepted image is loaded, every byte of its object's executable segments becomes a
// `ret`: the dynamic loader calls the object's start and end functions, and what those do is the
// driver's own code, not the loader's; the checks hold whatever the code bytes are. Only
// objects that need the C runtime's libraries (as every driver object does) are opened, so that
// no other library of the host runs its constructors here, and none the loader could never
// close (DF_1_NODELETE), so that the process does not fill up with mappings.
//
// A crash, a hang or a leak is a finding, and so is LoadImage disagreeing with the checks: a
// refusal by the checks is LoadImage's answer, and an accepted image loads unless the dynamic
// loader itself refuses it (EFI_LOAD_ERROR).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/core/boot_log.h"
#include "sim/core/boot_session.h"
#include "sim/hw/virtual_clock.h"
#include "sim/image/driver_image.h"
#include "sim/image/elf_check.h"
#include "sim/image/elf_symbols.h"
#include "sim/image/image_error.h"
#include "sim/image/pe_image.h"
#include "sim/machine/machine.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/pool.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kEntry = "ProbeEntry";
constexpr std::string_view kRuntimeLibraries[] = {"libc.so.6", "libm.so.6", "libgcc_s.so.1"};

// What the checks say of a file, as LoadImage would answer before opening its code.
struct Verdict {
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<sim::DriverPayload> payload;
};

Verdict CheckFile(std::span<const UINT8> file) {
  Verdict v;
  try {
    const sim::PeImage pe = sim::ParsePeImage(file);
    (void)sim::LayOutImage(file, pe);
    v.payload = sim::FindDriverPayload(file, pe);
  } catch (const sim::ImageError& e) {
    v.status = e.Status();
  }
  return v;
}

bool IsRuntimeLibrary(std::string_view name) {
  for (std::string_view library : kRuntimeLibraries)
    if (name == library) return true;
  return false;
}

// Whether the harness may let the dynamic loader open the (checked) object.
bool MayOpen(std::span<const UINT8> elf) {
  const sim::ElfLayout layout = sim::ElfLayout::Parse(elf);
  const sim::ElfDynamic dynamic = sim::ElfDynamic::Read(layout);
  if (dynamic.ValueOr(DT_FLAGS_1, 0) & DF_1_NODELETE) return false;
  const sim::ElfSymbols symbols = sim::ElfSymbols::Read(layout, dynamic);
  for (const auto& loaded : dynamic.LoadedNames())
    if (!IsRuntimeLibrary(symbols.String(loaded.offset))) return false;
  return true;
}

// Makes every byte of the object's executable segments a `ret`.
void NeuterCode(std::vector<UINT8>& file, std::span<const UINT8> elf) {
  const size_t base = static_cast<size_t>(elf.data() - file.data());
  const sim::ElfLayout layout = sim::ElfLayout::Parse(elf);
  for (const sim::ElfSegment& s : layout.Segments())
    if (s.Executable()) std::memset(file.data() + base + s.offset, 0xC3, s.filesz);
}

// The image file an input stands for; nothing when it is an object the checks refuse.
std::optional<std::vector<UINT8>> ImageFile(const uint8_t* data, size_t size) {
  const std::span<const UINT8> input(data, size);
  if (size < 4 || std::memcmp(data, ELFMAG, SELFMAG) != 0) return std::vector<UINT8>(input.begin(), input.end());
  try {
    return sim::BuildDriverImage(input, kEntry);
  } catch (const sim::ImageError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::vector<UINT8>> image = ImageFile(data, size);
  if (!image) return 0;
  std::vector<UINT8>& file = *image;
  file.reserve(1);  // a buffer even for an empty file: LoadImage reads no buffer as "no source"

  Verdict verdict = CheckFile(file);
  if (verdict.payload) {
    if (!MayOpen(verdict.payload->elf)) return 0;
    NeuterCode(file, verdict.payload->elf);
    verdict = CheckFile(file);  // the code bytes may have been a table
  }

  sim::Machine machine;
  machine.name = "fuzz machine";
  sim::BootLog log;
  log.SetKeepEntries(false);
  sim::VirtualClock clock;
  sim::VariableStore nv;
  sim::BootSession session(machine, 0, log, clock, nv);
  EFI_BOOT_SERVICES* bs = session.SystemTable()->BootServices;

  EFI_HANDLE handle = nullptr;
  const EFI_STATUS status = bs->LoadImage(FALSE, session.FirmwareCore(), nullptr, file.data(), file.size(), &handle);
  if (verdict.status != EFI_SUCCESS) {
    Check(status == verdict.status);
  } else {
    Check(status == EFI_SUCCESS || (verdict.payload && status == EFI_LOAD_ERROR));
  }
  Check((status == EFI_SUCCESS) == (handle != nullptr));
  if (handle != nullptr) Check(bs->UnloadImage(handle) == EFI_SUCCESS);
  Check(session.GetBoot().pool->Outstanding().empty());
  return 0;
}
