// Filter text is outside input (dataset filters, SQL WHERE conditions): on a
// small real table with an index of each kind and a full-text index, adding,
// activating and walking any filter ends normally or with an engine error.
//
// Input: one byte of filter options (bit 0 no partial compare, 1 case
// insensitive, 2 weigh ranges, 3 estimate counts), then the filter text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/engine/cursor/Filter.h"
#include "fuzz/EngineFuzzSupport.h"

namespace {

using namespace ostrel;

constexpr int kSampleRecords = 24;
constexpr int kMaxSteps = 64;

// Creates the sample table once per run, with a record deleted so the
// filters meet a gap in the record numbers.
void MakeSampleTable(TDataDirectory& directory) {
  static bool made = false;
  if (made) return;
  made = true;
  TDataCursor c(directory);
  c.SetTableName("Sample");
  c.SetInMemory(true);
  c.SetExclusive(true);
  c.CreateTable(fuzz::SampleDefinition());
  c.OpenCursor();
  for (int32_t i = 1; i <= kSampleRecords; ++i) fuzz::AppendSampleRecord(c, i);
  c.SetIndexNo(kNaturalOrder);
  c.SetToRecordNumber(5);
  std::vector<uint8_t> record(c.GetRecordSize());
  if (c.GetCurRecord(record.data(), false) == 0) c.DeleteRecord(record.data(), true);
  c.CloseCursor();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size < 1 || size > 4096) return 0;
  TDataDirectory& directory = fuzz::MemoryDirectory();
  MakeSampleTable(directory);
  TFilterOptions options;
  options.NoPartialCompare = data[0] & 1;
  options.CaseInsensitive = data[0] & 2;
  options.WeighRanges = data[0] & 4;
  options.EstimateCounts = data[0] & 8;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  TDataCursor c(directory);
  c.SetTableName("Sample");
  c.SetInMemory(true);
  c.SetExclusive(true);
  c.OpenCursor();
  TFilter* filter = nullptr;
  try {
    filter = c.AddFilter(text, options);
    c.ActivateFilter(filter);
    std::vector<uint8_t> record(c.GetRecordSize());
    for (uint8_t order : {kNaturalOrder, uint8_t{0}, uint8_t{2}}) {
      c.SetIndexNo(order);
      c.SetToBegin();
      int steps = 0;
      while (steps++ < kMaxSteps && c.GetNextRecord(record.data()) == 0) {
      }
      if (steps > kSampleRecords + 1) std::abort();  // more records than the table has
    }
  } catch (const EOstrelEngineError&) {
  }
  if (filter != nullptr) {
    try {
      c.DropFilter(filter);
    } catch (const EOstrelEngineError&) {
    }
  }
  c.CloseCursor();
  return 0;
}
