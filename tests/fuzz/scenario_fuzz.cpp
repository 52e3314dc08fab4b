// Fuzz harness: the scenario loader on arbitrary text. Every input either loads or gives a
// ScenarioError placed within the text; no other exception and no crash may escape.
//
// The loader reads the files a scenario names (data, images, an efivarfs copy). So that the
// fuzzer does not read the machine it runs on, relative paths start in a directory that does
// not exist, and inputs that could spell another path (a "/" or a \u escape) are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sim/scenario/scenario_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('/') != std::string_view::npos || text.find("\\u") != std::string_view::npos ||
      text.find("\\U") != std::string_view::npos)
    return 0;
  try {
    (void)sim::LoadScenarioText(text, "/nonexistent-dxesim-fuzz/fuzz.toml", {});
  } catch (const sim::ScenarioError& e) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (e.Line() < 0 || static_cast<size_t>(e.Line()) > lines + 1 || e.Problem().empty()) {
      std::fprintf(stderr, "misplaced error: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}
