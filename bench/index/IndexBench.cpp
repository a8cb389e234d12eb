// Random key inserts and point searches through the index page layer (one
// B-tree index of an in-memory index file whose page cache holds every
// page), with std::map doing the same work on the same keys in the same run:
// the map is the in-memory limit. Each run reports both times per operation
// and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/db/storage/index/IndexTestSupport.h"

namespace {

using namespace ostrel;
using namespace ostrel::indextest;
using TClock = std::chrono::steady_clock;

constexpr int kKeys = 1000000;

std::vector<std::string> MakeKeys(uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> keys(kKeys);
  for (auto& k : keys) {
    const uint64_t v = rng();
    k.resize(8);
    for (int i = 0; i < 8; ++i) k[i] = static_cast<char>(v >> (56 - 8 * i));
  }
  return keys;
}

double Seconds(TClock::time_point from) {
  return std::chrono::duration<double>(TClock::now() - from).count();
}

void IndexVersusMap(benchmark::State& state) {
  const auto compression = static_cast<TKeyCompression>(state.range(0));
  const std::vector<std::string> keys = MakeKeys(42);
  std::vector<std::string> probes = keys;
  std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
  int run = 0;
  for (auto _ : state) {
    TFakeTable table;
    table.AddField(1, "Key", 9, 7);
    table.FakeSession.Settings.IndexBufferBytes = 1u << 30;
    TIndexFile file(table);
    file.InMemory = true;
    file.FileName = "mem:bench-index-" + std::to_string(run++) + "-" + std::to_string(state.range(0));
    file.CreateFile();
    file.AddIndexDesc(MakeDesc("ByKey", 8, compression, true));
    TFakeCursor cursor(table);
    TTreeDriver tree(file, cursor);

    auto t = TClock::now();
    for (int i = 0; i < kKeys; ++i) tree.Insert(keys[i], static_cast<uint32_t>(i + 1));
    const double indexInsert = Seconds(t);
    t = TClock::now();
    uint64_t sum = 0;
    for (const auto& k : probes) {
      uint32_t record = 0;
      if (tree.Find(k, record)) sum += record;
    }
    const double indexFind = Seconds(t);

    std::map<std::string, uint32_t> map;
    t = TClock::now();
    for (int i = 0; i < kKeys; ++i) map.emplace(keys[i], static_cast<uint32_t>(i + 1));
    const double mapInsert = Seconds(t);
    t = TClock::now();
    uint64_t mapSum = 0;
    for (const auto& k : probes) {
      auto it = map.find(k);
      if (it != map.end()) mapSum += it->second;
    }
    const double mapFind = Seconds(t);
    if (sum != mapSum) state.SkipWithError("index and map disagree");
    benchmark::DoNotOptimize(sum);

    state.SetIterationTime(indexInsert + indexFind);
    state.counters["index_insert_ns"] = indexInsert * 1e9 / kKeys;
    state.counters["map_insert_ns"] = mapInsert * 1e9 / kKeys;
    state.counters["insert_ratio"] = indexInsert / mapInsert;
    state.counters["index_find_ns"] = indexFind * 1e9 / kKeys;
    state.counters["map_find_ns"] = mapFind * 1e9 / kKeys;
    state.counters["find_ratio"] = indexFind / mapFind;
    state.counters["depth"] = tree.Depth();
  }
}

}  // namespace

// Argument: the key compression (0 none, 3 full).
BENCHMARK(IndexVersusMap)->Arg(0)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
