/*
 * Defines the verify command line and carries the command out. AddVerifyCommand binds the options
 * to a shared VerifyOptions, and its callback passes them to Verify. Verify first gathers
 * databases and images, where a failure counts as bad usage, then has the platform judge the
 * images one by one, where a failure counts as an error. Output is collected until all images are
 * judged, so a failure halfway prints no partial report.
 */
#include "tools/dxesim/verify_command.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/boot_ended.h"
#include "tools/dxesim/digest_computer.h"
#include "tools/dxesim/efivars_directory.h"
#include "tools/dxesim/exit_status.h"
#include "tools/dxesim/input_file.h"
#include "tools/dxesim/signature_database_file.h"
#include "tools/dxesim/verify_driver_image.h"
#include "tools/dxesim/verify_platform.h"
#include "tools/dxesim/verify_report.h"

namespace dxesim {
namespace {

// Larger than any image a firmware volume of the machine can hold.
constexpr size_t kMaxImageBytes = size_t{512} * 1024 * 1024;

// Filled in by the option parser; a field keeps its default when its option is not given. An empty
// `efivars` or `secureBoot` therefore means "not given" to Verify.
struct VerifyOptions {
  std::vector<std::string> db, dbx, dbt;
  std::string efivars;
  std::string secureBoot;  // "on", "off" or empty (not given)
  bool auditMode = false;
  std::string origin = "fixed";
  bool json = false;
  DriverImageSource driver = DriverImageSource::Host;
  std::vector<std::string> images;
};

struct Origin {
  std::string_view name;
  VerifyOrigin origin;
};
// These names must match the list that --origin accepts in AddVerifyCommand. A name found only
// there would leave the origin at its VerifySettings default without a message.
constexpr Origin kOrigins[] = {{"fixed", VerifyOrigin::Fixed},
                               {"removable", VerifyOrigin::Removable},
                               {"option-rom", VerifyOrigin::OptionRom},
                               {"firmware", VerifyOrigin::Firmware}};

// VerifyDatabase cannot be copied, and the settings point at these members, so the object has to
// outlive the use of the settings.
struct Databases {
  VerifyDatabase db{"db"}, dbx{"dbx"}, dbt{"dbt"};
};

// Files are appended in the order given, which also fixes the entry numbers that a report shows.
// The path is kept as the source name of each part.
void AppendFiles(VerifyDatabase& database, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const SignatureDatabaseFile file = SignatureDatabaseFile::Read(path);
    database.Append(path, file.lists);
  }
}

void WriteJson(const nlohmann::ordered_json& images) {
  // The `replace` handler writes U+FFFD for bytes that are not valid UTF-8, such as those in a
  // path. The default handler would throw, and Verify calls this function outside its try blocks.
  const std::string text = images.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int Verify(const VerifyOptions& options) {
  Databases databases;
  VerifySettings settings;
  settings.db = &databases.db;
  settings.dbx = &databases.dbx;
  settings.dbt = &databases.dbt;
  for (const Origin& o : kOrigins)
    if (o.name == options.origin) settings.origin = o.origin;
  std::vector<VerifyImage> images;
  try {
    // The efivarfs contents go in before the files, so their entries come first in each database.
    // A variable missing there is not appended, which leaves its database absent unless a file
    // gives it.
    if (!options.efivars.empty()) {
      const EfivarsVariables efivars = ReadEfivarsDirectory(options.efivars);
      if (efivars.db) databases.db.Append(options.efivars + " db", *efivars.db);
      if (efivars.dbx) databases.dbx.Append(options.efivars + " dbx", *efivars.dbx);
      if (efivars.dbt) databases.dbt.Append(options.efivars + " dbt", *efivars.dbt);
      if (efivars.secureBoot) settings.secureBoot = *efivars.secureBoot;
      if (efivars.auditMode) settings.auditMode = *efivars.auditMode;
    }
    AppendFiles(databases.db, options.db);
    AppendFiles(databases.dbx, options.dbx);
    AppendFiles(databases.dbt, options.dbt);
    for (const std::string& path : options.images) images.push_back({path, InputFile::Map(path, kMaxImageBytes)});
  } catch (const InputFileError& e) {
    std::fprintf(stderr, "dxesim verify: %s\n", e.what());
    return exit_status::kUsage;
  }
  // Applied after the efivarfs values so that the command line wins. An option that was not given
  // leaves the earlier value alone, and --audit-mode can only switch the mode on.
  if (!options.secureBoot.empty()) settings.secureBoot = options.secureBoot == "on" ? 1 : 0;
  if (options.auditMode) settings.auditMode = 1;

  // The paths are copied because `images` is moved into the platform below, while the reports
  // still need each path by its index.
  std::vector<std::string> paths = options.images;
  std::string text;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  bool allAllowed = true;
  try {
    // Declared before the platform, so it is destroyed after it; the platform is given a view of
    // its bytes.
    const VerifyDriverImage driver = VerifyDriverImage::Choose(options.driver);
    VerifyPlatform platform(settings, driver.Bytes(), std::move(images));
    // Created at the first image that needs it and then reused, so runs with --json or without a
    // digest match never build one.
    std::optional<DigestComputer> digester;
    for (size_t i = 0; i < platform.ImageCount(); ++i) {
      const ImageVerdict verdict = platform.Verify(i);
      // A refused image does not end the loop: the remaining images are still judged, and only the
      // exit status remembers the refusal.
      allAllowed = allAllowed && !EFI_ERROR(verdict.status);
      std::vector<ImageDigest> digests;
      if (!options.json && AllowedByDigest(verdict, settings)) {
        // The driver keeps its digests to itself: its own code computes them again, for the
        // line that names the db entry, up to the first that db holds (the one the line names).
        if (!digester) digester.emplace();
        for (UINT32 index = 1; index <= 3; ++index) {
          auto digest = digester->Digest(platform.ImageBytes(i), index);
          auto* d = std::get_if<std::vector<UINT8>>(&digest);
          // An index whose result holds no bytes is skipped, and the next one is still tried.
          if (d == nullptr) continue;
          digests.push_back({index, std::move(*d)});
          if (DigestInDb(digests.back(), settings)) break;
        }
      }
      const ImageReport report{paths[i], verdict, digests};
      if (options.json)
        json.push_back(ReportJson(report));
      else
        text += ReportText(report, settings);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dxesim verify: %s\n", e.what());
    return exit_status::kError;
  }
  if (options.json)
    WriteJson(json);
  else
    std::fwrite(text.data(), 1, text.size(), stdout);
  // Output is buffered, so a full disk or a closed pipe may show up only at the flush. Testing it
  // before returning the verdict keeps a script from taking cut-off output for a complete answer.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "dxesim verify: the output cannot be written\n");
    return exit_status::kError;
  }
  return allAllowed ? exit_status::kOk : exit_status::kError;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, int& exitCode) {
  CLI::App* verify = app.add_subcommand("verify", "Say whether Secure Boot would let images run, and why");
  // CLI11 keeps references to these fields and parses after this function has returned. The
  // callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<VerifyOptions>();
  // Without allow_extra_args(false) a vector option takes all the values that follow it. In `--db
  // a.esl boot.efi` it would swallow boot.efi, which is meant as an IMAGE.
  verify->add_option("--db", options->db, "A file for db (repeatable; appended in order)")->type_name("F")->allow_extra_args(false);
  verify->add_option("--dbx", options->dbx, "A file for dbx (repeatable; appended in order)")->type_name("F")->allow_extra_args(false);
  verify->add_option("--dbt", options->dbt, "A file for dbt (repeatable; appended in order)")->type_name("F")->allow_extra_args(false);
  // An empty directory name is refused because Verify reads an empty string as "option not given"
  // and would silently ignore it.
  verify->add_option("--efivars", options->efivars, "Take db, dbx, dbt, SecureBoot and AuditMode from this efivarfs directory")
      ->type_name("DIR")
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? std::string("must not be empty") : std::string(); },
                             "", "DIR"));
  verify->add_option("--secure-boot", options->secureBoot, "Secure Boot on or off (default on, or what --efivars gives)")
      ->check(CLI::IsMember({"on", "off"}));
  verify->add_flag("--audit-mode", options->auditMode, "Audit mode on: images run, and what was found is recorded");
  verify->add_option("--origin", options->origin, "Where the images come from (default fixed)")
      ->check(CLI::IsMember({"fixed", "removable", "option-rom", "firmware"}));
  verify->add_flag("--json", options->json, "Print one JSON array, an object per image");
  AddImagesOption(*verify, options->driver,
                  "Which build of ImageSecurityDriver judges: host (default), the one built for the simulator, or "
                  "target, the UEFI image built for the firmware, run under the CPU emulator");
  verify->add_option("IMAGE", options->images, "An image file")->required();
  verify->footer(
      "The driver built into dxesim (its --images build) judges each image on a simulated platform whose Secure Boot set-up is done and "
      "whose end of DXE and SMM lock have passed, with the image at a path of its own of the origin: fixed, a file "
      "on a SATA disk; removable, a file on a USB stick; option-rom, a PCI card's option ROM not part of the "
      "firmware; firmware, a file of a trusted firmware volume (which runs unverified).\n"
      "F is recognised by its content: signature lists (an .esl file), an authenticated variable (.auth; its "
      "signature is skipped), or an X.509 certificate in DER or PEM, which becomes one EFI_CERT_X509_GUID list. "
      "Several files for one database are concatenated in order, after what --efivars gives; --secure-boot and "
      "--audit-mode override it; db, dbx and dbt that nothing gives do not exist.\n"
      "Each image prints '<path>: allowed' or '<path>: refused (<status>)' and then why: each signature with the "
      "database entries that trusted, forbade or failed it, the digest that db holds, and the execution-table "
      "records the verification made. --json prints [{\"image\", \"allowed\", \"status\", \"records\": "
      "[{\"action\", \"name\", \"signature_type\", \"signature_data\"}]}].\n"
      "Exit status:\n"
      "  0  every image is allowed\n"
      "  1  an image is refused, or the platform could not run\n"
      "  2  bad usage, or an input that cannot be read or is none of the kinds");
  // `exitCode` is captured by reference, so the caller's variable must still exist when the
  // command line is parsed.
  verify->callback([options, &exitCode] { exitCode = Verify(*options); });
}

}  // namespace dxesim
