// SQL statements of Ostrel against SQLite on the same table
//   Bench(id primary, k indexed, g of 100 values, s VARCHAR(20), f FLOAT, d DATE)
// of N rows (default 100000). Both engines give the same guarantees: a
// changing statement survives the process's end but is not flushed to the
// disk. Ostrel runs TQueryStatement with ForceBufferFlush off and 8 MB of
// data and index buffers; SQLite runs prepared statements with the same
// 8 MB cache, synchronous=OFF and its fastest journal for that guarantee,
// journal_mode=WAL. Every case
// checks that both return the same number of rows and the same checksum
// (the sum of the first column), then prints the time of each and the ratio
// Ostrel / SQLite against the target. Point lookups print p50 and p99.
// The joins (outer keys in no order, and in the inner index's order) and the
// changing statements (INSERT, INSERT ... SELECT, UPDATE, DELETE) run once
// a round each, a join's statement fresh (prepared just before) and then
// run again; those the SQL engine cannot run yet are listed
// with its message. The engines alternate in rounds (OSTREL_BENCH_ROUNDS=n,
// default 5), each round on its own copy of the loaded files; every figure
// is printed as min / median of the rounds, the changes also with their
// first round (the process's first join).
//
// Also printed: a 10,000-row register reopened through the query component
// as "SELECT * FROM Bench WHERE g < 10 ORDER BY k", the sizes of both
// databases and the peak resident memory of each side: each side's round
// run alone in a process of its own before the rounds (above that process's
// start), and in the rounds' shared process.
// The read cases are timed over a batch of runs of about 2 ms (from the check
// run's time), so a short statement's figure is not one clock read.
//
//   bench_sql_vs_sqlite [rows]
//   OSTREL_BENCH_CASE=text   only the cases whose name holds the text, no
//                            point lookups (profiling one case)
//   OSTREL_BENCH_LOOKUPS=n   n point lookups and n re-prepared ones, also
//                            with OSTREL_BENCH_CASE (profiling the lookups)
//   OSTREL_BENCH_REPREPARED=n  n re-prepared lookups instead (0 profiles the
//                            prepared ones alone)
//   OSTREL_BENCH_PERF_CTL=f  writes "enable" and "disable" to the fifo f around
//                            each timed Ostrel change or join statement and
//                            each timed read case (its repeats included),
//                            for `perf record -D -1 --control fifo:f` to
//                            profile that statement alone; a plain file f
//                            marks them in an strace log instead
//   OSTREL_BENCH_REPEAT=n    each Ostrel case run n more times before it is
//                            measured (a profile long enough to read)
//   OSTREL_BENCH_EACH_ROUND=1  prints every round of the changes and joins, both
//                            sides: wall and thread CPU time, time waiting
//                            runnable, page faults (minor+major), switches
//                            (voluntary+forced) and the pooled regions taken
//                            (where a first round's extra time goes)
//   OSTREL_BENCH_CACHE_KB=n  both sides' cache in kB instead of 8 MB (SQLite's
//                            cache_size; Ostrel's data and index buffers, half
//                            each): shows what a cache that holds both files
//                            changes
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/AlternatingRounds.h"
#include "bench/engine_vs_sqlite/BenchCommon.h"
#include "db/components/OstrelQuery.h"
#include "db/components/OstrelSessionList.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/sql/ParamBlock.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlEngine.h"
#include "db/storage/PooledMemory.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

constexpr int kLookups = 10000;
constexpr int kReprepared = 2000;

uint32_t KeyOf(uint32_t id, uint32_t count) { return static_cast<uint32_t>(uint64_t{id} * 7919u % count); }
int32_t GroupOf(uint32_t id) { return static_cast<int32_t>(id % 100); }
double FloatOf(uint32_t id) { return static_cast<double>(uint64_t{id} * 104729u % 100000u) / 100.0; }
int32_t DateOf(uint32_t id) { return static_cast<int32_t>(730000 + id % 3650); }
std::string TextOf(uint32_t id) { return ScatteredText(id); }

void LoadOstrelTable(const std::string& folder, uint32_t count) {
  ostrel::bench::LoadOstrel(
      folder,
      {Field("id", fldInteger), Field("k", fldInteger), Field("g", fldInteger), Field("s", fldString, 20),
       Field("f", fldFloat), Field("d", fldDate)},
      "ByK", 2, count, [count](uint32_t id, TDataCursor& cursor, uint8_t* image) {
        const int32_t ints[3] = {static_cast<int32_t>(id), static_cast<int32_t>(KeyOf(id, count)), GroupOf(id)};
        for (uint16_t f = 0; f < 3; ++f)
          cursor.SetTableFieldValue(f + 1, image, false, reinterpret_cast<const uint8_t*>(&ints[f]));
        SetTextField(cursor, 4, image, TextOf(id));
        const double f = FloatOf(id);
        cursor.SetTableFieldValue(5, image, false, reinterpret_cast<const uint8_t*>(&f));
        const int32_t d = DateOf(id);
        cursor.SetTableFieldValue(6, image, false, reinterpret_cast<const uint8_t*>(&d));
      });
}

void LoadSqlite(const std::string& path, uint32_t count) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db,
       "PRAGMA synchronous=NORMAL;"
       "CREATE TABLE Bench(id INTEGER PRIMARY KEY, k INTEGER, g INTEGER, s TEXT, f REAL, d INTEGER);"
       "CREATE INDEX ByK ON Bench(k); BEGIN;");
  InsertSqliteRows(db, "INSERT INTO Bench VALUES(?, ?, ?, ?, ?, ?)", count, [count](sqlite3_stmt* insert, uint32_t id) {
    const std::string s = TextOf(id);
    sqlite3_bind_int(insert, 1, static_cast<int>(id));
    sqlite3_bind_int(insert, 2, static_cast<int>(KeyOf(id, count)));
    sqlite3_bind_int(insert, 3, GroupOf(id));
    sqlite3_bind_text(insert, 4, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 5, FloatOf(id));
    sqlite3_bind_int(insert, 6, DateOf(id));
  });
  Exec(db, "COMMIT;");
  sqlite3_close(db);
}

// ---- the cases ------------------------------------------------------------

struct TCase {
  const char* name;
  std::string ours, sqlite;
  std::vector<int32_t> params;
  bool live = true;
  double target = 0;  // largest ratio wanted; 0 none
};

// What a timed statement cost its thread besides its wall time: the CPU it
// ran (thread clock), the time it waited runnable for its CPU
// (/proc/thread-self/schedstat), its page faults and switches, and the
// regions the pool took from the system meanwhile. The two slow reads (the
// file, the pool's lock) stay outside the clocks at both ends.
struct TThreadCost {
  double cpuMs = 0, waitMs = 0;
  long minor = 0, major = 0, voluntary = 0, involuntary = 0, poolKb = 0;

  static TThreadCost Now(bool start) {
    TThreadCost c;
    if (start) c.TakeSlowReads();
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    c.cpuMs = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    c.minor = usage.ru_minflt;
    c.major = usage.ru_majflt;
    c.voluntary = usage.ru_nvcsw;
    c.involuntary = usage.ru_nivcsw;
    if (!start) c.TakeSlowReads();
    return c;
  }
  void TakeSlowReads() {
    poolKb = static_cast<long>(PooledMemoryStats().RegionBytes / 1024);
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
      unsigned long long run = 0, wait = 0;
      if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) waitMs = static_cast<double>(wait) / 1e6;
      std::fclose(f);
    }
  }
  TThreadCost operator-(const TThreadCost& o) const {
    return {cpuMs - o.cpuMs,         waitMs - o.waitMs,
            minor - o.minor,         major - o.major,
            voluntary - o.voluntary, involuntary - o.involuntary,
            poolKb - o.poolKb};
  }
};

struct TOutcome {
  double seconds = 0;
  int64_t rows = 0, checksum = 0;
  long faults = -1;  // page faults of a change case's timed statement
  double rerunSeconds = -1;  // a join's second run of the same statement
  TThreadCost cost;  // and what else it cost its thread
};

// OSTREL_BENCH_MEMORY=1: after each of Ostrel's cases in its round alone,
// what the process holds (resident now and at its peak, the pool's regions
// and free blocks, the heap's used bytes), to tell what a peak is made of.
bool gMemoryTraceOn = false;  // set for the round alone
void MemoryTrace(const char* name) {
  if (gMemoryTraceOn) PrintMemoryHeld(name, 48);
}

long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// `type`: the first column's field type, taken once per result as a caller
// of the engine would.
// The value buffer is not cleared first: the read fills the field's bytes,
// and a NULL's are not looked at (SQLite's column read clears nothing).
int64_t FirstColumnOurs(TDataCursor& cursor, TFieldTypeCode type, uint8_t* record) {
  uint8_t value[kValueBufferSize + 8];
  bool isNull = true;
  cursor.GetFieldValue(1, record, isNull, value);
  if (isNull) return 0;
  switch (type) {
    case fldInteger: case fldDate: return LoadValue<int32_t>(value);
    case fldSmallInt: return LoadValue<int16_t>(value);
    case fldFloat: return static_cast<int64_t>(LoadValue<double>(value));
    default: return value[0];
  }
}

TParamBlock Block(const std::vector<int32_t>& values) {
  TParamBlock block;
  for (int32_t v : values) block.AddInteger(v);
  return block;
}

TOutcome RunOurs(TQueryStatement& statement, const std::vector<int32_t>& params) {
  TOutcome out;
  const TParamBlock block = Block(params);
  TDataCursor* cursor = statement.Execute(params.empty() ? nullptr : &block, false);
  if (cursor == nullptr) return out;
  std::vector<uint8_t> record(cursor->GetRecordSize() + 16);
  const TFieldTypeCode type = cursor->GetFieldDesc(1).Type();
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    ++out.rows;
    out.checksum += FirstColumnOurs(*cursor, type, record.data());
  }
  return out;
}

// A point lookup as an application makes it again and again: the
// statement's one parameter block gets the new value (as SQLite binds it to
// its statement), and the record buffer is the caller's own.
int64_t LookupOurs(TQueryStatement& statement, TParamBlock& block, std::vector<uint8_t>& record, int32_t id) {
  block.SetInteger(1, id);
  TDataCursor* cursor = statement.Execute(&block, false);
  if (cursor == nullptr) return 0;
  record.resize(cursor->GetRecordSize() + 16);
  const TFieldTypeCode type = cursor->GetFieldDesc(1).Type();
  int64_t checksum = 0;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) checksum += FirstColumnOurs(*cursor, type, record.data());
  return checksum;
}

int64_t LookupSqlite(sqlite3_stmt* statement, int32_t id) {
  sqlite3_bind_int(statement, 1, id);
  int64_t checksum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) checksum += sqlite3_column_int64(statement, 0);
  sqlite3_reset(statement);
  return checksum;
}

TOutcome RunSqlite(sqlite3_stmt* statement, const std::vector<int32_t>& params) {
  TOutcome out;
  for (size_t i = 0; i < params.size(); ++i) sqlite3_bind_int(statement, static_cast<int>(i + 1), params[i]);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++out.rows;
    out.checksum += sqlite3_column_int64(statement, 0);
  }
  sqlite3_reset(statement);
  return out;
}

std::unique_ptr<TQueryStatement> PrepareOurs(TDataDirectory& dir, const std::string& sql, bool live) {
  auto statement = std::make_unique<TQueryStatement>(dir);
  statement->SetRequestLive(live);
  statement->Prepare(sql);
  return statement;
}

// Seconds of one run of a read case, timed as a batch of runs that take
// about kBatchSeconds together (at least one, at most kMostInBatch), going by
// `firstSeconds`, the check run's time: a single clock read around a 10 us
// statement is mostly the clock's and the scheduler's noise.
constexpr double kBatchSeconds = 0.002;
constexpr int kMostInBatch = 1000;
double SecondsPerRunInBatch(double firstSeconds, const std::function<void()>& run) {
  const int runs = static_cast<int>(std::clamp(kBatchSeconds / std::max(firstSeconds, 1e-7), 1.0,
                                               static_cast<double>(kMostInBatch)));
  return Seconds([&] {
           for (int i = 0; i < runs; ++i) run();
         }) /
         runs;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int64_t FolderBytes(const std::string& folder, const std::string& skip) {
  int64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename() != skip) total += static_cast<int64_t>(e.file_size());
  return total;
}

// The register reopen through the query component, in a child so that the
// component layer and its default session stay out of the measuring process.
void RegisterReopen(const std::string& folder) {
  SecondsInChild([&] {
    StartComponentLayer();
    {
      TOstrelQuery q;
      q.SetDatabaseName(folder);
      q.SetRequestLive(true);
      q.SetSQLText("SELECT * FROM Bench WHERE g < 10 ORDER BY k");
      std::vector<double> times;
      int rows = 0;
      for (int i = 0; i < 11; ++i) {
        times.push_back(Seconds([&] {
          q.Close();
          q.Open();
          q.First();
          for (int r = 0; r < 30 && !q.Eof(); ++r) q.Next();
        }));
        rows = q.RecordCount();
      }
      std::printf("register reopen (%d rows, %s result): median %.2f ms (target < 20 ms)\n", rows,
                  q.IsResultLive() ? "live" : "copied", Percentile(times, 0.5) * 1e3);
    }
    StopComponentLayer();
  });
}

// ---- statements that change data or join two tables -----------------------
//
// Each runs once on each side (they change the data); a side that cannot
// run one reports why. The SQL texts are the same on both sides.

struct TChangeCase {
  const char* name;
  std::vector<std::string> setup;  // run first, not timed
  std::string timed;               // "" for the INSERT loop
  std::vector<int32_t> params;
  double target;
};

std::vector<TChangeCase> ChangeCases() {
  return {
      {"t JOIN u on indexed k (u of 10000 rows)",
       {"CREATE TABLE u (k INTEGER, v INTEGER)", "CREATE INDEX UByK ON u (k)",
        "INSERT INTO u SELECT k, g FROM Bench WHERE id <= 10000"},
       "SELECT Bench.id FROM Bench INNER JOIN u ON Bench.k = u.k", {}, 2},
      // The outer keys 0, 1, 2 ... come in the order of the inner index.
      {"t JOIN v on indexed k, outer keys in order (10000)",
       {"CREATE TABLE v (k INTEGER, w INTEGER)", "INSERT INTO v SELECT id - 1, g FROM Bench WHERE id <= 10000"},
       "SELECT Bench.id FROM Bench INNER JOIN v ON Bench.k = v.k", {}, 2},
      {"INSERT ... SELECT of the whole table",
       {"CREATE TABLE Copy (id INTEGER, k INTEGER, g INTEGER, s VARCHAR(20), f FLOAT, d DATE)"},
       "INSERT INTO Copy SELECT * FROM Bench", {}, 1.5},
      {"INSERTs of N rows in one transaction", {"CREATE TABLE Ins (id INTEGER, k INTEGER, s VARCHAR(20))"}, "", {},
       1.5},
      {"UPDATE WHERE g = ? (1 %), COMMIT INTERVAL", {}, "UPDATE Bench SET f = f + 1 WHERE g = ? COMMIT INTERVAL 1000000",
       {7}, 2},
      {"DELETE WHERE g = ? (1 %), COMMIT INTERVAL", {}, "DELETE FROM Bench WHERE g = ? COMMIT INTERVAL 1000000", {8},
       2},
  };
}

constexpr const char* kInsertSql = "INSERT INTO Ins (id, k, s) VALUES (?, ?, 'abc')";

// Tells a waiting `perf record --control fifo:...` to start or stop.
void PerfControl(const char* command) {
  const char* fifo = std::getenv("OSTREL_BENCH_PERF_CTL");
  if (fifo == nullptr) return;
  if (FILE* f = std::fopen(fifo, "w")) {
    std::fprintf(f, "%s\n", command);
    std::fclose(f);
  }
}

// The joins are timed twice: the statement's first run (what a statement
// made for the occasion costs) and its second (a prepared one run again).
bool IsJoin(const TChangeCase& c) { return c.timed.rfind("SELECT", 0) == 0; }

// Seconds of the case on SQLite (the join's rows and checksum in `out`).
double RunChangeSqlite(sqlite3* db, const TChangeCase& c, int32_t count, TOutcome& out) {
  for (const std::string& sql : c.setup) Exec(db, sql.c_str());
  if (c.timed.empty()) {
    sqlite3_stmt* insert = Prepare(db, kInsertSql);
    return Seconds([&] {
      Exec(db, "BEGIN");
      for (int32_t i = 1; i <= count; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_int(insert, 2, i * 7);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      Exec(db, "COMMIT");
      sqlite3_finalize(insert);
      out.rows = count;
    });
  }
  // SQLite has no COMMIT INTERVAL; one statement is one transaction there.
  std::string sql = c.timed;
  const size_t interval = sql.find(" COMMIT INTERVAL");
  if (interval != std::string::npos) sql.resize(interval);
  sqlite3_stmt* statement = Prepare(db, sql.c_str());
  const long faults = PageFaults();
  const TThreadCost before = TThreadCost::Now(true);
  const double seconds = Seconds([&] { out = RunSqlite(statement, c.params); });
  out.cost = TThreadCost::Now(false) - before;
  out.faults = PageFaults() - faults;
  if (out.rows == 0) out.rows = sqlite3_changes(db);
  if (IsJoin(c)) {
    TOutcome again;
    out.rerunSeconds = Seconds([&] { again = RunSqlite(statement, c.params); });
    if (again.rows != out.rows || again.checksum != out.checksum) out.rows = -2;
  }
  sqlite3_finalize(statement);
  return seconds;
}

// Seconds of the case on Ostrel; raises when the SQL engine cannot run it.
double RunChangeOurs(TDataDirectory& dir, const TChangeCase& c, int32_t count, TOutcome& out) {
  for (const std::string& sql : c.setup) PrepareOurs(dir, sql, false)->Execute(nullptr, false);
  if (c.timed.empty()) {
    auto start = PrepareOurs(dir, "START TRANSACTION", false);
    auto insert = PrepareOurs(dir, kInsertSql, false);
    auto commit = PrepareOurs(dir, "COMMIT", false);
    // One block whose values are replaced for every row, as SQLite binds
    // new values to its prepared statement.
    TParamBlock block = Block({0, 0});
    return Seconds([&] {
      start->Execute(nullptr, false);
      for (int32_t i = 1; i <= count; ++i) {
        block.SetInteger(1, i);
        block.SetInteger(2, i * 7);
        insert->Execute(&block, false);
      }
      commit->Execute(nullptr, false);
      out.rows = count;
    });
  }
  auto statement = PrepareOurs(dir, c.timed, true);
  const long faults = PageFaults();
  const TThreadCost before = TThreadCost::Now(true);
  PerfControl("enable");
  const double seconds = Seconds([&] { out = RunOurs(*statement, c.params); });
  PerfControl("disable");
  out.cost = TThreadCost::Now(false) - before;
  out.faults = PageFaults() - faults;
  if (out.rows == 0) out.rows = statement->RowsAffected();
  MemoryTrace("  (its statement still prepared)");
  if (IsJoin(c)) {
    TOutcome again;
    out.rerunSeconds = Seconds([&] { again = RunOurs(*statement, c.params); });
    if (again.rows != out.rows || again.checksum != out.checksum) out.rows = -2;
  }
  return seconds;
}

// One side's results over the rounds.
struct TSideRounds {
  std::vector<std::vector<TOutcome>> reads, changes;  // [round][case]
  std::vector<std::array<double, 4>> lookups;         // p50, p99 prepared once; p50, p99 re-prepared
  std::vector<long> peaks;
  int64_t check = 0;

  void Add(std::vector<TOutcome> roundReads, const std::vector<double>& point, const std::vector<double>& reprepared,
           std::vector<TOutcome> roundChanges, long peakKb) {
    reads.push_back(std::move(roundReads));
    lookups.push_back({Percentile(point, 0.5), Percentile(point, 0.99), Percentile(reprepared, 0.5),
                       Percentile(reprepared, 0.99)});
    changes.push_back(std::move(roundChanges));
    peaks.push_back(peakKb);
  }
};

// Prints case `i` over the rounds, or why not: false when Ostrel did not run
// it or a round's rows or checksum differ between the engines.
bool ReportCase(const char* name, const std::vector<std::vector<TOutcome>>& ours,
                const std::vector<std::vector<TOutcome>>& theirs, size_t i, double target, const char* unit,
                double scale) {
  for (size_t r = 0; r < ours.size(); ++r) {
    const TOutcome& o = ours[r][i];
    const TOutcome& s = theirs[std::min(r, theirs.size() - 1)][i];
    if (o.rows == -2 || s.rows == -2) std::printf("  %-52s MISMATCH: a second run answered otherwise\n", name);
    if (o.rows < 0 || s.rows < 0) return false;
    if (o.rows != s.rows || o.checksum != s.checksum) {
      std::printf("  %-52s MISMATCH: Ostrel %lld rows (sum %lld), SQLite %lld rows (sum %lld)\n", name,
                  static_cast<long long>(o.rows), static_cast<long long>(o.checksum), static_cast<long long>(s.rows),
                  static_cast<long long>(s.checksum));
      return false;
    }
  }
  const auto seconds = [i](const std::vector<TOutcome>& round) { return round[i].seconds; };
  PrintComparison(name, Scaled(SpreadOf(ours, seconds), scale), Scaled(SpreadOf(theirs, seconds), scale), unit,
                  target);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint32_t count =
      std::max<uint32_t>(argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000u, 1000);
  char pattern[] = "/tmp/ostrel-sql-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const std::string sqlitePath = folder + "/bench.sqlite";
  CreateDefaultSession();
  StartSqlEngine();
  std::printf("loading %u rows ...\n", count);
  SecondsInChild([&] { LoadOstrelTable(folder, count); });
  SecondsInChild([&] { LoadSqlite(sqlitePath, count); });
  std::printf("sizes: Ostrel %lld bytes, SQLite %lld bytes\n",
              static_cast<long long>(FolderBytes(folder, "bench.sqlite")),
              static_cast<long long>(std::filesystem::file_size(sqlitePath)));
  RegisterReopen(folder);

  const auto c = static_cast<int32_t>(count);
  const auto range = [c](double percent) { return std::max<int32_t>(1, static_cast<int32_t>(c * percent / 100)); };
  std::vector<TCase> cases = {
      {"k BETWEEN, 0.1 % (live)", "SELECT id FROM Bench WHERE k BETWEEN ? AND ?",
       "SELECT id FROM Bench WHERE k BETWEEN ? AND ?", {c / 3, c / 3 + range(0.1) - 1}, true, 1.5},
      {"k BETWEEN, 1 % (live)", "SELECT id FROM Bench WHERE k BETWEEN ? AND ?",
       "SELECT id FROM Bench WHERE k BETWEEN ? AND ?", {c / 3, c / 3 + range(1) - 1}, true, 1.5},
      {"k BETWEEN, 10 % (live)", "SELECT id FROM Bench WHERE k BETWEEN ? AND ?",
       "SELECT id FROM Bench WHERE k BETWEEN ? AND ?", {c / 3, c / 3 + range(10) - 1}, true, 1.5},
      {"k BETWEEN, 1 % ORDER BY f (copied)", "SELECT id, f FROM Bench WHERE k BETWEEN ? AND ? ORDER BY f",
       "SELECT id, f FROM Bench WHERE k BETWEEN ? AND ? ORDER BY f", {c / 3, c / 3 + range(1) - 1}, false, 1.5},
      {"unindexed scan f < 100 (10 %)", "SELECT id FROM Bench WHERE f < 100.0",
       "SELECT id FROM Bench WHERE f < 100.0", {}, true, 1.5},
      {"LIKE 'ab%' (unindexed)", "SELECT id FROM Bench WHERE s LIKE 'ab%'",
       "SELECT id FROM Bench WHERE s LIKE 'ab%'", {}, true, 1.5},
      {"COUNT(*) WHERE k > ? (half)", "SELECT COUNT(*) FROM Bench WHERE k > ?",
       "SELECT COUNT(*) FROM Bench WHERE k > ?", {c / 2}, false, 1.0},
      {"GROUP BY g (100 groups)", "SELECT g, COUNT(*), SUM(f) FROM Bench GROUP BY g",
       "SELECT g, COUNT(*), SUM(f) FROM Bench GROUP BY g", {}, false, 2.0},
      {"GROUP BY k (a group per row)", "SELECT k, COUNT(*) FROM Bench GROUP BY k",
       "SELECT k, COUNT(*) FROM Bench GROUP BY k", {}, false, 2.0},
      {"DISTINCT g", "SELECT DISTINCT g FROM Bench", "SELECT DISTINCT g FROM Bench", {}, false, 2.0},
      {"DISTINCT k (indexed)", "SELECT DISTINCT k FROM Bench", "SELECT DISTINCT k FROM Bench", {}, false, 2.0},
      {"ORDER BY k, first 100 rows (indexed)", "SELECT id, k FROM Bench ORDER BY k TOP 100",
       "SELECT id, k FROM Bench ORDER BY k LIMIT 100", {}, false, 2.0},
      {"ORDER BY f, first 100 rows (unindexed)", "SELECT id, f FROM Bench ORDER BY f TOP 100",
       "SELECT id, f FROM Bench ORDER BY f LIMIT 100", {}, false, 2.0},
      {"UNION of two halves", "SELECT g FROM Bench WHERE id <= ? UNION SELECT g FROM Bench WHERE id > ?",
       "SELECT g FROM Bench WHERE id <= ? UNION SELECT g FROM Bench WHERE id > ?", {c / 2, c / 2}, false, 2.0},
      {"ORDER BY s, f (whole table)", "SELECT id, s, f FROM Bench ORDER BY s, f",
       "SELECT id, s, f FROM Bench ORDER BY s, f", {}, false, 2.0},
  };

  const char* only = std::getenv("OSTREL_BENCH_CASE");
  if (only != nullptr) {
    std::erase_if(cases, [&](const TCase& k) { return std::string_view(k.name).find(only) == std::string_view::npos; });
  }
  int lookups = only != nullptr ? 1 : kLookups;
  int lookupsReprepared = only != nullptr ? 1 : kReprepared;
  if (const char* n = std::getenv("OSTREL_BENCH_LOOKUPS")) lookups = lookupsReprepared = std::max(1, std::atoi(n));
  if (const char* n = std::getenv("OSTREL_BENCH_REPREPARED")) lookupsReprepared = std::max(0, std::atoi(n));
  uint32_t cacheBytes = kCacheBytes;
  if (const char* n = std::getenv("OSTREL_BENCH_CACHE_KB")) cacheBytes = static_cast<uint32_t>(std::max(64, std::atoi(n))) * 1024u;
  const char* repeatText = std::getenv("OSTREL_BENCH_REPEAT");
  const int repeat = repeatText != nullptr ? std::max(0, std::atoi(repeatText)) : 0;

  std::vector<TChangeCase> changeCases = ChangeCases();
  if (only != nullptr) {
    std::erase_if(changeCases,
                  [&](const TChangeCase& k) { return std::string_view(k.name).find(only) == std::string_view::npos; });
  }

  // The two sides alternate in rounds; each round works on its own copy of
  // the loaded files, as the changing statements change them.
  const int rounds = RoundCount(5);
  const auto copyOf = [&](const std::string& name, bool sqliteFile) {
    const std::string copy = folder + "/" + name;
    std::filesystem::remove_all(copy);
    std::filesystem::create_directory(copy);
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      if ((e.path().filename() == "bench.sqlite") != sqliteFile) continue;
      std::filesystem::copy_file(e.path(), copy / e.path().filename());
    }
    return copy;
  };
  // A side's start: memory an earlier round freed goes back to the system
  // first, so that this round's peak is its own.
  const auto startPeak = [] {
    malloc_trim(0);
    ResetPeakRss();
  };

  TSideRounds sqliteSide, ostrelSide;
  bool forceFlush = false;
  bool alone = false;  // a side's round run alone in a child process
  std::vector<std::string> notRun;
  const auto runSqlite = [&] {
    const std::string copy = copyOf("round-sqlite", true);
    startPeak();
    sqlite3* db = nullptr;
    if (sqlite3_open((copy + "/bench.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    Exec(db, ("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
              std::to_string(cacheBytes / 1024) + ";")
                 .c_str());
    std::vector<TOutcome> theirs;
    for (const TCase& k : cases) {
      sqlite3_stmt* s = Prepare(db, k.sqlite.c_str());
      TOutcome o;
      const double first = Seconds([&] { o = RunSqlite(s, k.params); });
      o.seconds = SecondsPerRunInBatch(first, [&] { benchmark::DoNotOptimize(RunSqlite(s, k.params)); });
      sqlite3_finalize(s);
      theirs.push_back(o);
    }
    std::vector<double> point, reprepared;
    {
      sqlite3_stmt* s = Prepare(db, "SELECT * FROM Bench WHERE id = ?");
      for (int i = 0; i < lookups; ++i) {
        const int32_t id = static_cast<int32_t>(KeyOf(static_cast<uint32_t>(i + 1), count) + 1);
        point.push_back(Seconds([&] { sqliteSide.check += LookupSqlite(s, id); }));
      }
      sqlite3_finalize(s);
      for (int i = 0; i < lookupsReprepared; ++i) {
        const int32_t id = static_cast<int32_t>(KeyOf(static_cast<uint32_t>(i + 1), count) + 1);
        reprepared.push_back(Seconds([&] {
          sqlite3_stmt* r = Prepare(db, "SELECT * FROM Bench WHERE id = ?");
          sqliteSide.check += RunSqlite(r, {id}).checksum;
          sqlite3_finalize(r);
        }));
      }
    }
    std::vector<TOutcome> theirChanges;
    for (const TChangeCase& k : changeCases) {
      TOutcome o;
      o.seconds = RunChangeSqlite(db, k, c, o);
      theirChanges.push_back(o);
    }
    sqlite3_close(db);
    sqliteSide.Add(std::move(theirs), point, reprepared, std::move(theirChanges), StatusKb("VmHWM:"));
    std::filesystem::remove_all(copy);
  };
  const auto runOstrel = [&] {
    const std::string copy = copyOf("round-ostrel", false);
    const bool firstRound = ostrelSide.reads.empty();
    startPeak();
    auto session = NewSession(cacheBytes / 2, cacheBytes / 2);
    TDataDirectory* dir = session->OpenDataDir("Bench", copy);
    std::vector<TOutcome> ours;
    for (const TCase& k : cases) {
      TOutcome o;
      try {
        auto statement = PrepareOurs(*dir, k.ours, k.live);
        const double first = Seconds([&] { o = RunOurs(*statement, k.params); });
        PerfControl("enable");
        for (int i = 0; i < repeat; ++i) benchmark::DoNotOptimize(RunOurs(*statement, k.params));
        o.seconds =
            SecondsPerRunInBatch(first, [&] { benchmark::DoNotOptimize(RunOurs(*statement, k.params)); });
        PerfControl("disable");
      } catch (const EOstrelEngineError& e) {
        if (firstRound && !alone) std::printf("  %s: %s\n", k.name, e.what());
        o.rows = -1;
      }
      ours.push_back(o);
      MemoryTrace(k.name);
    }
    std::vector<double> point, reprepared;
    {
      auto statement = PrepareOurs(*dir, "SELECT * FROM Bench WHERE id = ?", true);
      TParamBlock block = Block({0});
      std::vector<uint8_t> record;
      for (int i = 0; i < lookups; ++i) {
        const int32_t id = static_cast<int32_t>(KeyOf(static_cast<uint32_t>(i + 1), count) + 1);
        point.push_back(Seconds([&] { ostrelSide.check += LookupOurs(*statement, block, record, id); }));
      }
      for (int i = 0; i < lookupsReprepared; ++i) {
        const int32_t id = static_cast<int32_t>(KeyOf(static_cast<uint32_t>(i + 1), count) + 1);
        reprepared.push_back(Seconds([&] {
          auto r = PrepareOurs(*dir, "SELECT * FROM Bench WHERE id = ?", true);
          ostrelSide.check += RunOurs(*r, {id}).checksum;
        }));
      }
    }
    std::vector<TOutcome> ourChanges;
    for (const TChangeCase& k : changeCases) {
      TOutcome o;
      try {
        o.seconds = RunChangeOurs(*dir, k, c, o);
      } catch (const EOstrelEngineError& e) {
        o.rows = -1;
        if (firstRound) notRun.push_back(std::string(k.name) + ": " + e.what());
      }
      ourChanges.push_back(o);
      MemoryTrace(k.name);
    }
    forceFlush = session->ForceBufferFlush();
    session->CloseDataDir(dir);
    session.reset();
    MemoryTrace("the session's end");
    ostrelSide.Add(std::move(ours), point, reprepared, std::move(ourChanges), StatusKb("VmHWM:"));
    std::filesystem::remove_all(copy);
  };
  // Each side's peak memory in a process of its own, first: the rounds
  // below share one process, where the pool's regions stay for its life.
  alone = true;
  gMemoryTraceOn = std::getenv("OSTREL_BENCH_MEMORY") != nullptr;
  const long ostrelAloneKb = PeakAboveStartInChild(runOstrel);
  gMemoryTraceOn = false;
  const long sqliteAloneKb = PeakAboveStartInChild(runSqlite);
  alone = false;
  Alternate(rounds, {runOstrel, runSqlite});

  // ---- report
  std::printf(
      "\n%u rows. SQLite: prepared statements, journal_mode=WAL, synchronous=OFF, cache %u kB. Ostrel: TQueryStatement, "
      "ForceBufferFlush %s, data + index buffers %u kB.\n",
      count, cacheBytes / 1024, forceFlush ? "on" : "off", cacheBytes / 1024);
  PrintComparisonHeader("each case once a round after a first run that checks its result", "Ostrel", "SQLite",
                        rounds);
  for (size_t i = 0; i < cases.size(); ++i) ReportCase(cases[i].name, ostrelSide.reads, sqliteSide.reads, i,
                                                        cases[i].target, "us", 1e6);
  if (ostrelSide.check != sqliteSide.check) std::printf("  point lookups: MISMATCH of checksums\n");
  const char* lookupNames[] = {"WHERE id = ? prepared once, p50", "WHERE id = ? prepared once, p99",
                               "WHERE id = ? re-prepared, p50", "WHERE id = ? re-prepared, p99"};
  const double lookupTargets[] = {2, 3, 2, 3};
  for (size_t i = 0; i < 4; ++i) {
    const auto get = [i](const std::array<double, 4>& r) { return r[i]; };
    PrintComparison(lookupNames[i], Scaled(SpreadOf(ostrelSide.lookups, get), 1e6),
                    Scaled(SpreadOf(sqliteSide.lookups, get), 1e6), "us", lookupTargets[i], 2);
  }
  std::printf("  peak RSS above the process's start, each side's round alone in a process: Ostrel %ld kB, SQLite "
              "%ld kB, ratio %.2f\n",
              ostrelAloneKb, sqliteAloneKb,
              Ratio(static_cast<double>(ostrelAloneKb), static_cast<double>(sqliteAloneKb)));
  const auto peak = [](long kb) { return static_cast<double>(kb); };
  const TSpread ostrelPeak = SpreadOf(ostrelSide.peaks, peak), sqlitePeak = SpreadOf(sqliteSide.peaks, peak);
  std::printf("  peak RSS in the shared process (each side's round after the other's): Ostrel %s kB, SQLite %s kB\n",
              Cell(ostrelPeak, 0).c_str(), Cell(sqlitePeak, 0).c_str());
  for (size_t i = 0; i < changeCases.size(); ++i) {
    if (!ReportCase(changeCases[i].name, ostrelSide.changes, sqliteSide.changes, i, changeCases[i].target, "ms", 1e3))
      continue;
    if (ostrelSide.changes[0][i].rerunSeconds >= 0) {
      const auto rerun = [i](const std::vector<TOutcome>& round) { return round[i].rerunSeconds; };
      PrintComparison("  the same statement run again", Scaled(SpreadOf(ostrelSide.changes, rerun), 1e3),
                      Scaled(SpreadOf(sqliteSide.changes, rerun), 1e3), "ms", changeCases[i].target);
    }
    // The first round's figure: a statement run first in its process (and
    // its fresh memory) is what a user's first join meets.
    std::printf("  %-52s %15.1f ms %23.1f ms\n", "  first round", ostrelSide.changes[0][i].seconds * 1e3,
                sqliteSide.changes[0][i].seconds * 1e3);
    const TOutcome& o = ostrelSide.changes[0][i];
    const TOutcome& s = sqliteSide.changes[0][i];
    if (o.faults >= 0 && s.faults >= 0)
      std::printf("  %-52s %19ld %27ld\n", "  page faults (first round)", o.faults, s.faults);
    if (std::getenv("OSTREL_BENCH_EACH_ROUND") == nullptr) continue;
    for (size_t r = 0; r < ostrelSide.changes.size(); ++r) {
      for (const TSideRounds* side : {&ostrelSide, &sqliteSide}) {
        if (r >= side->changes.size()) continue;
        const TOutcome& x = side->changes[r][i];
        const TThreadCost& k = x.cost;
        std::printf("    round %zu %-6s wall %7.3f cpu %7.3f wait %6.3f ms, faults %ld+%ld, switches %ld+%ld, "
                    "pool +%ld kB\n",
                    r + 1, side == &ostrelSide ? "Ostrel" : "SQLite", x.seconds * 1e3, k.cpuMs, k.waitMs, k.minor,
                    k.major, k.voluntary, k.involuntary, k.poolKb);
      }
    }
  }
  for (const std::string& line : notRun) std::printf("  not run on Ostrel: %s\n", line.c_str());
  FreeDefaultSession();
  StopEngine();
  std::filesystem::remove_all(folder);
  return 0;
}
