// 1,000,000 records sorted through runs in temporary files (runs a tenth of
// the table, as with a record cache ten times smaller), against std::sort of
// the same keys in memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "db/storage/ExternalSort.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/SortKey.h"

namespace {

using namespace ostrel;

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kRecordSize = 32;  // header, integer key at 9, 18 bytes of payload

// Seed 42 makes every call return the same sequence, so the external sort and std::sort get
// identical keys; each 32-bit output is cast to int32_t, so about half the keys are negative.
std::vector<int32_t> Keys() {
  std::mt19937 random(42);
  std::vector<int32_t> keys(kRecords);
  for (auto& k : keys) k = static_cast<int32_t>(random());
  return keys;
}

// Keeps the whole table in one byte vector and serves 1-based slot ranges from it; reports no
// in-memory copy and no cached records.
class TVectorSource : public ISortRecordSource {
 public:
  TVectorSource(const std::vector<int32_t>& keys, std::string dir) : dir_(std::move(dir)) {
    // Byte 0 of each record stays zero. Bytes 1–4 and 5–8 both get the 1-based slot number, byte 9
    // is set to 1, and the key occupies bytes 10–13.
    data_.assign(static_cast<size_t>(keys.size()) * kRecordSize, 0);
    for (size_t i = 0; i < keys.size(); ++i) {
      uint8_t* p = data_.data() + i * kRecordSize;
      StoreValue<uint32_t>(p + 1, static_cast<uint32_t>(i + 1));
      StoreValue<int32_t>(p + 5, static_cast<int32_t>(i + 1));
      p[9] = 1;
      StoreValue(p + 10, keys[i]);
    }
  }
  uint32_t RecordSize() const override { return kRecordSize; }
  uint32_t SlotCount() const override { return static_cast<uint32_t>(data_.size() / kRecordSize); }
  bool InMemory() const override { return false; }
  std::string TempDirectory() const override { return dir_; }
  bool CopyCachedRecords(std::vector<uint8_t>&) override { return false; }
  void FlushAndClearCache() override {}
  // `first` is 1-based; for example first = 3, count = 2 copies bytes 64 to 127.
  void ReadRecords(uint32_t first, uint32_t count, uint8_t* images) override {
    std::memcpy(images, data_.data() + static_cast<size_t>(first - 1) * kRecordSize,
                size_t{count} * kRecordSize);
  }
  void WriteRecords(uint32_t first, uint32_t count, const uint8_t* images) override {
    std::memcpy(data_.data() + static_cast<size_t>(first - 1) * kRecordSize, images,
                size_t{count} * kRecordSize);
  }
  // Shrinks the table to `rows` records, so SlotCount afterwards returns `rows`.
  void FinishRewrite(uint32_t rows) override { data_.resize(size_t{rows} * kRecordSize); }

 private:
  std::string dir_;
  std::vector<uint8_t> data_;
};

void BM_ExternalSort(benchmark::State& state) {
  const auto keys = Keys();
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-sort-XXXXXX").string();
  const std::string dir = std::string(::mkdtemp(pattern.data())) + "/";
  // The field descriptor points at record offset 9 with 4 data bytes, which covers the 1 byte and
  // the key written by TVectorSource.
  std::array<uint8_t, kFieldDescSize> desc{};
  desc[kFieldDescTypeOffset] = fldInteger;
  desc[kFieldDescDataSizeOffset] = 4;
  StoreValue<uint16_t>(desc.data() + kFieldDescRecordOffset, 9);
  TSortRequest request;
  request.Fields = {desc.data()};
  // Runs of 100,000 records each, so a million keys make ten runs.
  request.RunRecordCount = kRecords / 10;
  for (auto _ : state) {
    state.PauseTiming();
    // The source is rebuilt untimed each iteration, because WriteRecords overwrites `data_` and a
    // second sort would otherwise start from the previous iteration's output.
    TVectorSource source(keys, dir);
    state.ResumeTiming();
    benchmark::DoNotOptimize(SortRecords(source, request));
  }
  // Removes the temporary directory and anything the sorts left in it.
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}

void BM_StdSortKeys(benchmark::State& state) {
  const auto keys = Keys();
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is made with timing paused, so every timed std::sort starts from the same unsorted
    // keys.
    auto copy = keys;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}

// The keys of an index over a string field as the bottom-up build sorts
// them: the NULL byte, 21 bytes of text (3 to 20 letters, zeros after) and
// the record number; 200,000 of them, as in the ORDER BY bench at that size.
void BM_SortKeysBytewiseText(benchmark::State& state) {
  constexpr uint32_t kKeys = 200000;
  constexpr uint32_t kKeySize = 26;
  std::mt19937 random(42);
  // Each 26-byte key is laid out as byte 0 = 1, then text in bytes 1–21, then the record number in
  // bytes 22–25; unused text bytes stay zero.
  std::vector<uint8_t> keys(size_t{kKeys} * kKeySize, 0);
  for (uint32_t k = 0; k < kKeys; ++k) {
    uint8_t* key = keys.data() + size_t{k} * kKeySize;
    key[0] = 1;
    // The length is 3 + (0..17), so 3 to 20 letters; byte 21 is therefore always zero, and a
    // 3-letter key fills bytes 1–3 and leaves bytes 4–21 zero.
    const uint32_t length = 3 + random() % 18;
    for (uint32_t i = 0; i < length; ++i) key[1 + i] = static_cast<uint8_t>('a' + random() % 26);
    // Stores k + 1 with its bytes swapped.
    StoreValue<uint32_t>(key + 22, __builtin_bswap32(k + 1));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The order is reset to 0..kKeys−1 untimed each iteration, so every sort starts from identity.
    std::vector<uint32_t> order(kKeys);
    for (uint32_t k = 0; k < kKeys; ++k) order[k] = k;
    state.ResumeTiming();
    SortKeysBytewise(keys.data(), kKeySize, order, false);
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

// Google Benchmark runs these in registration order, each reported in milliseconds.
BENCHMARK(BM_ExternalSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortKeysBytewiseText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
