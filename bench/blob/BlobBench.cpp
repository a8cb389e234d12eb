// Blob values written and read through the blob file (disk file, default
// cache), at two block sizes; throughput in bytes per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/BlobBuffer.h"
#include "db/storage/BlobFile.h"
#include "tests/db/storage/blob/BlobFakes.h"

namespace {

using namespace ostrel;

// Owns a temporary directory holding one blob file at the given block size, with a fake cursor
// over a fake table and that file. Every benchmark builds a fresh one.
struct TBlobBench {
  explicit TBlobBench(uint16_t blockSize) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-blob-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place, and dir takes the resulting name.
    dir = ::mkdtemp(pattern.data());
    file = std::make_unique<TBlobFile>(table);
    file->FileName = dir + "/b.BLB";
    file->BlockSize = blockSize;
    file->CreateFile();
    cursor = std::make_unique<testing::TFakeCursor>(table, file.get());
  }
  ~TBlobBench() {
    // The cursor holds the file's raw pointer, so it is released first. Then the file is closed
    // and the directory removed.
    cursor.reset();
    file.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  testing::TFakeTable table;
  std::unique_ptr<TBlobFile> file;
  std::unique_ptr<testing::TFakeCursor> cursor;
};

void BM_BlobWrite(benchmark::State& state) {
  TBlobBench b(static_cast<uint16_t>(state.range(1)));
  const auto size = static_cast<uint32_t>(state.range(0));
  // Each write receives the previous write's FirstBlock (0 on the first) and a new stamp. Every
  // iteration then flushes the blocks and writes the header, so the timing includes the file
  // writes.
  uint32_t first = 0;
  uint32_t stamp = 0;
  for (auto _ : state) {
    TBlobBuffer buffer(b.cursor.get());
    buffer.FirstBlock = first;
    buffer.Stamp = ++stamp;
    buffer.SetSize(size);
    buffer.WriteBlob();
    first = buffer.FirstBlock;
    b.file->FlushBlocks();
    b.file->WriteHeader(false);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_BlobRead(benchmark::State& state) {
  TBlobBench b(static_cast<uint16_t>(state.range(1)));
  const auto size = static_cast<uint32_t>(state.range(0));
  // One blob of the measured size is written and flushed before the loop. Each read asks for it by
  // its first block and the same stamp, 1.
  TBlobBuffer writer(b.cursor.get());
  writer.Stamp = 1;
  writer.SetSize(size);
  writer.WriteBlob();
  b.file->FlushBlocks();
  b.file->WriteHeader(false);
  for (auto _ : state) {
    b.file->ClearBlockCache();  // every read goes to the file
    TBlobBuffer buffer(b.cursor.get());
    buffer.FirstBlock = writer.FirstBlock;
    buffer.Stamp = 1;
    buffer.ReadBlob();
    benchmark::DoNotOptimize(buffer.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Produces six {size, block} pairs: 1 KB, 64 KB and 1 MB at block sizes 512 and 4096. The order
// matches range(0) as size and range(1) as block.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t block : {512, 4096})
    for (int64_t size : {1024, 65536, 1048576}) b->Args({size, block});
}

BENCHMARK(BM_BlobWrite)->Apply(Sizes);
BENCHMARK(BM_BlobRead)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
