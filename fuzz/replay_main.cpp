// Replays a fuzz target's seed corpus as an ordinary test, so every build
// (not only the clang fuzzing build) runs what the fuzzers once found.
// Compiled once for every target: the corpus folder comes on the command
// line (CTest passes it), so `replay_<target> <corpus folder>`.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::filesystem::path& Corpus() {
  static std::filesystem::path corpus;
  return corpus;
}

TEST(FuzzCorpusReplay, EverySeedRunsClean) {
  namespace fs = std::filesystem;
  const fs::path& corpus = Corpus();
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
  EXPECT_GT(count, 0u) << "corpus " << corpus << " is empty";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " [gtest options] <corpus folder>\n";
    return 2;
  }
  Corpus() = argv[1];
  return RUN_ALL_TESTS();
}
