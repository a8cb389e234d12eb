// An UPDATE with COMMIT INTERVAL 10 FLUSH in which the n-th write or the
// n-th sync of the table's files fails, for every n over a bounded range:
// after reopening, every interval the statement committed is there, every
// record is there once, and nothing crashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "db/storage/FileList.h"
#include "tests/db/sql/change/ChangeSupport.h"
#include "tests/support/FaultInjectingFile.h"

namespace ostrel::test {
namespace {

constexpr int32_t kCrashRows = 40;
// Bounds the runs of one kind of fault (the workload has about as many).
constexpr uint32_t kMaxFaults = 60;

class TChangeCrashTest : public TSqlChangeTest {
 protected:
  // A session of its own on `folder`, its tables on the storage files the
  // file factory of the moment gives.
  struct TStation {
    explicit TStation(const std::string& folder) {
      UseStorageFiles(session);
      dir = session.OpenDataDir("Crash", folder);
    }
    TDataSession session;
    TDataDirectory* dir = nullptr;
  };

  static void MakeTable(const std::string& folder) {
    std::filesystem::create_directory(folder);
    TStation station(folder);
    TQueryStatement create(*station.dir);
    create.Prepare("CREATE TABLE t (a INTEGER, b INTEGER)");
    create.Execute(nullptr);
    auto cursor = OpenCursor(*station.dir, "t", false);
    std::vector<std::vector<TCell>> rows;
    for (int32_t a = 1; a <= kCrashRows; ++a) rows.push_back({a, 0});
    AppendRows(*cursor, rows);
    cursor->CloseCursor();
  }

  // Runs the UPDATE under `plan`; the rows it reported committed.
  static int32_t RunWorkload(const std::string& folder, const std::shared_ptr<TFaultPlan>& plan) {
    MakeTable(folder);
    TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
    int32_t committed = 0;
    {
      TStation station(folder);
      try {
        TQueryStatement update(*station.dir);
        try {
          update.Prepare("UPDATE t SET b = a COMMIT INTERVAL 10 FLUSH");
          update.Execute(nullptr);
          committed = update.RowsAffected();
        } catch (const EOstrelEngineError&) {
          if (update.MasterQuery() != nullptr) committed = update.MasterQuery()->RowsAffected;
        }
      } catch (const EOstrelEngineError&) {
        // A failing close is one more fault the reopen must survive.
      }
    }
    TFileList::Global().SetFileFactory({});
    return committed;
  }

  // Reopens without faults: every record once, the committed ones changed.
  void Verify(const std::string& folder, int32_t committed) {
    TStation station(folder);
    TRows rows;
    try {
      // The first writable open repairs what a cut-short write left, as the
      // next user of the table would.
      OpenCursor(*station.dir, "t", false)->CloseCursor();
      TQueryStatement select(*station.dir);
      select.Prepare("SELECT a, b FROM t");
      rows = ReadRows(*select.Execute(nullptr));
    } catch (const EOstrelEngineError& e) {
      // A slot that reached the disk without its header (or the reverse) is
      // reported as damage, for a repair to mend.
      EXPECT_TRUE(e.ErrorCode == OSTREL_HEADERCORRUPT || e.ErrorCode == OSTREL_FILECORRUPT ||
                  e.ErrorCode == OSTREL_INDEXCORRUPT)
          << e.ErrorCode << " " << e.ErrorText;
      ++corruptionReports_;
      return;
    }
    std::map<int32_t, int32_t> byA;
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 2u);
      const int32_t a = std::stoi(row[0]);
      const int32_t b = std::stoi(row[1]);
      EXPECT_TRUE(b == 0 || b == a) << a << " " << b;
      EXPECT_EQ(byA.count(a), 0u) << a;
      byA[a] = b;
    }
    EXPECT_EQ(byA.size(), static_cast<size_t>(kCrashRows));
    for (int32_t a = 1; a <= committed; ++a) EXPECT_EQ(byA[a], a) << "committed row " << a;
  }

  int corruptionReports_ = 0;
};

TEST_F(TChangeCrashTest, EveryFailedWriteOrSyncKeepsTheCommittedIntervals) {
  auto dry = std::make_shared<TFaultPlan>();
  ASSERT_EQ(RunWorkload(folder_ + "/dry", dry), kCrashRows);
  Verify(folder_ + "/dry", kCrashRows);
  const uint32_t writes = std::min(dry->Writes, kMaxFaults);
  const uint32_t flushes = std::min(dry->Flushes, kMaxFaults);
  ASSERT_GT(writes, 0u);
  ASSERT_GT(flushes, 0u);
  int partial = 0;
  for (bool sticky : {false, true}) {
    for (uint32_t n = 1; n <= writes + flushes; ++n) {
      const bool failWrite = n <= writes;
      SCOPED_TRACE((failWrite ? "write " : "sync ") + std::to_string(failWrite ? n : n - writes) +
                   (sticky ? " and after" : ""));
      auto plan = std::make_shared<TFaultPlan>();
      plan->Sticky = sticky;
      (failWrite ? plan->FailWriteAt : plan->FailFlushAt) = failWrite ? n : n - writes;
      const std::string folder = folder_ + "/run" + std::to_string(n) + (sticky ? "s" : "");
      const int32_t committed = RunWorkload(folder, plan);
      EXPECT_EQ(committed % 10, 0) << committed;
      if (committed < kCrashRows) ++partial;
      Verify(folder, committed);
      if (HasFatalFailure()) return;
    }
  }
  // The faults do stop the statement part-way, and most runs reopen cleanly.
  EXPECT_GT(partial, 0);
  EXPECT_LT(corruptionReports_, static_cast<int>(writes + flushes) / 2);
}

// A writer died in the middle of a change (the mark set, half a record past
// the count): the first user afterwards is a SELECT, which opens its source
// table read-only. The repair runs with the engine's own access and
// finishes: the statement reads every row, the mark is cleared, and the
// table with its indexes opens and reads afterwards.
TEST_F(TChangeCrashTest, AReadOnlyStatementFirstAfterADeadWriterRepairsTheTable) {
  const std::string folder = folder_ + "/dead";
  std::filesystem::create_directory(folder);
  {
    TStation station(folder);
    for (const char* sql :
         {"CREATE TABLE k (a INTEGER, b INTEGER, PRIMARY KEY (a))", "CREATE INDEX kb ON k (b)"}) {
      TQueryStatement statement(*station.dir);
      statement.Prepare(sql);
      statement.Execute(nullptr);
    }
    auto cursor = OpenCursor(*station.dir, "k", false);
    std::vector<std::vector<TCell>> rows;
    for (int32_t a = 1; a <= kCrashRows; ++a) rows.push_back({a, kCrashRows - a});
    AppendRows(*cursor, rows);
    cursor->CloseCursor();
  }
  std::string data;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".DAT" || entry.path().extension() == ".dat")
      data = entry.path().string();
  }
  ASSERT_FALSE(data.empty());
  {
    std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(126);
    file.put(1);
    file.seekp(0, std::ios::end);
    file << std::string(5, 'x');
  }
  TStation station(folder);
  for (const char* sql : {"SELECT a FROM k", "SELECT a, b FROM k WHERE b >= 0 ORDER BY b"}) {
    SCOPED_TRACE(sql);
    TRows rows;
    try {
      TQueryStatement select(*station.dir);
      select.Prepare(sql);
      rows = ReadRows(*select.Execute(nullptr));
    } catch (const EOstrelEngineError& e) {
      FAIL() << e.ErrorCode << " " << e.ErrorText;
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(kCrashRows));
  }
  std::ifstream in(data, std::ios::binary);
  in.seekg(126);
  EXPECT_EQ(in.get(), 0) << "the mark is cleared";
  auto cursor = OpenCursor(*station.dir, "k", false);
  for (uint8_t index : {uint8_t{0}, uint8_t{1}}) {
    cursor->SetIndexNo(index);
    cursor->SetToBegin();
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    int count = 0;
    while (cursor->GetNextRecord(buffer.data()) == 0) ++count;
    EXPECT_EQ(count, kCrashRows) << "index " << int{index};
  }
  EXPECT_EQ(cursor->GetTableRecordCount(), static_cast<uint32_t>(kCrashRows));
  cursor->CloseCursor();
}

// Each file's change count goes up by one at every header write, for as
// long as the table lives: at its largest it wraps to its smallest (other
// workstations only ask whether it moved), never an overflow.
TEST_F(TChangeCrashTest, ChangeCountsAtTheirLargestWrapAround) {
  const std::string folder = folder_ + "/counts";
  std::filesystem::create_directory(folder);
  {
    TStation station(folder);
    TQueryStatement create(*station.dir);
    create.Prepare("CREATE TABLE c (a INTEGER, m MEMO, PRIMARY KEY (a))");
    create.Execute(nullptr);
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
  ASSERT_EQ(files.size(), 3u);
  for (const std::string& file : files) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.write("\xff\xff\xff\x7f", 4);
  }
  {
    TStation station(folder);
    TQueryStatement insert(*station.dir);
    insert.Prepare("INSERT INTO c (a, m) VALUES (1, 'a memo long enough to take a block of the blob file')");
    insert.Execute(nullptr);
    TQueryStatement select(*station.dir);
    select.Prepare("SELECT a FROM c");
    EXPECT_EQ(ReadRows(*select.Execute(nullptr)).size(), 1u);
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    uint8_t count[4] = {};
    in.read(reinterpret_cast<char*>(count), 4);
    EXPECT_EQ(count[3] & 0x80, 0x80) << "the count wrapped";
  }
}

}  // namespace
}  // namespace ostrel::test
