// Filtered counts through a cursor against SQLite's SELECT COUNT(*) ... WHERE
// on the same 1,000,000 records: an equality and a range on an indexed
// column, a condition on a column without index, an AND of both, and a
// LIKE '%digits%' over every row. The exclusive column runs against SQLite
// with locking_mode=EXCLUSIVE, the shared ones against normal locking while
// a second process holds the table and the database open; both engines get
// the same cache. Each
// Ostrel figure is a whole filter's life: added from its text, activated
// (its bitmap built), the filtered count read, dropped. Ostrel runs with the
// table opened exclusively, shared (default change detection) and shared
// with strict change detection (every read takes the table read lock).
// Prints each figure for both engines, the ratio Ostrel / SQLite and the
// process's peak resident memory: min and median of rounds that alternate
// the engines (OSTREL_BENCH_ROUNDS=n, default 5).
//
//   bench_engine_vs_sqlite_filters [records]   (default 1000000)
// OSTREL_BENCH_ONLY=exclusive|shared|strict measures one Ostrel mode alone, and
// OSTREL_BENCH_QUERY=n with it only the n-th filter (0-based): for profiling.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/AlternatingRounds.h"
#include "bench/engine_vs_sqlite/BenchCommon.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/Record.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

// Grp: 1000 records per value 0..999, indexed; Val: 0..9999, no index.
constexpr uint32_t kGroups = 1000;
constexpr uint32_t kValues = 10000;
constexpr int kRepeats = 5;
constexpr uint32_t kDataBufferBytes = kCacheBytes / 2;
constexpr uint32_t kIndexBufferBytes = kCacheBytes / 2;

uint32_t GroupOf(uint32_t id) {
  return (id * 7919u) % kGroups;
}
uint32_t ValueOf(uint32_t id) {
  return (id * 104729u + 13u) % kValues;
}

// The filters, each with kRepeats different constants per round; every
// round of a best-of-3 takes constants no earlier round used, so no round
// finds the pages or results of its constants from the one before.
struct TQuery {
  const char* title;
  std::function<std::string(int)> filter;  // Ostrel filter text
  const char* sql;                         // SQLite, with ? for the numbers
  std::function<std::vector<int>(int)> parameters;
};

std::vector<TQuery> Queries() {
  return {
      {"equality on an indexed column", [](int i) { return "Grp = " + std::to_string(i * 37 % kGroups); },
       "SELECT COUNT(*) FROM Bench WHERE Grp = ?", [](int i) { return std::vector<int>{i * 37 % 1000}; }},
      {"range on an indexed column (5%)",
       [](int i) {
         const int low = i * 37 % 900;
         return "Grp BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + 49);
       },
       "SELECT COUNT(*) FROM Bench WHERE Grp BETWEEN ? AND ?",
       [](int i) {
         const int low = i * 37 % 900;
         return std::vector<int>{low, low + 49};
       }},
      {"condition on an unindexed column (1%)", [](int i) { return "Val < " + std::to_string(100 + i); },
       "SELECT COUNT(*) FROM Bench WHERE Val < ?", [](int i) { return std::vector<int>{100 + i}; }},
      {"AND of both", [](int i) { return "Grp = " + std::to_string(i * 37 % kGroups) + " AND Val < 5000"; },
       "SELECT COUNT(*) FROM Bench WHERE Grp = ? AND Val < 5000",
       [](int i) { return std::vector<int>{i * 37 % 1000}; }},
      {"LIKE '%digits%' on every row",
       [](int i) { return "Name LIKE '%" + std::to_string(770 + i) + "%'"; },
       "SELECT COUNT(*) FROM Bench WHERE Name LIKE '%' || ? || '%'",
       [](int i) { return std::vector<int>{770 + i}; }},
  };
}

// ---- Ostrel -----------------------------------------------------------------

void LoadOstrel(const std::string& folder, uint32_t count) {
  ostrel::bench::LoadOstrel(
      folder,
      {Field("ID", fldInteger), Field("Grp", fldInteger), Field("Val", fldInteger),
       Field("Name", fldString, 24)},
      "ByGrp", 2, count, [](uint32_t id, TDataCursor& cursor, uint8_t* image) {
        const int32_t fields[3] = {static_cast<int32_t>(id), static_cast<int32_t>(GroupOf(id)),
                                   static_cast<int32_t>(ValueOf(id))};
        for (uint16_t f = 0; f < 3; ++f) {
          cursor.SetTableFieldValue(f + 1, image, false, reinterpret_cast<const uint8_t*>(&fields[f]));
        }
        SetTextField(cursor, 4, image, "name " + std::to_string(id));
      });
}

std::vector<double> MeasureOstrel(const std::string& folder, bool exclusive, bool strict, long& peakKb,
                                  std::vector<int64_t>& counts) {
  auto session = NewSession(kDataBufferBytes, kIndexBufferBytes);
  session->SetStrictChangeDetection(strict);
  TDataDirectory* dir = session->OpenDataDir("Bench", folder);
  std::vector<double> seconds;
  counts.clear();
  ResetPeakRss();
  {
    TDataCursor cursor(*dir);
    cursor.SetTableName("Bench");
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor();
    TFilterOptions options;
    options.EstimateCounts = true;
    options.WeighRanges = true;
    // OSTREL_BENCH_QUERY=n (0-based) measures only that filter, for profiling.
    const char* only = std::getenv("OSTREL_BENCH_QUERY");
    const std::vector<TQuery> queries = Queries();
    for (size_t n = 0; n < queries.size(); ++n) {
      const TQuery& q = queries[n];
      if (only != nullptr && std::strtoul(only, nullptr, 10) != n) {
        seconds.push_back(0);
        counts.push_back(0);
        continue;
      }
      int64_t total = 0;
      int round = 0;
      seconds.push_back(Best([&] {
        total = 0;
        const int first = kRepeats * round++;
        for (int i = first; i < first + kRepeats; ++i) {
          TFilter* filter = cursor.AddFilter(q.filter(i), options);
          cursor.ActivateFilter(filter);
          total += cursor.GetRecordCount();
          cursor.DropFilter(filter);
        }
      }));
      counts.push_back(total);
    }
    cursor.CloseCursor();
  }
  peakKb = StatusKb("VmHWM:");
  session->CloseDataDir(dir);
  return seconds;
}

// ---- SQLite ------------------------------------------------------------------

void LoadSqlite(const std::string& path, uint32_t count) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
  Exec(db, "CREATE TABLE Bench(ID INTEGER PRIMARY KEY, Grp INTEGER, Val INTEGER, Name TEXT)");
  Exec(db, "CREATE INDEX ByGrp ON Bench(Grp)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO Bench VALUES(?, ?, ?, ?)");
  for (uint32_t id = 1; id <= count; ++id) {
    const std::string name = "name " + std::to_string(id);
    sqlite3_bind_int(insert, 1, static_cast<int>(id));
    sqlite3_bind_int(insert, 2, static_cast<int>(GroupOf(id)));
    sqlite3_bind_int(insert, 3, static_cast<int>(ValueOf(id)));
    sqlite3_bind_text(insert, 4, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT; ANALYZE;");
  sqlite3_close(db);
}

std::vector<double> MeasureSqlite(const std::string& path, bool exclusiveLocking, long& peakKb,
                                  std::vector<int64_t>& counts) {
  sqlite3* db = OpenSqlite(path, exclusiveLocking);
  std::vector<double> seconds;
  counts.clear();
  ResetPeakRss();
  for (const TQuery& q : Queries()) {
    sqlite3_stmt* s = Prepare(db, q.sql);
    int64_t total = 0;
    int round = 0;
    seconds.push_back(Best([&] {
      total = 0;
      const int first = kRepeats * round++;
      for (int i = first; i < first + kRepeats; ++i) {
        const std::vector<int> p = q.parameters(i);
        for (size_t k = 0; k < p.size(); ++k) sqlite3_bind_int(s, static_cast<int>(k + 1), p[k]);
        if (sqlite3_step(s) != SQLITE_ROW) std::abort();
        total += sqlite3_column_int64(s, 0);
        sqlite3_reset(s);
      }
    }));
    counts.push_back(total);
    sqlite3_finalize(s);
  }
  peakKb = StatusKb("VmHWM:");
  sqlite3_close(db);
  return seconds;
}

// `o` and `s`: each round's seconds per query.
void Report(const char* title, const std::vector<std::vector<double>>& o, const std::vector<std::vector<double>>& s) {
  PrintComparisonHeader((std::string(title) + ", microseconds per filtered count").c_str(), "Ostrel", "SQLite",
                        static_cast<int>(o.size()));
  const std::vector<TQuery> queries = Queries();
  for (size_t i = 0; i < queries.size(); ++i) {
    const auto get = [i](const std::vector<double>& round) { return round[i]; };
    PrintComparison(queries[i].title, Scaled(SpreadOf(o, get), 1e6 / kRepeats),
                    Scaled(SpreadOf(s, get), 1e6 / kRepeats), "us");
  }
}

long LeastPeak(const std::vector<long>& peaks) { return *std::min_element(peaks.begin(), peaks.end()); }

// A side of the alternation: each call measures one round into `seconds`,
// `peaks` and `counts`; a round that counted otherwise than the first stops
// the program (a figure of a wrong count measures nothing).
std::function<void()> Side(std::vector<std::vector<double>>& seconds, std::vector<long>& peaks,
                           std::vector<int64_t>& counts,
                           std::function<std::vector<double>(long&, std::vector<int64_t>&)> measure) {
  return [&seconds, &peaks, &counts, measure = std::move(measure)] {
    long peak = 0;
    std::vector<int64_t> roundCounts;
    seconds.push_back(measure(peak, roundCounts));
    peaks.push_back(peak);
    if (counts.empty()) counts = roundCounts;
    if (roundCounts != counts) {
      std::fprintf(stderr, "a round counted differently\n");
      std::exit(1);
    }
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint32_t count = std::max<uint32_t>(
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000u, 1000);
  char pattern[] = "/tmp/ostrel-filters-vs-sqlite-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  CreateDefaultSession();
  std::printf("loading %u records ...\n", count);
  SecondsInChild([&] { LoadOstrel(folder, count); });
  SecondsInChild([&] { LoadSqlite(folder + "/bench.sqlite", count); });

  const char* only = std::getenv("OSTREL_BENCH_ONLY");
  if (only != nullptr) {
    const std::string mode = only;
    if (mode != "exclusive" && mode != "shared" && mode != "strict") return 1;
    long peak = 0;
    std::vector<int64_t> counts;
    const std::vector<std::vector<double>> f = {
        MeasureOstrel(folder, mode == "exclusive", mode == "strict", peak, counts)};
    Report(("Ostrel opened " + mode + " (alone)").c_str(), f, f);
    std::filesystem::remove_all(folder);
    return 0;
  }
  // The sides of each comparison alternate in rounds.
  const int rounds = RoundCount(5);
  const std::string sqlitePath = folder + "/bench.sqlite";
  std::vector<std::vector<double>> sqlite, exclusive, sqliteShared, shared, strict;
  std::vector<long> sqlitePeaks, exclusivePeaks, sqliteSharedPeaks, sharedPeaks, strictPeaks;
  std::vector<int64_t> sqliteCounts, ostrelCounts;
  Alternate(rounds, {Side(sqlite, sqlitePeaks, sqliteCounts,
                          [&](long& peak, std::vector<int64_t>& counts) {
                            return MeasureSqlite(sqlitePath, true, peak, counts);
                          }),
                     Side(exclusive, exclusivePeaks, ostrelCounts, [&](long& peak, std::vector<int64_t>& counts) {
                       return MeasureOstrel(folder, true, false, peak, counts);
                     })});
  if (ostrelCounts != sqliteCounts) {
    std::fprintf(stderr, "the engines counted differently\n");
    return 1;
  }
  std::vector<int64_t> sqliteSharedCounts, sharedCounts, strictCounts;
  {
    // A second process holds the table and the database open.
    TSecondProcess peer(folder, sqlitePath);
    Alternate(rounds, {Side(sqliteShared, sqliteSharedPeaks, sqliteSharedCounts,
                            [&](long& peak, std::vector<int64_t>& counts) {
                              return MeasureSqlite(sqlitePath, false, peak, counts);
                            }),
                       Side(shared, sharedPeaks, sharedCounts,
                            [&](long& peak, std::vector<int64_t>& counts) {
                              return MeasureOstrel(folder, false, false, peak, counts);
                            }),
                       Side(strict, strictPeaks, strictCounts, [&](long& peak, std::vector<int64_t>& counts) {
                         return MeasureOstrel(folder, false, true, peak, counts);
                       })});
  }
  // A figure of a count that came out wrong measures nothing.
  if (sqliteSharedCounts != sqliteCounts || sharedCounts != sqliteCounts || strictCounts != sqliteCounts) {
    std::fprintf(stderr, "the engines counted differently with a second process\n");
    return 1;
  }
  std::printf("%u records; cache: Ostrel data %u kB + index %u kB, SQLite cache_size %u kB\n", count,
              kDataBufferBytes / 1024, kIndexBufferBytes / 1024, kCacheBytes / 1024);
  Report("Ostrel opened exclusively vs SQLite locking_mode=EXCLUSIVE (target ratio <= 1.0)", exclusive, sqlite);
  Report("Ostrel opened shared, default change detection, vs SQLite normal locking, a peer holding both open",
         shared, sqliteShared);
  Report("Ostrel opened shared, strict change detection, vs SQLite normal locking, a peer (target <= 2.0)",
         strict, sqliteShared);
  std::printf(
      "least peak resident memory of the rounds: SQLite exclusive %ld kB, shared %ld kB; Ostrel exclusive %ld kB, "
      "shared %ld kB, strict %ld kB\n",
      LeastPeak(sqlitePeaks), LeastPeak(sqliteSharedPeaks), LeastPeak(exclusivePeaks), LeastPeak(sharedPeaks),
      LeastPeak(strictPeaks));
  FreeDefaultSession();
  StopEngine();
  std::filesystem::remove_all(folder);
  return 0;
}
