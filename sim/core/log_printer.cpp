#include "sim/core/log_printer.h"

namespace sim {
namespace {

// Appends `text` with C0 controls and DEL as \xNN (a backslash stays as it is: the lines are
// for reading, not for parsing back).
void AppendPrintable(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
}

}  // namespace

std::string LogPrinter::Line(const LogEntry& entry) {
  char time[40];
  std::snprintf(time, sizeof time, "[%5llu.%06llu] [", static_cast<unsigned long long>(entry.timeNs / 1'000'000'000),
                static_cast<unsigned long long>(entry.timeNs / 1'000 % 1'000'000));
  std::string line = time;
  AppendPrintable(line, entry.category);
  line += "] ";
  if (!entry.image.empty()) {
    AppendPrintable(line, entry.image);
    line += ": ";
  }
  AppendPrintable(line, entry.text);
  return line;
}

void LogPrinter::Write(const LogEntry& entry) {
  if (entry.boot != boot_) {
    boot_ = entry.boot;
    std::fprintf(out_, "== boot %d ==\n", boot_);
  }
  const std::string line = Line(entry);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace sim
