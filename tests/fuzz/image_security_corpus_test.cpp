// The ImageSecurityDriver harness run over its checked-in seed corpus, so the normal suite
// exercises it. (A suite name of its own: ctest names must differ between harnesses.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(ImageSecurityFuzzCorpus, EverySeedRunsClean) {
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DXE_FUZZ_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
    ++seeds;
  }
  EXPECT_GT(seeds, 0u) << "no seeds in " << DXE_FUZZ_CORPUS;
}
