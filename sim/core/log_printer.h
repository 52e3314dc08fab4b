// The log as a reader follows it: each record printed as one line the moment it is made and
// flushed at once, so a run that dies leaves every line before it; a separator line before
// the first record of each boot.
//   == boot 0 ==
//   [    0.000000] [boot] boot 0 of default platform
//   [    0.000152] [protocol] ProbeDriver: install PROBE_PROTOCOL on handle 5
// The time is the boot's virtual time in seconds; the name before the text is the image that
// acted (none for the firmware core). Control characters in a record are shown escaped, so a
// record stays one line and cannot drive the terminal.
#pragma once
#include <cstdio>
#include <string>

#include "sim/core/boot_log.h"

namespace sim {

class LogPrinter : public LogSink {
 public:
  explicit LogPrinter(std::FILE* out) : out_(out) {}

  void Write(const LogEntry& entry) override;

  // The record's line, without the newline.
  static std::string Line(const LogEntry& entry);

 private:
  std::FILE* out_;
  int boot_ = -1;  // the boot of the last line printed
};

}  // namespace sim
