// Replays a fuzz target's seed corpus as an ordinary test, so every build
// (not only the clang fuzzing build) runs what the fuzzers once found.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzCorpusReplay, EverySeedRunsClean) {
  namespace fs = std::filesystem;
  const fs::path corpus{MAVREL_FUZZ_CORPUS};
  ASSERT_TRUE(fs::is_directory(corpus)) << "missing corpus " << corpus;
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
  }
  EXPECT_GT(count, 0u) << "corpus of " << MAVREL_FUZZ_NAME << " is empty";
}
