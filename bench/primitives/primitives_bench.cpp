// The word primitives against the C library on the same buffers: a Setup-sized image (2,996
// bytes) and 1 MiB. Build with optimisation (e.g. CMAKE_BUILD_TYPE=Release); the primitives
// come from the library exactly as the drivers link it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "support/primitives/memory.h"

namespace {

constexpr size_t kSetupBytes = 2996;
constexpr size_t kMiB = 1 << 20;

struct Buffers {
  // Both buffers get the same pattern, (i * 31 + 7) mod 256, so 7, 38, 69 and so on. Compare
  // depends on this equality: a difference would let a comparison stop early and report too high a
  // rate.
  explicit Buffers(size_t n) : a(n), b(n) {
    for (size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<unsigned char>(i * 31 + 7);
  }
  std::vector<unsigned char> a, b;
};

void Copy(benchmark::State& state, bool library) {
  Buffers buf(state.range(0));
  for (auto _ : state) {
    // The choice is made inside the timed loop for both variants, so its small cost falls on each
    // side alike.
    if (library) {
      std::memcpy(buf.a.data(), buf.b.data(), buf.a.size());
    } else {
      MemCopy(buf.a.data(), buf.b.data(), buf.a.size());
    }
    // Makes the compiler assume the written bytes are read, so it cannot drop a copy whose result
    // nobody uses.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Zero(benchmark::State& state, bool library) {
  Buffers buf(state.range(0));
  for (auto _ : state) {
    if (library) {
      std::memset(buf.a.data(), 0, buf.a.size());
    } else {
      // From the second iteration on the buffer is already zero; the stores are still made and
      // timed.
      MemZero(buf.a.data(), buf.a.size());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Equal buffers: the whole length is compared.
void Compare(benchmark::State& state, bool library) {
  Buffers buf(state.range(0));
  for (auto _ : state) {
    // A long long gives the two comparisons' results one common type to hand to DoNotOptimize.
    long long result = library ? std::memcmp(buf.a.data(), buf.b.data(), buf.a.size())
                               : MemCompareByWords(buf.a.data(), buf.b.data(), buf.a.size());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MemCopy(benchmark::State& s) { Copy(s, false); }
void BM_memcpy(benchmark::State& s) { Copy(s, true); }
void BM_MemZero(benchmark::State& s) { Zero(s, false); }
void BM_memset(benchmark::State& s) { Zero(s, true); }
void BM_MemCompareByWords(benchmark::State& s) { Compare(s, false); }
void BM_memcmp(benchmark::State& s) { Compare(s, true); }

}  // namespace

// Each Arg becomes state.range(0), so every benchmark runs at 2,996 and at 1,048,576 bytes.
BENCHMARK(BM_MemCopy)->Arg(kSetupBytes)->Arg(kMiB);
BENCHMARK(BM_memcpy)->Arg(kSetupBytes)->Arg(kMiB);
BENCHMARK(BM_MemZero)->Arg(kSetupBytes)->Arg(kMiB);
BENCHMARK(BM_memset)->Arg(kSetupBytes)->Arg(kMiB);
BENCHMARK(BM_MemCompareByWords)->Arg(kSetupBytes)->Arg(kMiB);
BENCHMARK(BM_memcmp)->Arg(kSetupBytes)->Arg(kMiB);
