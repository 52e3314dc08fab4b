/*
 * Turns the options of the build command into a capsule file. The validators vet and normalise the
 * text while the command line is parsed; the callback then runs Build, which reads the inputs,
 * prints warnings, has the capsule built in memory and gives it to WriteWhole. Build leans on the
 * validators: it dereferences parsed GUIDs and narrows numbers without checking again, so an
 * option's check and its use there must change together. The result reaches the caller through the
 * exit code reference.
 */
#include "tools/dxesim/capsule_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/capsule/capsule_builder.h"
#include "sim/devices/file_volume.h"
#include "sim/scenario/bounded_file.h"
#include "sim/scenario/guid_value.h"
#include "sim/services/guid_names.h"
#include "tools/dxesim/exit_status.h"
#include "uefi/guids.h"

namespace dxesim {
namespace {

// An input larger than a simulated disk's largest file could never reach the driver in a capsule.
constexpr size_t kMaxInputBytes = sim::kMaxHostFileBytes;

// Filled in by CLI11 during parsing. The initial numbers are the defaults when an option is not
// given, and an empty vendorCode or wrap means that the option was left out.
struct BuildOptions {
  std::string typeId;
  std::string image;
  std::string output;
  UINT64 index = 1;
  UINT64 hardwareInstance = 0;
  UINT64 payloadVersion = 2;
  std::string vendorCode;
  std::vector<std::string> drivers;
  std::string wrap;
};

// A build that cannot be finished: what() names the file and the problem.
class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decimal, or hex after 0x, up to `max`; the text is rewritten in decimal for CLI11 to convert.
CLI::Validator UnsignedUpTo(UINT64 max) {
  return CLI::Validator(
      [max](std::string& text) {
        // The prefix counts only when something follows it, so a bare "0x" is parsed as decimal,
        // stops at the x and is refused.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const char* first = text.data() + (hex ? 2 : 0);
        const char* last = text.data() + text.size();
        UINT64 value = 0;
        // from_chars takes no leading space or sign for an unsigned value and reports overflow as
        // an error. It stops quietly at the first character that does not fit, as at the k of
        // "12k", so the end must be compared as well.
        const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
        if (text.empty() || end != last || error != std::errc() || value > max)
          return "must be a number from 0 to " + std::to_string(max) + " (decimal, or hex after 0x), not \"" + text +
                 "\"";
        // "0x1F" becomes "31" and "010" becomes "10", so the later conversion cannot read a prefix
        // or a leading zero in its own way.
        text = std::to_string(value);
        return std::string();
      },
      "", "0.." + std::to_string(max));
}

// An empty value has to be refused at parsing, because Build takes an empty vendorCode to mean
// that the option is absent and would drop it silently.
CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](std::string& text) { return text.empty() ? std::string("must not be empty") : std::string(); }, "",
      "NOT EMPTY");
}

// Uses the same parser as Build, which is why Build may dereference the parser's result without
// testing it.
CLI::Validator RegistryGuid() {
  return CLI::Validator(
      [](std::string& text) {
        if (sim::scenario::ParseRegistryGuid(text)) return std::string();
        return "must be a GUID in registry form (8BE4DF61-93CA-11D2-AA0D-00E098032B8C), not \"" + text + "\"";
      },
      "", "GUID");
}

std::vector<UINT8> ReadInput(const std::string& what, const std::string& path) {
  sim::scenario::FileRead read = sim::scenario::ReadBoundedFile(path, kMaxInputBytes);
  if (!read.error.empty()) throw BuildError(what + " " + path + ": " + read.error);
  // The explicit move is needed because a member of a local object is not moved by a plain return,
  // and the input may be large.
  return std::move(read.bytes);
}

bool IsOneOf(const EFI_GUID& guid, std::span<const EFI_GUID> table) {
  for (const EFI_GUID& entry : table)
    if (GuidEquals(guid, entry)) return true;
  return false;
}

// What the capsule driver will make of choices that build allows but that may surprise.
std::vector<std::string> Warnings(const sim::FmpCapsuleBuildSpec& spec) {
  // Expects at least one payload. The tests are independent, so one build can draw several
  // warnings: payload Version 1 with a nonzero hardware instance gets both of the first two.
  std::vector<std::string> warnings;
  const sim::CapsulePayloadSpec& payload = spec.payloads.front();
  if (payload.version < 2 && payload.hardwareInstance != 0)
    warnings.push_back(
        "the driver reads UpdateHardwareInstance only from payload Version 2 on: this payload "
        "matches every hardware instance");
  if (payload.version == 1 || payload.version >= 3)
    warnings.push_back(
        "the image is at offset 40 of the payload item, as the capsule driver reads it; the "
        "standard's layout of payload Version " +
        std::to_string(payload.version) + " puts it elsewhere");
  if (spec.wrapper && !IsOneOf(*spec.wrapper, WrapperCapsuleGuids))
    warnings.push_back("--wrap " + sim::GuidToString(*spec.wrapper) +
                       " is not a kind of wrapper the capsule driver opens: it hands the capsule to a handler of "
                       "that GUID");
  if (spec.wrapper && IsOneOf(*spec.wrapper, DeferredFlashGuids))
    warnings.push_back("as a capsule file, a wrapper of kind " + sim::GuidToString(*spec.wrapper) +
                       " is left on the disk for the flash-update agent, not applied by the capsule driver");
  return warnings;
}

// Must be called before anything else that may set errno.
std::string ErrnoText() { return std::strerror(errno); }

// Writes `bytes` to a new file beside `path` and renames it over `path`, so that `path` holds
// the old content or the new, never a part.
void WriteWhole(const std::filesystem::path& path, std::span<const UINT8> bytes) {
  // The new file has to share the target's directory, since rename cannot move a file between file
  // systems. A bare name such as "out.cap" has no parent, hence ".".
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path temp;
  int fd = -1;
  // A name already taken moves on to the next number, up to 100; any other error stops at once.
  // For out.cap in process 42 the first name tried is ".out.cap.tmp-42-0".
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temp = directory /
           ("." + path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt));
    // O_EXCL makes open fail if the name exists, so a file or link already there is not written
    // through. The process's umask still narrows the 0666 mode.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100))
      throw BuildError(path.string() + ": cannot create a file in " + directory.string() + ": " + ErrnoText());
  }
  // Ends by throwing, so the code after a call to it does not run. The error text is taken first
  // because close and unlink may overwrite errno.
  auto fail = [&](const std::string& step) {
    const std::string why = ErrnoText();
    if (fd >= 0) (void)close(fd);
    (void)unlink(temp.c_str());
    throw BuildError(path.string() + ": cannot " + step + ": " + why);
  };
  // write may accept only part of the data, so each round continues from what is done; an
  // interrupted call is simply repeated.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied for the message; treating it as
      // progress would loop forever.
      if (n == 0) errno = EIO;
      fail("write");
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the target's name is not given to contents that
  // have yet to reach the disk.
  if (fsync(fd) != 0) fail("flush");
  // fd becomes -1 before the result of close is known, so fail does not close the same number a
  // second time.
  if (close(std::exchange(fd, -1)) != 0) fail("close");
  if (rename(temp.c_str(), path.c_str()) != 0) fail("replace it");
}

int Build(const BuildOptions& options) {
  try {
    sim::FmpCapsuleBuildSpec spec;
    sim::CapsulePayloadSpec& payload = spec.payloads.emplace_back();
    payload.typeId = *sim::scenario::ParseRegistryGuid(options.typeId);
    // The casts lose nothing, because the checks on --index and --payload-version cap them at 255
    // and at the 32-bit maximum.
    payload.imageIndex = static_cast<UINT8>(options.index);
    payload.version = static_cast<UINT32>(options.payloadVersion);
    payload.hardwareInstance = options.hardwareInstance;
    payload.image = ReadInput("image", options.image);
    if (!options.vendorCode.empty()) payload.vendorCode = ReadInput("vendor code", options.vendorCode);
    for (const std::string& driver : options.drivers) spec.drivers.push_back(ReadInput("driver", driver));
    if (!options.wrap.empty()) spec.wrapper = *sim::scenario::ParseRegistryGuid(options.wrap);

    // Warnings go to stderr and do not affect the exit status.
    for (const std::string& warning : Warnings(spec))
      std::fprintf(stderr, "dxesim capsule build: warning: %s\n", warning.c_str());
    // The capsule is complete in memory before the output is touched, so an unreadable input or a
    // capsule that cannot be built leaves an existing file as it was.
    const std::vector<UINT8> capsule = sim::BuildFmpCapsule(spec);
    WriteWhole(options.output, capsule);
    return exit_status::kOk;
  } catch (const BuildError& e) {
    std::fprintf(stderr, "dxesim capsule build: %s\n", e.what());
  } catch (const sim::CapsuleBuildError& e) {
    std::fprintf(stderr, "dxesim capsule build: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "dxesim capsule build: not enough memory for the capsule\n");
  }
  return exit_status::kError;
}

}  // namespace

void AddCapsuleBuildCommand(CLI::App& capsule, int& exitCode) {
  CLI::App* build = capsule.add_subcommand("build", "Write a UEFI FMP capsule of one payload");
  // Parsing happens after this function has returned, and CLI11 then writes into these fields. The
  // callback's copy of the shared pointer keeps them alive; exitCode is held by reference and must
  // outlive the parse too.
  auto options = std::make_shared<BuildOptions>();
  build->add_option("--type-id", options->typeId, "UpdateImageTypeId: the image type of the FMP instances to update")
      ->required()
      ->type_name("GUID")
      ->check(RegistryGuid());
  build->add_option("--image", options->image, "File holding the payload's image")
      ->required()
      ->type_name("FILE")
      ->check(NotEmpty());
  build->add_option("--index", options->index, "UpdateImageIndex, handed to SetImage (default 1)")
      ->type_name("N")
      ->check(UnsignedUpTo(std::numeric_limits<UINT8>::max()));
  build
      ->add_option("--hardware-instance", options->hardwareInstance,
                   "UpdateHardwareInstance; 0 (the default) matches every instance")
      ->type_name("N")
      ->check(UnsignedUpTo(std::numeric_limits<UINT64>::max()));
  build
      ->add_option("--payload-version", options->payloadVersion,
                   "The payload header's Version (default 2); the image is at offset 40 whatever it says")
      ->type_name("N")
      ->check(UnsignedUpTo(std::numeric_limits<UINT32>::max()));
  build->add_option("--vendor-code", options->vendorCode, "File holding vendor code for SetImage")
      ->type_name("FILE")
      ->check(NotEmpty());
  // Each --driver takes exactly one file. A vector option would otherwise also take the plain
  // arguments that follow it.
  build->add_option("--driver", options->drivers, "An embedded driver image; repeat for more, kept in order")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->check(NotEmpty());
  build->add_option("--wrap", options->wrap, "Put the FMP capsule inside one wrapper capsule of this kind")
      ->type_name("GUID")
      ->check(RegistryGuid());
  build->add_option("-o,--output", options->output, "The capsule file to write (replaced whole)")
      ->required()
      ->type_name("OUT")
      ->check(NotEmpty());
  build->footer(
      "Numbers are decimal, or hex after 0x.\n"
      "Exit status: 0 written; 1 an input that cannot be read, a capsule too large for its 32-bit sizes, or an "
      "OUT that cannot be written; 2 bad usage.");
  build->callback([options, &exitCode] { exitCode = Build(*options); });
}

}  // namespace dxesim
