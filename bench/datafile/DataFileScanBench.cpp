// Sequential read of 1,000,000 records of about 100 bytes through the record
// cache of an in-memory table, in records per second and as a fraction of the
// machine's memory bandwidth (a memcpy of the same bytes, measured in the same
// run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "db/storage/DataFile.h"
#include "tests/db/storage/datafile/DataFileTestSupport.h"

namespace {

using namespace ostrel;

constexpr uint32_t kRecords = 1000000;
const char* const kName = "bench:datafile/Scan.DAT";

// Builds the table once: a string of 80 and an integer, 95-byte records,
// written straight into the memory file in one piece.
uint16_t BuildTable() {
  static uint16_t recordSize = 0;
  if (recordSize != 0) return recordSize;
  testing::TFakeTable table;
  {
    std::vector<TFieldDesc> fields{testing::MakeField("Text", fldString, 80),
                                   testing::MakeField("Value", fldInteger)};
    LayoutFieldDescs(fields.data(), fields.size());
    TDataFile file(table);
    file.InMemory = true;
    file.FileName = kName;
    file.InitNewFile(0, 0, 0, 0, false, "", "", 0, fields);
    file.WriteFieldDescs();
    file.WriteHeader(true);
    recordSize = file.GetRecordSize();
    const uint16_t valueOffset = file.FieldDescs()[1].Offset();
    std::vector<uint8_t> records(size_t{kRecords} * recordSize, 0);
    for (uint32_t n = 1; n <= kRecords; ++n) {
      uint8_t* r = records.data() + size_t{n - 1} * recordSize;
      StoreValue<uint32_t>(r + 1, n);
      r[9] = 1;
      std::memcpy(r + 10, "some text of a record", 21);
      r[valueOffset] = 1;
      StoreValue<int32_t>(r + valueOffset + 1, static_cast<int32_t>(n));
    }
    file.Seek(0, DataAreaOffset(2));
    file.Write(records.data(), static_cast<uint32_t>(records.size()));
    TDataHeader h = file.Header();
    h.SetNextRecord(kRecords + 1);
    file.Seek(0, 0);
    file.Write(h.Data(), kDataHeaderSize);
    file.DiscardRecordCache();
    file.ReadHeader();
  }
  return recordSize;
}

// Best memcpy rate of `bytes` over a few passes, in bytes per second.
double MemcpyBytesPerSecond(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, static_cast<double>(bytes) / seconds);
  }
  return best;
}

void SequentialScan(benchmark::State& state) {
  const uint16_t recordSize = BuildTable();
  const double memcpyRate = MemcpyBytesPerSecond(size_t{kRecords} * recordSize);
  testing::TFakeTable table;
  table.FakeSession.Settings.StrictChangeDetection = true;
  TDataFile file(table);
  file.InMemory = true;
  file.FileName = kName;
  file.Open();
  const uint16_t valueOffset = file.FieldDescs()[1].Offset();
  double seconds = 0;
  for (auto _ : state) {
    file.DiscardRecordCache();
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (uint32_t n = 1; n <= kRecords; ++n) {
      TRecord* r = nullptr;
      file.GetRecord(nullptr, n, true, false, true, r);
      sum += LoadValue<int32_t>(r->GetImage() + valueOffset + 1);
      file.ReleaseRecord(r);
    }
    benchmark::DoNotOptimize(sum);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double records = static_cast<double>(state.iterations()) * kRecords;
  const double scanRate = records * recordSize / seconds;
  state.counters["records_per_s"] = records / seconds;
  state.counters["scan_MB_per_s"] = scanRate / 1e6;
  state.counters["memcpy_MB_per_s"] = memcpyRate / 1e6;
  state.counters["fraction_of_memcpy"] = scanRate / memcpyRate;
  state.counters["record_bytes"] = recordSize;
  state.SetItemsProcessed(static_cast<int64_t>(records));
}

}  // namespace

BENCHMARK(SequentialScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
