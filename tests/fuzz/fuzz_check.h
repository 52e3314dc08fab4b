// A harness's invariant: when it breaks, it names itself and aborts, which the fuzzer reports
// as a crash and the corpus run as a failed test.
#pragma once
#include <cstdio>
#include <cstdlib>

#define Check(condition)                                          \
  do {                                                            \
    if (!(condition)) {                                           \
      std::fprintf(stderr, "broken invariant: %s\n", #condition); \
      std::abort();                                               \
    }                                                             \
  } while (0)
