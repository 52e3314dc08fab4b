// The progress bar between the log's lines: drawn and redrawn on a terminal, taken away for
// other records, plain lines elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/capsule/progress_bar_printer.h"

namespace sim::test {
namespace {

LogEntry Progress(std::string phase, UINT64 completion = 0) {
  std::string text = "Flash Update Progress: " + (phase == "update" ? std::to_string(completion) + "%" : phase);
  return {0,          0,
          "progress", "CapsuleUpdateDriver",
          text,       {{"phase", phase}, {"title", std::string("Flash Update Progress")}, {"completion", completion}}};
}

std::string Printed(bool terminal) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  {
    ProgressBarPrinter printer(out, terminal);
    printer.Write(Progress("begin"));
    printer.Write(Progress("update", 50));
    printer.Write({0, 0, "fmp", "", "FMP \"bios\": a record between", {}});
    printer.Write(Progress("update", 100));
    printer.Write(Progress("end"));
  }
  std::fclose(out);
  std::string printed(text, size);
  std::free(text);
  return printed;
}

TEST(ProgressBar, OnATerminalTheBarIsRedrawnBetweenTheLines) {
  const std::string printed = Printed(true);
  const std::string half = "\r\033[2K" + ProgressBarPrinter::Bar("Flash Update Progress", 50);
  EXPECT_NE(printed.find(half), std::string::npos) << printed;
  // The record in between takes the bar's line, and the bar comes back beneath it.
  EXPECT_NE(printed.find(half + "\r\033[2K[    0.000000] [fmp] FMP \"bios\": a record between\n"), std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("] 50%\n"), std::string::npos);  // a completion is no line of its own there
  EXPECT_NE(printed.find("Flash Update Progress: end\n"), std::string::npos);
  EXPECT_EQ(ProgressBarPrinter::Bar("T", 25), "T [##########..............................] 25%");
}

TEST(ProgressBar, ElsewhereEveryRecordIsAPlainLine) {
  const std::string printed = Printed(false);
  EXPECT_EQ(printed.find('\r'), std::string::npos);
  EXPECT_EQ(printed.find('\033'), std::string::npos);
  EXPECT_NE(printed.find("[progress] CapsuleUpdateDriver: Flash Update Progress: 50%\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace sim::test
