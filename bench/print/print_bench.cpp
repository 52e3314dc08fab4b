// The print engine against the C library's snprintf on the capsule report variable name:
// FormatToBuffer of "Capsule%4X" (through FormatWithFlags, 8-bit output as snprintf gives)
// and the capsule driver's own call, FormatAsciiToUnicode into a 16-bit buffer. Build with
// optimisation (e.g. CMAKE_BUILD_TYPE=Release); the engine is the library the drivers link.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "support/print/print.h"

namespace {

void Snprintf(benchmark::State& state) {
  char name[32];
  unsigned index = 0;
  for (auto _ : state) {
    int n = std::snprintf(name, sizeof name, "Capsule%04X", index++ & 0xFFFF);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(name);
  }
}

void FormatToBuffer8(benchmark::State& state) {
  char name[32];
  unsigned index = 0;
  for (auto _ : state) {
    UINTN n = FormatWithFlags(name, sizeof name, 0, "Capsule%4X", index++ & 0xFFFF);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(name);
  }
}

void FormatAsciiToUnicode16(benchmark::State& state) {
  CHAR16 name[12];
  unsigned index = 0;
  for (auto _ : state) {
    UINTN n = FormatAsciiToUnicode(name, sizeof name, "Capsule%4X", index++ & 0xFFFF);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(name);
  }
}

BENCHMARK(Snprintf);
BENCHMARK(FormatToBuffer8);
BENCHMARK(FormatAsciiToUnicode16);

}  // namespace
