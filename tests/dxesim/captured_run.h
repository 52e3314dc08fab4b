// Runs the run command in this process over a machine of the test's, both output streams
// captured (the boots still run in processes of their own).
#pragma once
#include <cstdio>
#include <string>

#include "sim/machine/machine.h"
#include "tools/dxesim/run_command.h"

namespace dxesim_test {

struct Printed {
  int status = -1;
  std::string out, err;
};

inline std::string ReadBack(std::FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

inline Printed RunCaptured(const sim::Machine& machine, const dxesim::RunCommandOptions& options) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Printed p;
  p.status = dxesim::RunAndReport(machine, options, out, err);
  p.out = ReadBack(out);
  p.err = ReadBack(err);
  std::fclose(out);
  std::fclose(err);
  return p;
}

}  // namespace dxesim_test
