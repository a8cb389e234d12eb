// A run of inserts on a disk that fails at the n-th write or flush, for every
// n: the file opened again either passes the repair check with consistent
// records or reports its damage as an engine error.
#include <gtest/gtest.h>

#include "tests/db/storage/datafile/DataFileTestSupport.h"
#include "tests/db/storage/files/StorageTestSupport.h"
#include "tests/support/FaultInjectingFile.h"

namespace ostrel::testing {
namespace {

constexpr uint32_t kInserts = 12;

// What a live record may hold: its insert, or for slot 3 the insert that reused it.
bool Plausible(uint32_t n, const std::string& text) {
  return text == "row" + std::to_string(n) || (n == 3 && text == "again");
}

// Creates the table and inserts, with a flush point after each change.
void RunInserts(const std::string& name) {
  TFakeTable table;
  table.FakeSession.Settings.ForceBufferFlush = true;
  TDataFile data(table);
  data.InMemory = true;
  data.FileName = name;
  data.InitNewFile(0, 0, 0, 0, false, "", "", 0, TextFields(12));
  auto flushPoint = [&] {
    data.FlushRecords();
    data.WriteFieldDescs();
    data.WriteHeader(false);
  };
  flushPoint();
  const TFieldDesc field = data.FieldDescs()[0];
  auto insert = [&](const std::string& text) {
    TRecord* r = nullptr;
    ASSERT_TRUE(data.AllocateRecord(nullptr, r));
    r->InitImage(false);
    PutString(*r, field, text);
    data.ReleaseRecord(r);
    flushPoint();
  };
  for (uint32_t n = 1; n <= kInserts; ++n) insert("row" + std::to_string(n));
  TRecord* r = nullptr;
  ASSERT_TRUE(data.GetRecord(nullptr, 3, false, false, true, r));
  data.FreeRecord(r);
  data.ReleaseRecord(r);
  flushPoint();
  insert("again");
}

// Opens the file again; either it checks out and every live record holds
// what was inserted there, or an engine error says why not.
void CheckReopened(const std::string& name) {
  TFakeTable table;
  TDataFile data(table);
  data.InMemory = true;
  data.FileName = name;
  try {
    data.Open();
    data.VerifyHeader();
    for (uint32_t n = 1; n <= data.GetPhysicalRecordCount(); ++n) {
      TRecord* r = nullptr;
      ASSERT_TRUE(data.GetRecord(nullptr, n, true, false, true, r));
      if (!r->IsDeleted()) {
        EXPECT_TRUE(Plausible(n, GetString(*r, data.FieldDescs()[0]))) << "record " << n;
      }
      data.ReleaseRecord(r);
    }
  } catch (const EOstrelEngineError& e) {
    const uint16_t code = e.ErrorCode;
    EXPECT_TRUE(code == OSTREL_HEADERCORRUPT || code == OSTREL_READERR || code == OSTREL_OLDVERSION) << code;
  }
}

TEST(DataFileCrash, EveryFailedWriteOrFlushLeavesAFileThatOpensOrReportsCorruption) {
  auto plan = std::make_shared<TFaultPlan>();
  TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
  const std::string clean = MemoryName("clean");
  plan->NameFilter = clean;
  RunInserts(clean);
  const uint32_t writes = plan->Writes, flushes = plan->Flushes;
  ASSERT_GT(writes, 2 * kInserts);
  CheckReopened(clean);
  DeleteMemoryFile(clean);

  enum TMode { kWrite, kShortWrite, kFlush };
  for (const TMode mode : {kWrite, kShortWrite, kFlush}) {
    for (uint32_t n = 1; n <= (mode == kFlush ? flushes : writes); ++n) {
      const std::string name = MemoryName(std::string("m").append(std::to_string(mode)) + std::string("n").append(std::to_string(n)));
      SCOPED_TRACE(name);
      {
        std::lock_guard lock(plan->Mutex);
        plan->Writes = plan->Flushes = plan->FailedWrites = plan->FailedFlushes = 0;
        plan->FailWriteAt = mode == kFlush ? 0 : n;
        plan->FailFlushAt = mode == kFlush ? n : 0;
        plan->ShortWriteBytes = mode == kShortWrite ? 10 : -1;
        plan->Sticky = true;  // a dying disk: nothing after the failure lands
        plan->NameFilter = name;
      }
      bool failed = false;
      try {
        RunInserts(name);
      } catch (const EOstrelEngineError&) {
        failed = true;
      }
      EXPECT_TRUE(failed);
      {
        std::lock_guard lock(plan->Mutex);
        plan->FailWriteAt = plan->FailFlushAt = 0;
        plan->FailedWrites = plan->FailedFlushes = 0;
        plan->Sticky = false;
      }
      CheckReopened(name);
      DeleteMemoryFile(name);
    }
  }
  TFileList::Global().SetFileFactory({});
}

}  // namespace
}  // namespace ostrel::testing
