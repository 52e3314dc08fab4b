/*
 * Takes a simulated machine from command line to exit status. AddRunCommand declares the options,
 * and its callback hands them to RunScenario, which loads the named scenario or the default one
 * and passes the machine to RunAndReport. That runs the boots under supervision and writes either
 * a log with a closing line or a JSON report. Results go to the stream passed as `out` and
 * diagnostics to `err`, and the exceptions caught on the way become exit statuses.
 */
#include "tools/dxesim/run_command.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "sim/capsule/progress_bar_printer.h"
#include "sim/core/log_printer.h"
#include "sim/machine/default_scenario.h"
#include "sim/machine/embedded_images.h"
#include "tools/dxesim/exit_status.h"
#include "tools/dxesim/run_report_json.h"

namespace dxesim {
namespace {

std::string Boots(int n) { return std::to_string(n) + (n == 1 ? " boot" : " boots"); }

// A write the state directory could not keep makes the run an error, whatever else ended it.
int ExitStatus(const sim::RunResult& result) {
  if (result.stateError) return exit_status::kError;
  // The switch has no default, so a compiler can warn when an enumerator is added without a
  // status; a value outside the enumeration falls through to kError.
  switch (result.outcome) {
    case sim::RunOutcome::Completed:
    case sim::RunOutcome::PoweredOff:
      return exit_status::kOk;
    case sim::RunOutcome::Halted:
      return exit_status::kHalted;
    case sim::RunOutcome::BootLimit:
      return exit_status::kBootLimit;
    case sim::RunOutcome::Crashed:
      return exit_status::kCrashed;
    case sim::RunOutcome::Hung:
      return exit_status::kHung;
  }
  return exit_status::kError;
}

// The line that closes the log: how the run ended.
std::string ClosingLine(const sim::RunResult& result) {
  // Boots are numbered from 0 in these messages: after 3 boots the last one is boot 2.
  const std::string last = std::to_string(result.boots - 1);
  switch (result.outcome) {
    case sim::RunOutcome::Completed:
      return "run completed after " + Boots(result.boots);
    case sim::RunOutcome::PoweredOff:
      return "the platform powered off in boot " + last;
    case sim::RunOutcome::Halted:
      return "the platform halted in boot " + last;
    case sim::RunOutcome::BootLimit:
      return "boot limit reached: every one of " + Boots(result.boots) + " reset";
    case sim::RunOutcome::Crashed:
    case sim::RunOutcome::Hung:
      // The text comes from the last boot's report. Calling back() on an empty vector is
      // undefined, so a run without reports gets a plain sentence.
      return result.bootReports.empty() ? std::string("the run ended")
                                        : sim::DescribeBootEnd(result.bootReports.back());
  }
  return "the run ended";
}

// The JSON report keeps the records for the end; the log is printed as they come.
class DiscardSink : public sim::LogSink {
 public:
  // Dropping the entry loses nothing from the JSON report, which takes its records from the run's
  // result.
  void Write(const sim::LogEntry&) override {}
};

// CLI11 checks the text of an option before it converts it.
CLI::Validator NotEmpty() {
  // CLI11 takes an empty return value as acceptance and anything else as the error message.
  return CLI::Validator(
      [](std::string& text) { return text.empty() ? std::string("must not be empty") : std::string(); }, "",
      "NOT EMPTY");
}

CLI::Validator PositiveSeconds() {
  return CLI::Validator(
      [](std::string& text) {
        // strtod reports overflow through errno but does not clear it on success, so a value left
        // by an earlier call would refuse a good number.
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text must be consumed: "5s" stops at the "s" and is refused. "inf" and "nan"
        // parse but fail isfinite, "1e999" sets errno, and "0" fails the last test, while "0.5"
        // passes.
        if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) || value <= 0)
          return "must be a positive number of seconds, not \"" + text + "\"";
        return std::string();
      },
      "", "POSITIVE SECONDS");
}

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0  the last boot completed, or the platform powered off\n"
    "  1  an error: the state directory, I/O, an image or file that cannot be read\n"
    "  2  bad usage: an unknown option, a missing argument, a bad or empty option value;\n"
    "     or a scenario that cannot be used (its message names the file, line and column)\n"
    "  3  the platform halted\n"
    "  4  the boot limit was reached: every boot reset\n"
    "  5  a driver crashed: the log up to the fault, then the signal, the image and where\n"
    "  6  a boot hung: no progress for the --timeout; the image running and the last record";

}  // namespace

// The machine is taken by value, so setting its targetImages here leaves the caller's copy alone.
// Warnings are printed before the first boot, and in JSON mode they appear in the document too.
int RunAndReport(sim::Machine machine, const RunCommandOptions& options, std::FILE* out, std::FILE* err,
                 std::span<const std::string> warnings) {
  for (const std::string& warning : warnings) std::fprintf(err, "dxesim run: warning: %s\n", warning.c_str());
  sim::SupervisedRunOptions run;
  run.stateDir = options.stateDir;
  run.timeoutSeconds = options.timeoutSeconds;
  run.keepRecords = options.json;  // the log is printed as it comes
  machine.targetImages = TargetImageRunOptions();
  // A progress bar only where a person watches a terminal; the records are lines either way.
  sim::ProgressBarPrinter printer(out, isatty(fileno(out)) != 0);
  DiscardSink discard;
  sim::RunResult result;
  try {
    result = options.json ? sim::RunSupervised(machine, run, discard) : sim::RunSupervised(machine, run, printer);
  } catch (const std::exception& e) {
    // Records already printed are flushed first, so that the error follows them when both streams
    // go to the same place.
    std::fflush(out);
    std::fprintf(err, "dxesim run: %s\n", e.what());
    return exit_status::kError;
  }
  // The status is settled before the report is written because the document contains it. A failed
  // write further down still changes the returned value: a halted run whose output was cut short
  // returns 1, not 3.
  const int status = ExitStatus(result);
  if (options.json)
    WriteRunReportJson(out, {machine.name, result, status, warnings});
  else
    std::fprintf(out, "dxesim: %s\n", ClosingLine(result).c_str());
  // Buffered text may fail only when it is flushed, so the flush has to come before the ferror
  // test below.
  std::fflush(out);
  if (result.stateError)
    std::fprintf(err, "dxesim run: a variable write was refused, the state directory could not keep it: %s\n",
                 result.stateError->c_str());
  // A log or report cut short (a full disk) must not pass for a whole one.
  if (std::ferror(out)) {
    std::fprintf(err, "dxesim run: the %s could not be written in full to standard output\n",
                 options.json ? "report" : "log");
    return exit_status::kError;
  }
  return status;
}

sim::ScenarioEnvironment BuildDriversEnvironment(DriverImageSource source) {
  sim::ScenarioEnvironment environment;
  environment.embeddedDrivers = EmbeddedDrivers(source);
  std::error_code error;
  // The link names the running executable whatever the working directory. Two parent_path calls
  // drop the file name and its folder, so /x/bin/dxesim gives /x/drivers for the host build and
  // /x/target for the target build.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without it only the embedded images are found, and any other name is an error naming it.
  if (!error)
    environment.driverDirectories.push_back(exe.parent_path().parent_path() /
                                            (source == DriverImageSource::Target ? "target" : "drivers"));
  return environment;
}

int RunScenario(const std::optional<std::filesystem::path>& scenario, const RunCommandOptions& options, std::FILE* out,
                std::FILE* err) {
  // Declared outside the try block because it is used after it. Both handlers return, so it holds
  // a value when the machine is taken from it.
  std::optional<sim::LoadedScenario> loaded;
  try {
    loaded = scenario ? sim::LoadScenarioFile(*scenario, BuildDriversEnvironment(options.images))
                      : sim::LoadDefaultScenario(EmbeddedDrivers(options.images));
  } catch (const sim::ScenarioError& e) {
    // As a compiler gives it, "FILE:LINE:COLUMN: ...", for editors to follow.
    std::fprintf(err, "%s\n", e.what());
    return exit_status::kUsage;
  } catch (const std::exception& e) {
    std::fprintf(err, "dxesim run: %s\n", e.what());
    return exit_status::kError;
  }
  // Only the machine is moved out; the warnings stay in `loaded`, which outlives the call, so the
  // span over them remains valid.
  return RunAndReport(std::move(loaded->machine), options, out, err, loaded->warnings);
}

void AddRunCommand(CLI::App& app, int& exitCode) {
  CLI::App* run = app.add_subcommand(
      "run", "Boot the machine a scenario describes (or the embedded default platform) and print the log as it goes");
  // CLI11 keeps references to these variables and fills them during parsing, after this function
  // has returned. The callback's copies of the shared pointers keep them alive until then.
  // `exitCode` is captured by reference and must itself outlive the parse.
  auto options = std::make_shared<RunCommandOptions>();
  auto stateDir = std::make_shared<std::string>();
  auto scenario = std::make_shared<std::string>();
  CLI::Option* scenarioOption =
      run->add_option("scenario", *scenario,
                      "Scenario file (TOML, see docs/scenario.md); without one, the embedded default platform")
          ->type_name("SCENARIO")
          ->check(NotEmpty());
  run->add_option("--state", *stateDir,
                  "Directory that keeps the non-volatile variables across runs (created when missing); "
                  "each write is saved before it succeeds")
      ->type_name("DIR")
      ->check(NotEmpty());
  run->add_option("--timeout", options->timeoutSeconds,
                  "Real time a boot may go without progress before it ends as hung (default " +
                      std::to_string(static_cast<int>(sim::kDefaultBootTimeoutSeconds)) + ")")
      ->type_name("SECONDS")
      ->check(PositiveSeconds());
  run->add_flag("--json", options->json,
                "Print the run as one JSON document (see docs/report.md) in place of the log; errors still go to "
                "standard error");
  AddImagesOption(*run, options->images,
                  "Which build a driver named by its driver name takes: host (default), the shared objects built for "
                  "the simulator, run natively; or target, the UEFI images built for the firmware (make efi), run "
                  "under the CPU emulator. A driver given by path runs as its file needs either way; other UEFI "
                  "images (boot loaders, option ROMs, stand-ins) are loaded as data only");
  run->footer(kExitStatuses);
  run->callback([options, stateDir, scenario, scenarioOption, &exitCode] {
    // NotEmpty refuses an empty --state, so an empty string here means the option was not given.
    // For the scenario, the option's count tells whether one was named.
    if (!stateDir->empty()) options->stateDir = *stateDir;
    std::optional<std::filesystem::path> file;
    if (scenarioOption->count() > 0) file = *scenario;
    exitCode = RunScenario(file, *options, stdout, stderr);
  });
}

}  // namespace dxesim
