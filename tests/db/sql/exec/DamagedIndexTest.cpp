// Statements over a table whose index files were damaged so that a leaf
// entry names another live record (the entry of id 4 names the record of
// id 150, in the primary index and in the indexes on k and on s). The
// row-by-row walk of such an order reports a corrupt index; the reads that
// take records straight from leaf entries (a batch along the index, the
// join's key search) must say the same, never hand out id 150 for id 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "db/sql/QueryStatement.h"
#include "db/storage/IndexPage.h"
#include "db/storage/Record.h"
#include "tests/db/sql/exec/SqlExecSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

constexpr int32_t kDamagedRows = 300;
constexpr uint32_t kDamagedNamed = 150;  // the record the damaged entries name

// t(id integer primary, k integer, s text) with ByK on k and ByS on s (not
// unique), k = id * 10, s = 's' and id in four digits;
// o(x integer) with the outer rows of a join on k.
class TDamagedIndexTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    TTableDefinition t = Definition({Field("id", fldInteger), Field("k", fldInteger), Field("s", fldString, 8)});
    t.Indexes[0] = KeyOn(t, "", {1}, true);
    t.Indexes.push_back(KeyOn(t, "ByK", {2}, false));
    t.Indexes.push_back(KeyOn(t, "ByS", {3}, false));
    CreateTable("t", t);
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= kDamagedRows; ++i) {
      char text[8];
      std::snprintf(text, sizeof text, "s%04d", static_cast<int>(i));
      rows.push_back({i, i * 10, text});
    }
    auto c = OpenCursor(*dir_, "t", false);
    AppendRows(*c, rows);
    // Record 4 (id 4, k 40, s 's0004'): its entry in every index rewritten
    // to name record 150.
    c->SetIndexNo(kNaturalOrder);
    c->SetToBegin();
    std::vector<uint8_t> fourth(c->GetRecordSize());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(c->GetNextRecord(fourth.data()), 0);
    for (const uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      c->SelectIndexNo(index);
      std::vector<uint8_t> key(kMaxKeySize, 0);
      c->BuildKey(fourth.data(), key.data());
      c->DeleteKey(key.data());
      c->InsertKey(key.data(), kDamagedNamed);
    }
    c->FlushBuffers(TFlushFlag::IndexHeader);
    c->CloseCursor();
    TTableDefinition o = Definition({Field("x", fldInteger)});
    o.AllowNoPrimaryKey = true;
    CreateTable("o", o);
    auto oc = OpenCursor(*dir_, "o", false);
    std::vector<std::vector<TCell>> outer;
    for (int32_t x = 10; x <= 600; x += 10) outer.push_back({x});
    AppendRows(*oc, outer);
    oc->CloseCursor();
  }

  // The code a statement raises while its rows are read; the rows it gave.
  TEngineErrorCode CodeOf(const std::string& sql, TRows& rows) {
    try {
      auto statement = Statement(sql);
      TDataCursor* result = statement->Execute(nullptr);
      if (result != nullptr) rows = ReadRows(*result);
      return OSTREL_NONE;
    } catch (const EOstrelEngineError& e) {
      return e.ErrorCode;
    }
  }

  // The statement must end in a corrupt index; the rows it gave before,
  // shown when it does not. Returns them.
  TRows ExpectCorruptIndex(const char* sql) {
    SCOPED_TRACE(sql);
    TRows rows;
    const TEngineErrorCode code = CodeOf(sql, rows);
    std::string shown;
    for (const auto& row : rows) shown += " " + row.front();
    EXPECT_EQ(code, OSTREL_INDEXCORRUPT) << rows.size() << " rows:" << shown.substr(0, 200);
    return rows;
  }
};

TEST_F(TDamagedIndexTest, EachBatchReadOfAnEntryNamingAnotherRecordIsACorruptIndex) {
  const char* const cases[] = {
      "SELECT id, k FROM t ORDER BY k TOP 8",
      "SELECT id, k FROM t ORDER BY id TOP 8",
      "SELECT o.x, t.id FROM o JOIN t ON t.k = o.x",
  };
  for (const char* sql : cases) {
    for (const auto& row : ExpectCorruptIndex(sql)) EXPECT_NE(row.front(), "150") << sql << ": id 150 for id 4";
  }
}

// A filter answered from an index reads record numbers off the entries of
// a key range without reading a record: the entry of id 4 lets record 150
// pass (or, negated, fail) in place of record 4. Each record handed out is
// held against the range; where it does not fit, the answer is a corrupt
// index, never id 150 for k = 40, nor id 4 silently left out or let in.
TEST_F(TDamagedIndexTest, EachFilterReadFromAKeyRangeHoldsItsRecordsAgainstTheRange) {
  const char* const cases[] = {
      "SELECT id, k FROM t WHERE k = 40",
      "SELECT id, k FROM t WHERE id = 4",
      "SELECT id, k FROM t WHERE k BETWEEN 30 AND 50",
      "SELECT id, k FROM t WHERE k IN (40, 70)",
      "SELECT id, k FROM t WHERE k = 40 AND id < 100",
      "SELECT id, k FROM t WHERE k = 40 ORDER BY id",
      // The range holds record 150's own entry too: id 4 would be left out.
      "SELECT id, k FROM t WHERE k BETWEEN 30 AND 1500",
      "SELECT id, k FROM t WHERE id BETWEEN 2 AND 150",
      // Negated: record 4 would pass with k = 40, record 150 would fail.
      "SELECT id, k FROM t WHERE NOT (k = 40) AND id < 200",
      // Record 150 read for the condition left to evaluation.
      "SELECT id, k FROM t WHERE k = 40 AND k + id > 0",
      // Text keys: the check compares the record's key built anew, not a
      // number taken from the record.
      "SELECT id, s FROM t WHERE s = 's0004'",
      "SELECT id, s FROM t WHERE s BETWEEN 's0003' AND 's0150'",
      "SELECT id, s FROM t WHERE s IN ('s0004', 's0007')",
      "SELECT id, s FROM t WHERE NOT (s = 's0004') AND id < 200",
  };
  for (const char* sql : cases) ExpectCorruptIndex(sql);
  // The cursor's own filters, in natural order. (Along an index the walk
  // reads each record through its entry, whose check says so already.)
  for (const char* text : {"k = 40", "k <> 40", "k >= 30 AND k <= 1500"}) {
    SCOPED_TRACE(text);
    auto c = OpenCursor(*dir_, "t", false);
    c->SetIndexNo(kNaturalOrder);
    TFilterOptions options;
    TFilter* filter = c->AddFilter(text, options, nullptr, nullptr, nullptr);
    TEngineErrorCode code = OSTREL_NONE;
    int32_t read = 0;
    try {
      c->ActivateFilter(filter);
      c->SetToBegin();
      std::vector<uint8_t> record(c->GetRecordSize());
      while (c->GetNextRecord(record.data()) == OSTREL_NONE) ++read;
    } catch (const EOstrelEngineError& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, OSTREL_INDEXCORRUPT) << read << " records read";
    c->CloseCursor();
  }
  // Records are held against a filter's ranges only while it is active: a
  // filter made inactive holds none back, made active again its records
  // are held again (a second filter, evaluated on the records, in between
  // or not).
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "with a second filter" : "one filter");
    auto c = OpenCursor(*dir_, "t", false);
    c->SetIndexNo(kNaturalOrder);
    TFilterOptions options;
    TFilter* filter = c->AddFilter("k = 40", options, nullptr, nullptr, nullptr);
    // The change, then a walk over every record: the code either raised.
    const auto walk = [&](const std::function<void()>& change, int32_t& read) {
      read = 0;
      try {
        change();
        c->SetToBegin();
        std::vector<uint8_t> record(c->GetRecordSize());
        while (c->GetNextRecord(record.data()) == OSTREL_NONE) ++read;
      } catch (const EOstrelEngineError& e) {
        return e.ErrorCode;
      }
      return OSTREL_NONE;
    };
    int32_t read = 0;
    EXPECT_EQ(walk([&] { c->ActivateFilter(filter); }, read), OSTREL_INDEXCORRUPT) << read << " records read";
    EXPECT_EQ(walk(
                  [&] {
                    c->DeactivateFilter(filter);
                    if (second) c->ActivateFilter(c->AddFilter("id + k > 0", options, nullptr, nullptr, nullptr));
                  },
                  read),
              OSTREL_NONE);
    EXPECT_EQ(read, kDamagedRows);
    EXPECT_EQ(walk([&] { c->ActivateFilter(filter); }, read), OSTREL_INDEXCORRUPT) << read << " records read";
    c->CloseCursor();
  }
}

// A walk's record check follows the cursor's filters as they stand at each
// step: a filter with a key range added, made active, dropped or built
// again between two steps (by the cursor's own calls, or by its rebuild
// after another session changed the table), alone or beside another one
// that holds a range too. "id > 100" and "k >= 1000" read ranges the
// damaged entries lie outside of; "k = 40" reads the entry that lets record
// 150 (k 1500) in. Whichever filter was the only one holding a range
// before the change, the walk after it must end in a corrupt index where
// "k = 40" is active, never hand out id 150, and read every record its
// filters pass where it is not. Under strict change detection too, set
// after the cursor opened.
TEST_F(TDamagedIndexTest, AWalkHoldsItsRecordsAgainstTheFiltersAsTheyStandAfterAChangeBetweenSteps) {
  using TFilters = std::vector<TFilter*>;
  // Another session (caches of its own) appends id 301 with k 3010.
  const auto otherSessionAppends = [this] {
    auto session = NewStorageSession();
    TDataDirectory* dir = OpenTestFolder(*session, "Other", folder_);
    auto other = OpenCursor(*dir, "t", false);
    AppendRows(*other, {{301, 3010, "s0301"}});
    other->CloseCursor();
  };
  TFilterOptions options;
  const auto add = [&](TDataCursor& c, const char* text, bool active) {
    TFilter* filter = c.AddFilter(text, options, nullptr, nullptr, nullptr);
    if (active) c.ActivateFilter(filter);
    return filter;
  };
  const struct {
    const char* what;
    std::vector<const char*> active;    // filters made active before the walk
    std::vector<const char*> inactive;  // and kept inactive
    std::function<void(TDataCursor&, TFilters&)> change;
    TEngineErrorCode code;
    int32_t rowsAfter;  // records the walk reads after the change, when it ends cleanly
    // The other session's id 301 too, under strict change detection
    // (without it, the walk may go on with what its cache holds).
    bool appended = false;
  } cases[] = {
      {"a second filter with a range added and made active",
       {"id > 100"},
       {},
       [&](TDataCursor& c, TFilters&) { add(c, "k = 40", true); },
       OSTREL_INDEXCORRUPT,
       0},
      {"an inactive filter with a range made active",
       {"id > 100"},
       {"k = 40"},
       [&](TDataCursor& c, TFilters& f) { c.ActivateFilter(f[1]); },
       OSTREL_INDEXCORRUPT,
       0},
      {"two filters with a range made active at once, the damaged range first",
       {},
       {"k = 40", "id > 100"},
       [&](TDataCursor& c, TFilters&) { c.ActivateFilter(nullptr); },
       OSTREL_INDEXCORRUPT,
       0},
      {"the only filter with a range dropped, another added and made active",
       {"id > 100"},
       {},
       [&](TDataCursor& c, TFilters& f) {
         c.DropFilter(f[0]);
         add(c, "k = 40", true);
       },
       OSTREL_INDEXCORRUPT,
       0},
      {"one of two filters with a range made inactive, the other then alone",
       {"id > 100", "k >= 1000"},
       {"k = 40"},
       [&](TDataCursor& c, TFilters& f) {
         c.DeactivateFilter(f[0]);
         c.ActivateFilter(f[2]);
       },
       OSTREL_INDEXCORRUPT,
       0},
      {"a filter evaluated on the records added beside the only one with a range",
       {"id > 100"},
       {},
       [&](TDataCursor& c, TFilters&) { add(c, "k - id * 10 = 0", true); },
       OSTREL_NONE,
       195},
      {"every filter dropped",
       {"k >= 1000", "id > 100"},
       {},
       [&](TDataCursor& c, TFilters&) { c.DropFilter(nullptr); },
       OSTREL_NONE,
       195},
      {"the table changed by another session, the filters built again",
       {"id > 100"},
       {"k = 40"},
       [&](TDataCursor& c, TFilters& f) {
         otherSessionAppends();
         c.ActivateFilter(f[1]);
       },
       OSTREL_INDEXCORRUPT,
       0},
      {"the table changed by another session after a filter with a range was made active",
       {"k >= 1000"},
       {"k = 40"},
       [&](TDataCursor& c, TFilters& f) {
         c.ActivateFilter(f[1]);
         otherSessionAppends();
       },
       OSTREL_INDEXCORRUPT,
       0},
      {"the table changed by another session, the one filter with a range kept",
       {"id > 100"},
       {},
       [&](TDataCursor&, TFilters&) { otherSessionAppends(); },
       OSTREL_NONE,
       195,
       true},
  };
  for (const bool strict : {false, true}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (strict ? ", strict change detection" : ""));
      // Each case on the damaged table as SetUp left it.
      Run("DELETE FROM t WHERE id > 300");
      auto c = OpenCursor(*dir_, "t", false);
      session_->SetStrictChangeDetection(strict);
      c->SetIndexNo(kNaturalOrder);
      TFilters filters;
      for (const char* text : k.active) filters.push_back(add(*c, text, true));
      for (const char* text : k.inactive) filters.push_back(add(*c, text, false));
      c->SetToBegin();
      std::vector<uint8_t> record(c->GetRecordSize());
      std::vector<int32_t> ids;
      const auto step = [&] {
        if (c->GetNextRecord(record.data()) != OSTREL_NONE) return false;
        bool isNull = false;
        int32_t id = 0;
        c->GetFieldValue(1, record.data(), isNull, reinterpret_cast<uint8_t*>(&id));
        ids.push_back(id);
        return true;
      };
      // Five steps before the change.
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(step()) << i;
      ids.clear();
      TEngineErrorCode code = OSTREL_NONE;
      try {
        k.change(*c, filters);
        while (step()) {
        }
      } catch (const EOstrelEngineError& e) {
        code = e.ErrorCode;
      }
      EXPECT_EQ(code, k.code) << ids.size() << " records read after the change";
      if (k.code == OSTREL_NONE) {
        const auto read = static_cast<int32_t>(ids.size());
        if (k.appended && !strict) {
          EXPECT_TRUE(read == k.rowsAfter || read == k.rowsAfter + 1) << read;
        } else {
          EXPECT_EQ(read, k.rowsAfter + (k.appended ? 1 : 0));
        }
      } else {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 150), 0) << "id 150 for k = 40";
      }
      c->CloseCursor();
    }
  }
  session_->SetStrictChangeDetection(false);
}

// A key lookup prepared once keeps its range check from run to run, with
// only the bounds made anew: each run holds its record against its own
// value's range, so the damaged entry is a corrupt index whichever runs
// came before it, and the runs after it answer again.
TEST_F(TDamagedIndexTest, AKeyLookupRunAgainHoldsEachRunsRecordAgainstItsOwnKey) {
  auto statement = Statement("SELECT id, k FROM t WHERE id = ?", true);
  const auto run = [&](int32_t id, TRows& rows) {
    TParamBlock params;
    params.AddInteger(id);
    rows.clear();
    try {
      rows = ReadRows(*statement->Execute(&params));
      return OSTREL_NONE;
    } catch (const EOstrelEngineError& e) {
      return e.ErrorCode;
    }
  };
  struct TCase {
    int32_t id;
    TEngineErrorCode code;
    TRows rows;
  };
  const TCase cases[] = {
      {5, OSTREL_NONE, {{"5", "50"}}},  {4, OSTREL_INDEXCORRUPT, {}}, {150, OSTREL_NONE, {{"150", "1500"}}},
      {4, OSTREL_INDEXCORRUPT, {}},     {3, OSTREL_NONE, {{"3", "30"}}}, {999, OSTREL_NONE, {}},
      {4, OSTREL_INDEXCORRUPT, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    TRows rows;
    EXPECT_EQ(run(c.id, rows), c.code);
    if (c.code == OSTREL_NONE) {
      EXPECT_EQ(rows, c.rows);
    }
    for (const auto& row : rows) EXPECT_EQ(row.front(), std::to_string(c.id)) << "another row for id " << c.id;
  }
}

// A key lookup prepared once reads its record at its run (which leaves the
// cursor before it), at the caller's SetToBegin and at the first
// GetNextRecord; a read finds the record in the cursor's buffer where
// nothing since the read before can have changed it. Whatever comes
// between two of those steps, or between two runs, the values read must
// be the record as it stands then, and a record that a filter's index
// range names wrongly must still end in a corrupt index: a write through
// the result, through another cursor, another session (caches of its own)
// or another process; a filter added, the kept one dropped and the table
// walked whole; the order switched to an index; the caller's copy assigned
// and left unposted.
TEST_F(TDamagedIndexTest, AKeyLookupReadsTheRecordAsItStandsWhateverCameBetweenItsSteps) {
  enum class TAt { BetweenRuns, AfterRun, AfterSetToBegin };
  using TChange = std::function<void(TDataCursor&, std::vector<uint8_t>&)>;
  const auto inChild = [&](const std::string& sql) -> TChange {
    return [this, sql](TDataCursor&, std::vector<uint8_t>&) { ASSERT_EQ(RunSqlInChild({sql}), 0); };
  };
  const auto inOtherSession = [&](const std::string& sql) -> TChange {
    return [&, sql](TDataCursor&, std::vector<uint8_t>&) {
      auto session = NewStorageSession();
      TDataDirectory* dir = OpenTestFolder(*session, "Other", folder_);
      TQueryStatement change(*dir);
      change.Prepare(sql);
      change.Execute(nullptr, false);
    };
  };
  const auto inThisSession = [&](const std::string& sql) -> TChange {
    return [&, sql](TDataCursor&, std::vector<uint8_t>&) { Run(sql); };
  };
  // The record read through the result, k assigned in the copy; posted or not.
  const auto assignK = [](int32_t k, bool post) -> TChange {
    return [k, post](TDataCursor& result, std::vector<uint8_t>& copy) {
      result.SetToBegin();
      ASSERT_EQ(result.GetNextRecord(copy.data()), OSTREL_NONE);
      result.SetFieldValue(2, copy.data(), false, false, reinterpret_cast<const uint8_t*>(&k));
      if (post) result.ModifyRecord(copy.data(), true, false);
    };
  };
  const auto addFilter = [](const char* text) -> TChange {
    return [text](TDataCursor& result, std::vector<uint8_t>&) {
      result.ActivateFilter(result.AddFilter(text, TFilterOptions{}, nullptr, nullptr, nullptr));
    };
  };
  // Every record read through the result in natural order, its buffer left
  // with the last one's image; the lookup's next run places its filter anew.
  const TChange walkWhole = [](TDataCursor& result, std::vector<uint8_t>& copy) {
    result.DropFilter(nullptr);
    result.SetToBegin();
    int32_t read = 0;
    while (result.GetNextRecord(copy.data()) == OSTREL_NONE) ++read;
    EXPECT_EQ(read, result.GetRecordCount());
  };
  // The kept filter made inactive for a few steps over every record (the
  // first ones read through the cache, the rest from the scan's run), then
  // active again: the lookup stands on its record again with the buffer
  // last written by a step.
  const TChange walkAside = [](TDataCursor& result, std::vector<uint8_t>& copy) {
    TFilter* kept = std::as_const(result).Filters().at(0);
    result.DeactivateFilter(kept);
    result.SetToBegin();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(result.GetNextRecord(copy.data()), OSTREL_NONE);
    result.ActivateFilter(kept);
  };
  const TChange nothing = [](TDataCursor&, std::vector<uint8_t>&) {};
  struct TCase {
    const char* what;
    int32_t before;  // looked up in the runs before
    int32_t id;      // looked up in the run the change comes in
    TAt at;
    TChange change;
    TEngineErrorCode code;
    TRows rows;  // id, k
    bool strict = false;
  };
  const TCase cases[] = {
      {"k posted through the result", 10, 10, TAt::AfterRun, assignK(101, true), OSTREL_NONE, {{"10", "101"}}},
      {"k posted through the result", 11, 11, TAt::BetweenRuns, assignK(111, true), OSTREL_NONE, {{"11", "111"}}},
      {"k assigned in the caller's copy, not posted", 12, 12, TAt::AfterRun, assignK(999, false), OSTREL_NONE,
       {{"12", "120"}}},
      {"another cursor of this session", 13, 13, TAt::AfterRun, inThisSession("UPDATE t SET k = 131 WHERE id = 13"),
       OSTREL_NONE, {{"13", "131"}}},
      {"another cursor of this session", 14, 14, TAt::AfterSetToBegin,
       inThisSession("UPDATE t SET k = 141 WHERE id = 14"), OSTREL_NONE, {{"14", "141"}}},
      {"another session", 15, 15, TAt::AfterSetToBegin, inOtherSession("UPDATE t SET k = 151 WHERE id = 15"),
       OSTREL_NONE, {{"15", "151"}}, true},
      {"another process", 16, 16, TAt::AfterRun, inChild("UPDATE t SET k = 161 WHERE id = 16"), OSTREL_NONE,
       {{"16", "161"}}, true},
      {"another process", 17, 17, TAt::AfterSetToBegin, inChild("UPDATE t SET k = 171 WHERE id = 17"), OSTREL_NONE,
       {{"17", "171"}}, true},
      {"another process", 18, 18, TAt::BetweenRuns, inChild("UPDATE t SET k = 181 WHERE id = 18"), OSTREL_NONE,
       {{"18", "181"}}},
      {"another process deletes the row", 19, 19, TAt::AfterSetToBegin, inChild("DELETE FROM t WHERE id = 19"),
       OSTREL_NONE, {}, true},
      {"a filter that leaves the row out", 20, 20, TAt::AfterSetToBegin, addFilter("k > 1000"), OSTREL_NONE, {}},
      {"the order switched to ByK", 21, 21, TAt::AfterRun,
       [](TDataCursor& result, std::vector<uint8_t>&) { result.SetIndexNo(1); }, OSTREL_NONE, {{"21", "210"}}},
      // Record 2 is read first (its image kept as the last fetch's), the
      // others from the scan's run; the next run stands on record 2 again.
      {"the kept filter dropped and the table walked", 2, 2, TAt::BetweenRuns, walkWhole, OSTREL_NONE,
       {{"2", "20"}}},
      {"the kept filter put aside for five steps", 2, 2, TAt::AfterRun, walkAside, OSTREL_NONE, {{"2", "20"}}},
      {"the kept filter put aside for five steps", 2, 2, TAt::BetweenRuns, walkAside, OSTREL_NONE, {{"2", "20"}}},
      // The damaged entries: record 150, read and fetched at each step for
      // id = 150, is named by k = 40's range too.
      {"a filter read from the damaged range", 150, 150, TAt::AfterRun, addFilter("k = 40"), OSTREL_INDEXCORRUPT, {}},
      {"a filter read from the damaged range", 150, 150, TAt::AfterSetToBegin, addFilter("k = 40"),
       OSTREL_INDEXCORRUPT, {}},
      {"the damaged key after the record it names", 150, 4, TAt::BetweenRuns, nothing, OSTREL_INDEXCORRUPT, {}},
      {"the damaged key after the record it names", 150, 4, TAt::BetweenRuns, nothing, OSTREL_INDEXCORRUPT, {},
       true},
  };
  const auto key = [](int32_t v) {
    TParamBlock p;
    p.AddInteger(v);
    return p;
  };
  const auto integer = [](TDataCursor& c, uint16_t n, const std::vector<uint8_t>& record) {
    bool isNull = false;
    int32_t v = 0;
    c.GetFieldValue(n, record.data(), isNull, reinterpret_cast<uint8_t*>(&v));
    return std::to_string(v);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", id " + std::to_string(c.id) + ", at step " +
                 std::to_string(static_cast<int>(c.at)) + (c.strict ? ", strict change detection" : ""));
    session_->SetStrictChangeDetection(c.strict);
    auto statement = Statement("SELECT id, k FROM t WHERE id = ?", true);
    const TParamBlock before = key(c.before), wanted = key(c.id);
    // Twice: the second run keeps its filter, and reads its record three times.
    TDataCursor* result = nullptr;
    for (int i = 0; i < 2; ++i) {
      result = statement->Execute(&before);
      ASSERT_NE(result, nullptr);
      ASSERT_EQ(ReadRows(*result).size(), 1u);
    }
    std::vector<uint8_t> copy(result->GetRecordSize(), 0);
    TRows rows;
    TEngineErrorCode code = OSTREL_NONE;
    try {
      if (c.at == TAt::BetweenRuns) c.change(*result, copy);
      result = statement->Execute(&wanted);
      if (c.at == TAt::AfterRun) c.change(*result, copy);
      result->SetToBegin();
      if (c.at == TAt::AfterSetToBegin) c.change(*result, copy);
      while (result->GetNextRecord(copy.data()) == OSTREL_NONE)
        rows.push_back({integer(*result, 1, copy), integer(*result, 2, copy)});
    } catch (const EOstrelEngineError& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(rows, c.rows);
  }
  session_->SetStrictChangeDetection(false);
}

// Index files whose own counts, key order or deleted-records entries were
// damaged, each on a table of its own, d(id integer primary, k integer)
// with ByK on k (not unique), k = id * 10. The files themselves can tell
// each damage: the table's record count against an index's key count, an
// interior key against its neighbours, a deleted-records entry against the
// field index entry of the same live record. A read that meets one says
// corrupt index; it never answers part of the table, rows outside a range
// or a live record left out.
TEST_F(TDamagedIndexTest, EachIndexWhoseCountsOrOrderOrDeletedEntriesBelieTheTableIsACorruptIndex) {
  // Page changes made through a cursor, then written and the caches
  // dropped, as a damaged file would be read.
  const auto firstLevel = [](TDataCursor& c, uint8_t index, const std::function<void(TPage&)>& change) {
    c.SelectIndexNo(index);
    TPage* root = nullptr;
    bool changed = false;
    ASSERT_TRUE(c.GetRootPage(root, changed));
    change(*root);
    root->SetDirty(true);
    c.ReleasePage(root);
  };
  // The root of ByK over 2,000 records holds seven leaves of about 314
  // keys (the fifth from k 12570, the seventh from k 18840); one entry's
  // key becomes all 0xFF.
  const auto interiorKeyOfFF = [&](uint32_t entry) {
    return [&firstLevel, entry](TDataCursor& c) {
      firstLevel(c, 1, [entry](TPage& root) {
        ASSERT_FALSE(root.IsLeaf());
        ASSERT_EQ(root.KeyCount(), 7u);
        std::vector<uint8_t> high(root.KeySize(), 0xFF);
        root.SetEntryKey(entry, high.data());
      });
    };
  };
  const struct {
    const char* what;
    const char* table;
    int32_t rows;
    std::function<void(TDataCursor&)> damage;
    std::vector<const char*> statements;
    bool descending = false;  // ByK sorted downwards
  } cases[] = {
      {"a root leaf whose key count says 1 of 80",
       "counted",
       81,  // 80 live
       [&](TDataCursor& c) {
         for (const uint8_t index : {uint8_t{0}, uint8_t{1}}) {
           firstLevel(c, index, [](TPage& root) {
             ASSERT_TRUE(root.IsLeaf());
             ASSERT_EQ(root.KeyCount(), 80u);
             root.SetKeyCount(1);
           });
         }
       },
       {"SELECT id FROM counted ORDER BY id", "SELECT id FROM counted WHERE k > 0",
        "SELECT COUNT(*) FROM counted WHERE k > 0", "SELECT id FROM counted WHERE id BETWEEN 1 AND 80"}},
      {"an interior key of 0xFF between its neighbours",
       "ordered",
       2000,
       interiorKeyOfFF(5),
       // More than half of the keys: the keys outside are read, from a
       // search for 13000 led to the leaf before. 1,157 rows for 1,201.
       {"SELECT COUNT(*) FROM ordered WHERE k BETWEEN 1000 AND 13000",
        "SELECT id FROM ordered WHERE k BETWEEN 1000 AND 13000"}},
      {"the last interior key of 0xFF, in order with its neighbours",
       "lastkey",
       2000,
       interiorKeyOfFF(7),
       // The search past 19000 ends in the sixth leaf; the seventh's keys
       // before it were taken as past it. 1,185 rows for 1,201.
       {"SELECT COUNT(*) FROM lastkey WHERE k BETWEEN 7000 AND 19000",
        "SELECT id FROM lastkey WHERE k BETWEEN 7000 AND 19000"}},
      // Downwards the keys fall from entry to entry: the highest key of all
      // amid them is as much out of order.
      {"an interior key of 0xFF between its neighbours, the index sorted downwards",
       "falling",
       2000,
       interiorKeyOfFF(5),
       {"SELECT COUNT(*) FROM falling WHERE k BETWEEN 1000 AND 13000",
        "SELECT id FROM falling WHERE k BETWEEN 1000 AND 13000"},
       true},
      {"a deleted-records entry naming a live record",
       "gaps",
       40,
       [&](TDataCursor& c) {
         // Record 7 was deleted; its deleted-records entry now names
         // record 3, which is live.
         TRecord* record = nullptr;
         ASSERT_TRUE(c.DataFileObject().GetRecord(&c, 7, false, false, true, record));
         ASSERT_TRUE(record->IsDeleted());
         std::vector<uint8_t> image(record->GetImage(), record->GetImage() + c.GetRecordSize());
         c.DataFileObject().ReleaseRecord(record);
         c.SelectIndexNo(kSysDeletedSlot);
         std::vector<uint8_t> key(kMaxKeySize, 0);
         c.BuildDeletedKey(image.data(), key.data());
         c.DeleteKey(key.data());
         c.InsertKey(key.data(), 3);
       },
       {"SELECT id FROM gaps WHERE k BETWEEN 10 AND 100",
        "SELECT COUNT(*) FROM gaps WHERE k BETWEEN 10 AND 100", "SELECT id FROM gaps WHERE id = 3"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TTableDefinition d = Definition({Field("id", fldInteger), Field("k", fldInteger)});
    d.Indexes[0] = KeyOn(d, "", {1}, true);
    TIndexDesc byK = KeyOn(d, "ByK", {2}, false);
    byK.SetDescending(k.descending);
    d.Indexes.push_back(byK);
    CreateTable(k.table, d);
    {
      std::vector<std::vector<TCell>> rows;
      for (int32_t i = 1; i <= k.rows; ++i) rows.push_back({i, i * 10});
      auto c = OpenCursor(*dir_, k.table, false);
      AppendRows(*c, rows);
      c->CloseCursor();
    }
    Run(std::string("DELETE FROM ") + k.table + " WHERE id = 7");
    {
      auto c = OpenCursor(*dir_, k.table, false);
      k.damage(*c);
      c->FlushBuffers(TFlushFlag::IndexHeader);
      c->SharedTable().DiscardBuffers(false, true);
      c->CloseCursor();
    }
    for (const char* sql : k.statements) ExpectCorruptIndex(sql);
  }
}

}  // namespace
}  // namespace ostrel::test
