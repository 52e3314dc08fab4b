#include "tools/dxesim/run_command.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "sim/core/log_printer.h"
#include "sim/machine/default_scenario.h"
#include "tools/dxesim/exit_status.h"

namespace dxesim {
namespace {

std::string Boots(int n) { return std::to_string(n) + (n == 1 ? " boot" : " boots"); }

// The closing line and the exit status of a run.
int Summarize(const sim::RunResult& result, std::FILE* out) {
  const int last = result.boots - 1;
  auto line = [out](const std::string& text) { std::fprintf(out, "dxesim: %s\n", text.c_str()); };
  switch (result.outcome) {
    case sim::RunOutcome::Completed:
      line("run completed after " + Boots(result.boots));
      return exit_status::kOk;
    case sim::RunOutcome::PoweredOff:
      line("the platform powered off in boot " + std::to_string(last));
      return exit_status::kOk;
    case sim::RunOutcome::Halted:
      line("the platform halted in boot " + std::to_string(last));
      return exit_status::kHalted;
    case sim::RunOutcome::BootLimit:
      line("boot limit reached: every one of " + Boots(result.boots) + " reset");
      return exit_status::kBootLimit;
    case sim::RunOutcome::Crashed:
      line(sim::DescribeBootEnd(result.bootReports.back()));
      return exit_status::kCrashed;
    case sim::RunOutcome::Hung:
      line(sim::DescribeBootEnd(result.bootReports.back()));
      return exit_status::kHung;
  }
  return exit_status::kError;
}

// CLI11 checks the text of an option before it converts it.
CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](std::string& text) { return text.empty() ? std::string("must not be empty") : std::string(); }, "",
      "NOT EMPTY");
}

CLI::Validator PositiveSeconds() {
  return CLI::Validator(
      [](std::string& text) {
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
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
    "  2  bad usage: an unknown option, a missing argument, a bad or empty option value\n"
    "  3  the platform halted\n"
    "  4  the boot limit was reached: every boot reset\n"
    "  5  a driver crashed: the log up to the fault, then the signal, the image and where\n"
    "  6  a boot hung: no progress for the --timeout; the image running and the last record";

}  // namespace

int RunAndReport(const sim::Machine& machine, const RunCommandOptions& options, std::FILE* out, std::FILE* err) {
  sim::SupervisedRunOptions run;
  run.stateDir = options.stateDir;
  run.timeoutSeconds = options.timeoutSeconds;
  run.keepRecords = false;  // printed as they come
  sim::LogPrinter printer(out);
  sim::RunResult result;
  try {
    result = sim::RunSupervised(machine, run, printer);
  } catch (const std::exception& e) {
    std::fflush(out);
    std::fprintf(err, "dxesim run: %s\n", e.what());
    return exit_status::kError;
  }
  int status = Summarize(result, out);
  std::fflush(out);
  if (result.stateError) {
    std::fprintf(err, "dxesim run: a variable write was refused, the state directory could not keep it: %s\n",
                 result.stateError->c_str());
    status = exit_status::kError;
  }
  return status;
}

void AddRunCommand(CLI::App& app, int& exitCode) {
  CLI::App* run = app.add_subcommand("run", "Boot the embedded default platform and print the log as it goes");
  auto options = std::make_shared<RunCommandOptions>();
  auto stateDir = std::make_shared<std::string>();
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
  run->footer(kExitStatuses);
  run->callback([options, stateDir, &exitCode] {
    if (!stateDir->empty()) options->stateDir = *stateDir;
    exitCode = RunAndReport(sim::LoadDefaultScenario().machine, *options, stdout, stderr);
  });
}

}  // namespace dxesim
