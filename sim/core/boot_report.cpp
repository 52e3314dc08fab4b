/*
 * Turns the record of how a boot ended into one line of text. DescribeBootEnd chooses the wording
 * by the kind of end, and the crash and hang texts grow piece by piece, leaving out what the
 * report does not know. Both place addresses through LocationText.
 */
#include "sim/core/boot_report.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "sim/core/log_printer.h"
#include "sim/runtime/hex_text.h"

namespace sim {
namespace {

std::string ResetText(const BootEnded& end) {
  if (end.reason == BootEnded::Reason::Halt) return "the platform halted";
  if (end.resetType == EfiResetShutdown) return "the platform powered off";
  // Indexed by the reset type. Shutdown has already returned above, but its entry keeps
  // platform-specific at index 3.
  static constexpr const char* kTypes[] = {"cold", "warm", "shutdown", "platform-specific"};
  const char* type = end.resetType <= EfiResetPlatformSpecific ? kTypes[end.resetType] : "unknown";
  return std::string("the boot ended with a ") + type + " reset";
}

// An explicit cause wins over the signal, and the signal over the exit status: with no cause,
// signal 0 and exit status 1, boot 2 reads "boot 2 crashed: the process running it exited with
// status 1".
std::string CrashText(int boot, const CrashReport& crash) {
  std::string text = "boot " + std::to_string(boot) + " crashed: ";
  if (!crash.cause.empty())
    text += crash.cause;
  else if (crash.signal != 0)
    text += SignalText(crash.signal);
  else
    text += "the process running it exited with status " + std::to_string(crash.exitStatus);
  if (!crash.image.empty()) text += " in " + crash.image;
  if (crash.instruction) text += " at " + LocationText(*crash.instruction);
  if (crash.address) text += ", accessing " + LocationText(*crash.address);
  return text;
}

std::string HangText(int boot, const HangReport& hang) {
  char seconds[32];
  // %g drops trailing zeros, so 10.0 prints as "10" and 2.5 as "2.5".
  std::snprintf(seconds, sizeof seconds, "%g", hang.seconds);
  std::string text = "boot " + std::to_string(boot) + " hung: no progress for " + seconds + " s";
  if (!hang.image.empty()) text += " in " + hang.image;
  if (hang.instruction) text += " at " + LocationText(*hang.instruction);
  text += hang.lastRecord ? "; last record: " + LogPrinter::Line(*hang.lastRecord) : "; no record was made";
  return text;
}

}  // namespace

std::string LocationText(const CodeLocation& location) {
  // The offset is used only with an image name; without one the absolute address is printed.
  std::string text = location.image.empty() ? LowerHexText(location.address) : location.image + "+" + LowerHexText(location.offset);
  if (!location.function.empty()) text += " (" + location.function + ")";
  return text;
}

std::string SignalText(int signal) {
  // glibc returns the name without its SIG prefix, and null for a number it does not know.
  const char* abbrev = sigabbrev_np(signal);
  const char* description = sigdescr_np(signal);
  if (abbrev == nullptr || description == nullptr) return "signal " + std::to_string(signal);
  std::string what = description;
  if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  return std::string("SIG") + abbrev + " (" + what + ")";
}

std::string DescribeBootEnd(const BootReport& report) {
  switch (report.end) {
    case BootEnd::Completed:
      return "boot " + std::to_string(report.index) + " completed";
    case BootEnd::Reset:
    case BootEnd::Halted:
      return report.ended ? ResetText(*report.ended) : "the boot ended";
    case BootEnd::Crashed:
      // A report without crash details still gives a line, built from the default values.
      return CrashText(report.index, report.crash.value_or(CrashReport{}));
    case BootEnd::Hung:
      return HangText(report.index, report.hang.value_or(HangReport{}));
  }
  return "the boot ended";
}

}  // namespace sim
