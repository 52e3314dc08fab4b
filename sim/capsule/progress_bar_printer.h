// The log printed as it is made (LogPrinter), with the progress display's records drawn as a
// progress bar when the output is a terminal: the bar stands on the line below the last record,
// redrawn at each completion, taken away for every other record (printed in its place, the bar
// drawn again beneath it) and replaced by the end's record when the update ends. Every progress
// record is still one line of the log; not on a terminal they are plain lines like the others.
#pragma once
#include <cstdio>
#include <string>

#include "sim/core/log_printer.h"

namespace sim {

class ProgressBarPrinter : public LogSink {
 public:
  static constexpr int kBarWidth = 40;

  ProgressBarPrinter(std::FILE* out, bool terminal) : out_(out), terminal_(terminal), lines_(out) {}
  ~ProgressBarPrinter() override;

  void Write(const LogEntry& entry) override;

  // The bar's line for a completion (0 to 100, more shown as 100), without escapes.
  static std::string Bar(const std::string& title, UINT64 completion);

 private:
  void Clear();
  void Draw();

  std::FILE* out_;
  bool terminal_;
  LogPrinter lines_;
  bool shown_ = false;   // a bar stands on the current line
  bool active_ = false;  // between a begin and its end
  std::string title_;
  UINT64 completion_ = 0;
};

}  // namespace sim
