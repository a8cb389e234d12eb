// GROUP BY, DISTINCT and ORDER BY over a copied result read along an index
// that already gives their order: the walk must give exactly what scanning
// the table and sorting gives. Each statement runs against `t` (indexed)
// and `plain` (the same rows, no secondary index), whose answers come from
// the sort; the plan each takes is checked too, so a case that silently
// stops using the index shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"
#include "tests/db/sql/exec/SqlExecSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

// t(id integer primary, k integer, s string(8), c string(8), v integer,
//   n smallint) with indexes ByK (k), ByS (s), ByC (c, case-
// insensitive) and ByNK (n, k). k repeats, is negative and NULL; s has
// NULLs and texts differing in case only.
class TIndexOrderTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    const std::vector<TFieldDesc> fields = {Field("id", fldInteger), Field("k", fldInteger), Field("s", fldString, 8),
                                            Field("c", fldString, 8),  Field("v", fldInteger), Field("n", fldSmallInt)};
    TTableDefinition t = Definition(fields);
    t.Indexes[0] = KeyOn(t, "", {1}, true);
    t.Indexes.push_back(KeyOn(t, "ByK", {2}, false));
    t.Indexes.push_back(KeyOn(t, "ByS", {3}, false));
    t.Indexes.push_back(KeyOn(t, "ByC", {4}, false, true));
    t.Indexes.push_back(KeyOn(t, "ByNK", {6, 2}, false));
    CreateTable("t", t);
    TTableDefinition plain = Definition(fields);
    plain.Indexes[0] = KeyOn(plain, "", {1}, true);
    CreateTable("plain", plain);
    Append(1, 400);
  }

  // Rows first..last of both tables, in an order unlike any index's.
  void Append(int32_t first, int32_t last) {
    std::vector<std::vector<TCell>> rows;
    static const char* const kTexts[] = {"ab", "Ab", "b", "AB", "a"};
    for (int32_t i = first; i <= last; ++i) {
      const int32_t id = (i * 37) % 401 + (i > 400 ? i : 0);
      const TCell k = id % 11 == 0 ? TCell() : TCell(id % 23 - 11);
      const TCell s = id % 7 == 0 ? TCell() : TCell(kTexts[id % 5]);
      rows.push_back({id, k, s, TCell(kTexts[(id + 1) % 5]), id % 13, TCell(id % 3 - 1)});
    }
    for (const char* table : {"t", "plain"}) {
      auto c = OpenCursor(*dir_, table, false);
      AppendRows(*c, rows);
      c->CloseCursor();
    }
  }

  static std::string OnPlain(std::string sql) {
    const size_t at = sql.find(" FROM t");
    return sql.replace(at, 7, " FROM plain");
  }
};

TEST_F(TIndexOrderTest, AnswersAreThoseOfTheSortAndTheIndexIsUsedWhereItPays) {
  enum TPlan { kSort, kIndex, kKeys };
  const struct {
    const char* sql;
    TPlan plan;
  } cases[] = {
      {"SELECT k, COUNT(*) FROM t GROUP BY k", kKeys},
      {"SELECT k, COUNT(k), MIN(k), MAX(k) FROM t GROUP BY k HAVING COUNT(k) > 15", kKeys},
      {"SELECT k, COUNT(*) FROM t GROUP BY k ORDER BY k DESC", kKeys},
      {"SELECT k, COUNT(*) FROM t GROUP BY k TOP 4", kKeys},
      {"SELECT DISTINCT k FROM t", kKeys},
      {"SELECT k, k * 2 FROM t ORDER BY k", kKeys},
      {"SELECT s, COUNT(*) FROM t GROUP BY s", kKeys},
      {"SELECT DISTINCT n, k FROM t", kKeys},
      {"SELECT n, k, COUNT(*) FROM t GROUP BY n, k", kKeys},
      // The records are needed: only TOP makes the walk worth it.
      {"SELECT k, v FROM t ORDER BY k TOP 7", kIndex},
      {"SELECT k, SUM(v) FROM t GROUP BY k TOP 3", kIndex},
      {"SELECT k, SUM(v) FROM t GROUP BY k", kSort},
      {"SELECT k, SUM(v) FROM t GROUP BY k ORDER BY 2 TOP 3", kSort},
      // No index serves these orders.
      {"SELECT k, n, COUNT(*) FROM t GROUP BY k, n", kSort},
      {"SELECT DISTINCT c FROM t", kSort},
      {"SELECT k FROM t ORDER BY k DESC", kSort},
      {"SELECT v, COUNT(*) FROM t GROUP BY v", kSort},
      {"SELECT k, COUNT(*) FROM t WHERE v > 3 GROUP BY k", kSort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = Statement(c.sql);
    const TRows expected = Run(OnPlain(c.sql));
    ASSERT_FALSE(expected.empty());
    ASSERT_NE(expected[0][0].substr(0, 1), "!") << expected[0][0];
    EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), expected);
    const TDataQuery& q = *statement->MasterQuery();
    const TPlan plan = q.SourceOrderIndex == kNaturalOrder ? kSort : (q.SourceFromKeys ? kKeys : kIndex);
    EXPECT_EQ(plan, c.plan);
  }
}

TEST_F(TIndexOrderTest, APreparedStatementSeesRowsAddedBetweenRuns) {
  const std::string sql = "SELECT k, COUNT(*) FROM t GROUP BY k";
  auto statement = Statement(sql);
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), Run(OnPlain(sql)));
  Append(401, 650);
  const TRows expected = Run(OnPlain(sql));
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), expected);
  EXPECT_NE(statement->MasterQuery()->SourceOrderIndex, kNaturalOrder);
}

// A TOP along the index reads its records in batches under one read lock;
// another process's updates (rows moved to the front), deletes and inserts
// between two runs must show in the second exactly as the sort shows them.
// (The moved and new keys are unique: among equal keys the index lists a
// row put in later after the others, where the sort goes by its slot.)
TEST_F(TIndexOrderTest, ATopAlongTheIndexSeesAnotherProcesssChangesBetweenRuns) {
  // More rows than one batch.
  const std::string sql = "SELECT k, v, id FROM t ORDER BY k TOP 70";
  auto statement = Statement(sql);
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), Run(OnPlain(sql)));
  const TDataQuery& q = *statement->MasterQuery();
  EXPECT_NE(q.SourceOrderIndex, kNaturalOrder);
  EXPECT_FALSE(q.SourceFromKeys);
  const std::string folder = folder_;
  ASSERT_EQ(mavrel::test::RunInChild([&] {
              auto session = MainSession();
              TDataDirectory* dir = session->OpenDataDir("Child", folder);
              for (const char* table : {"t", "plain"}) {
                for (const std::string& change :
                     {"UPDATE " + std::string(table) + " SET k = -20 - id WHERE id < 60 AND v > 3",
                      "DELETE FROM " + std::string(table) + " WHERE k = -11 OR id = 7",
                      "INSERT INTO " + std::string(table) + " (id, k, s, c, v, n) VALUES (1000, -200, 'x', 'y', 5, 0)"}) {
                  TQueryStatement s(*dir);
                  s.Prepare(change);
                  s.Execute(nullptr, false);
                }
              }
              session->CloseDataDir(dir);
              return 0;
            }),
            0);
  const TRows expected = Run(OnPlain(sql));
  ASSERT_EQ(expected.size(), 70u);
  EXPECT_EQ(expected[expected.size() - 20][0].substr(0, 1), "-");
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), expected);
  EXPECT_NE(q.SourceOrderIndex, kNaturalOrder);
}

// The records of a TOP along the index are taken from the record cache as it
// stands, changes of this process not yet written among them (inside a
// transaction they stay in the cache until the commit): each run, the one
// before the change, inside the transaction and after its rollback, gives
// what the sort gives. The statement's columns are copied straight from the
// records, NULLs among them.
TEST_F(TIndexOrderTest, ATopAlongTheIndexReadsTheChangesInTheCache) {
  const std::string sql = "SELECT k, v, id, n FROM t ORDER BY k TOP 90";
  auto statement = Statement(sql);
  const TRows before = Run(OnPlain(sql));
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), before);
  EXPECT_EQ(before[0][0], "NULL");
  dir_->StartTransaction();
  for (const char* table : {"t", "plain"}) {
    Run("UPDATE " + std::string(table) + " SET v = v + 1000, n = NULL WHERE k < -5");
    Run("UPDATE " + std::string(table) + " SET k = NULL WHERE id > 390");
    Run("DELETE FROM " + std::string(table) + " WHERE k = -8");
  }
  const TRows changed = Run(OnPlain(sql));
  ASSERT_NE(changed, before);
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), changed);
  dir_->RollbackTransaction();
  EXPECT_EQ(Run(OnPlain(sql)), before);
  EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), before);
  EXPECT_FALSE(statement->MasterQuery()->SourceFromKeys);
  EXPECT_NE(statement->MasterQuery()->SourceOrderIndex, kNaturalOrder);
}

// A progress report that asks to abort ends the walk along the index with
// the rows read so far, the row of that report the last: exactly the first
// rows of the full answer, none more and none blank.
TEST_F(TIndexOrderTest, AnAbortedTopAlongTheIndexKeepsTheRowsReadSoFar) {
  const std::string sql = "SELECT k, v, id FROM t ORDER BY k TOP 300";
  const TRows all = Run(OnPlain(sql));
  ASSERT_EQ(all.size(), 300u);
  const uint16_t setting = session_->ProgressSteps();
  session_->SetProgressSteps(100);
  struct TAbortAt {
    uint16_t percent;
    static bool Report(void* self, TQueryStatement&, uint16_t percent, uint8_t& abort) {
      if (percent >= static_cast<TAbortAt*>(self)->percent) abort = 1;
      return true;
    }
  };
  // Percentages of the 400 rows: 10 % is row 40; 80 % lies past the TOP (75 %).
  for (const auto& [percent, rows] : {std::pair<uint16_t, size_t>{10, 40}, {1, 4}, {80, 300}}) {
    SCOPED_TRACE(percent);
    TAbortAt abortAt{percent};
    auto statement = Statement(sql);
    statement->SetProgressCallback(&abortAt, &TAbortAt::Report);
    EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), TRows(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rows)));
    EXPECT_NE(statement->MasterQuery()->SourceOrderIndex, kNaturalOrder);
  }
  session_->SetProgressSteps(setting);
}

// A short copied result is read, right after its run, from the images its
// rows were written from. Changed through its own cursor (what a server
// client may do), the result must read as changed, and the next run must
// refill it from the source alone. The changes reposition the cursor, as
// the dataset's do.
TEST_F(TIndexOrderTest, AShortResultChangedThroughItsCursorReadsAsChanged) {
  for (const char* sql : {"SELECT k, v, id FROM t ORDER BY k TOP 5", "SELECT k, v, id FROM plain ORDER BY v, id TOP 6",
                          "SELECT k, v, id FROM t ORDER BY k TOP 0"}) {
    SCOPED_TRACE(sql);
    auto statement = Statement(sql);
    TDataCursor* result = statement->Execute(nullptr);
    ASSERT_NE(result, nullptr);
    const TRows first = ReadRows(*result);
    EXPECT_EQ(first, Run(sql));
    TRows changed = first;
    std::vector<uint8_t> buffer(result->RecordSize(), 0);
    result->SetToBegin();
    if (!first.empty()) {
      ASSERT_EQ(result->GetNextRecord(buffer.data()), 0);
      const int32_t v = 999;
      result->SetFieldValue(2, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&v));
      result->ModifyRecord(buffer.data(), true, false);
      changed[0][1] = "999";
      ASSERT_EQ(result->GetNextRecord(buffer.data()), 0);
      result->DeleteRecord(buffer.data(), true);
      changed.erase(changed.begin() + 1);
    }
    result->InitRecord(buffer.data());
    const int32_t values[] = {-77, 5, 4242};
    for (uint16_t n = 1; n <= 3; ++n)
      result->SetFieldValue(n, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&values[n - 1]));
    result->AppendRecord(buffer.data(), true);
    changed.push_back({"-77", "5", "4242"});
    // The new row may take the deleted row's slot: compared as a set.
    TRows read = ReadRows(*result);
    std::sort(read.begin(), read.end());
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(read, changed);
    EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), first);
  }
}

// Right after a run the short result's rows may not have reached its file
// yet: every other way of reading it (a clone of its cursor, a record by its
// number, the cursor itself after the clone) must still read the run's rows,
// and a second run must read its own.
TEST_F(TIndexOrderTest, AShortResultReadsAlikeThroughEveryPathRightAfterItsRun) {
  for (const char* sql : {"SELECT k, v, id FROM t ORDER BY k TOP 5", "SELECT k, v, id FROM plain ORDER BY v, id TOP 6",
                          "SELECT k, v, id FROM t ORDER BY k TOP 0"}) {
    SCOPED_TRACE(sql);
    auto statement = Statement(sql);
    const TRows expected = Run(sql);
    for (int run = 0; run < 2; ++run) {
      TDataCursor* result = statement->Execute(nullptr);
      ASSERT_NE(result, nullptr);
      std::unique_ptr<TDataCursor> clone = result->CloneCursor();
      EXPECT_EQ(ReadRows(*clone), expected);
      clone->CloseCursor();
      clone.reset();
      std::vector<uint8_t> buffer(result->RecordSize(), 0);
      if (expected.size() >= 3) {
        ASSERT_TRUE(result->SetToRecNo(3));
        ASSERT_EQ(result->GetCurRecord(buffer.data(), false), 0);
        int32_t id = 0;
        bool isNull = true;
        result->GetFieldValue(3, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
        EXPECT_EQ(std::to_string(id), expected[2][2]);
      }
      EXPECT_EQ(ReadRows(*result), expected);
    }
  }
}

// The first read after a move to the beginning comes from the rows the run
// kept: it must skip what the cursor no longer shows (a filter's misses, a
// row deleted through the cursor without re-positioning, as SQL's DELETE
// does), start over after a read to the end, and read backward from the end.
TEST_F(TIndexOrderTest, AShortResultReadFromItsBeginningShowsOnlyWhatTheCursorShows) {
  for (const char* sql : {"SELECT k, v, id FROM t ORDER BY k TOP 8", "SELECT k, v, id FROM plain ORDER BY v, id TOP 8"}) {
    SCOPED_TRACE(sql);
    auto statement = Statement(sql);
    TDataCursor* result = statement->Execute(nullptr);
    ASSERT_NE(result, nullptr);
    const TRows all = ReadRows(*result);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(ReadRows(*result), all);
    std::vector<std::string> backward, ids;
    for (const auto& row : all) ids.push_back(row[2]);
    std::vector<uint8_t> buffer(result->RecordSize(), 0);
    result->SetToEnd();
    while (result->GetPriorRecord(buffer.data()) == 0) {
      int32_t id = 0;
      bool isNull = true;
      result->GetFieldValue(3, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
      backward.push_back(std::to_string(id));
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, ids);

    TFilter* filter = result->AddFilter("v > 5", {});
    result->ActivateFilter(filter);
    TRows filtered;
    for (const auto& row : all)
      if (std::stoi(row[1]) > 5) filtered.push_back(row);
    EXPECT_EQ(ReadRows(*result), filtered);
    result->DropFilter(filter);

    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(buffer.data()), 0);
    result->DeleteRecord(buffer.data(), false);
    EXPECT_EQ(ReadRows(*result), TRows(all.begin() + 1, all.end()));
    EXPECT_EQ(ReadRows(*statement->Execute(nullptr)), all);
  }
}

TEST_F(TIndexOrderTest, AKeyWalkNeedsAnIndexOrder) {
  auto c = OpenCursor(*dir_, "t", false);
  c->SetIndexNo(kNaturalOrder);
  std::vector<uint8_t> key(256, 0);
  EXPECT_THROW(c->GetNextKey(key.data()), EOstrelEngineError);
  c->CloseCursor();
}

}  // namespace
}  // namespace ostrel::test
