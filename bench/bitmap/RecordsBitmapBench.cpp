// Counting and member-to-member walks over a table-sized record bitmap, with
// std::vector<bool> doing the same work in the same run for comparison.
//
// Each pair shares its data: 1,000,000 records, members chosen at random with
// the density given as the argument (percent).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "db/engine/sets/RecordsBitmap.h"

namespace {

constexpr int32_t kRecords = 1000000;

struct Data {
  ostrel::TRecordsBitmap bitmap;
  std::vector<bool> flags;
};

Data MakeData(int percent) {
  Data d;
  d.bitmap.SetSize(kRecords);
  d.flags.assign(kRecords, false);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> roll(0, 99);
  for (int32_t r = 1; r <= kRecords; ++r) {
    if (roll(rng) < percent) {
      d.bitmap.SetBit(r);
      d.flags[r - 1] = true;
    }
  }
  return d;
}

void BitmapCount(benchmark::State& state) {
  Data d = MakeData(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(d.bitmap.CountSet());
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void VectorBoolCount(benchmark::State& state) {
  Data d = MakeData(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(std::count(d.flags.begin(), d.flags.end(), true));
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Visits every member in ascending order, one step at a time, as a cursor in
// natural order does.
void BitmapNextScan(benchmark::State& state) {
  Data d = MakeData(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int32_t position = 0, ordinal = 0;
    int64_t sum = 0;
    while (d.bitmap.FindNext(position, 1, ordinal)) sum += position;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void VectorBoolNextScan(benchmark::State& state) {
  Data d = MakeData(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int64_t sum = 0;
    for (auto it = std::find(d.flags.begin(), d.flags.end(), true); it != d.flags.end();
         it = std::find(it + 1, d.flags.end(), true)) {
      sum += (it - d.flags.begin()) + 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Turns a record number into its ordinal, as positioning on a record does.
void BitmapCountBefore(benchmark::State& state) {
  Data d = MakeData(static_cast<int>(state.range(0)));
  int32_t r = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.bitmap.CountSetBefore(r));
    r = r % kRecords + 99991;
  }
}

void VectorBoolCountBefore(benchmark::State& state) {
  Data d = MakeData(static_cast<int>(state.range(0)));
  int32_t r = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(d.flags.begin(), d.flags.begin() + (r - 1), true));
    r = r % kRecords + 99991;
  }
}

BENCHMARK(BitmapCount)->Arg(1)->Arg(50)->Arg(99);
BENCHMARK(VectorBoolCount)->Arg(1)->Arg(50)->Arg(99);
BENCHMARK(BitmapNextScan)->Arg(1)->Arg(50)->Arg(99);
BENCHMARK(VectorBoolNextScan)->Arg(1)->Arg(50)->Arg(99);
BENCHMARK(BitmapCountBefore)->Arg(50);
BENCHMARK(VectorBoolCountBefore)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
