// Reads through a cursor against SQLite on the same 1,000,000 records of
// about 100 bytes (an integer primary key, a string with a secondary index,
// a payload string): point lookups by the primary key and by the secondary
// index, 10,000-record range scans through the index, and a full scan in
// natural (record-number, rowid) order. Ostrel runs with the table opened
// exclusively, opened shared with the default change detection (the read
// lock taken at cache misses), and shared with strict change detection,
// where every read looks at the stored change counters (and takes the table
// read lock when one moved or at a cache miss). Neither engine syncs to
// disk; both get the same cache. The exclusive column runs against SQLite
// with locking_mode=EXCLUSIVE, the shared ones against normal locking with a
// second process holding the table and the database open. Also measured:
// opening a cursor and reading its first record, and the same with a new
// session and folder around it (run with 100000, 1000000 and 10000000
// records to see whether they grow). Prints each figure for both engines,
// the ratio Ostrel / SQLite (min and median of rounds that alternate the
// engines), the pages each reads from its files per lookup
// (how much of the indexes the same cache holds), the read calls and bytes
// each makes per lookup (records and index pages alike) and the resident memory
// each side adds, measured with that side alone in a process of its own.
//
//   bench_engine_vs_sqlite [records]   (default 1000000)
//   OSTREL_BENCH_ONLY=exclusive|shared|strict   one Ostrel mode alone (profiling)
//   OSTREL_BENCH_ONLY=memory   only each side's peak alone (no timed rounds)
//   OSTREL_BENCH_MEMORY=1   after each of Ostrel's steps in its process alone:
//     resident memory now and at its peak, the pool's regions and free
//     blocks, the heap's used bytes (what a peak is made of)
//   OSTREL_BENCH_OPENS=1   only the open figures (large tables, profiling);
//   OSTREL_BENCH_OPENS=reopen   only the reopen of an idle table (profiling)
//   OSTREL_BENCH_ROUNDS=n   rounds of each comparison (default 5)
#include <benchmark/benchmark.h>
#include <malloc.h>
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
#include <numeric>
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
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexFile.h"
#include "db/storage/PooledMemory.h"
#include "db/storage/Record.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

constexpr int kLookups = 200000;
constexpr int kRangeRows = 10000;
constexpr int kRanges = 40;
constexpr uint8_t kNameSize = 24;
constexpr uint8_t kPayloadSize = 50;

// Buffer settings of the measuring sessions (bytes): both engines get about
// the same cache.
constexpr uint32_t kDataBufferBytes = kCacheBytes / 2;
constexpr uint32_t kIndexBufferBytes = kCacheBytes / 2;
constexpr int kOpens = 200;
constexpr int kFullOpens = 50;

bool OpensOnly() {
  const char* opens = std::getenv("OSTREL_BENCH_OPENS");
  return opens != nullptr && *opens != '\0' && *opens != '0';
}

bool ReopensOnly() {
  const char* opens = std::getenv("OSTREL_BENCH_OPENS");
  return opens != nullptr && std::strcmp(opens, "reopen") == 0;
}

std::string NameOf(uint32_t rank) {
  char text[32];
  std::snprintf(text, sizeof text, "Name%08u", rank);
  return text;
}

std::string PayloadOf(uint32_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "payload of record %u, some more text to fill", id);
  return text;
}

bool gMemoryTraceOn = false;  // set for Ostrel's processes alone
void MemoryTrace(const char* step) {
  if (gMemoryTraceOn) PrintMemoryHeld(step, 28);
}

// ---- the data ---------------------------------------------------------------

struct TData {
  uint32_t count = 0;
  std::vector<uint32_t> rank;         // rank[id - 1]: the name's rank
  std::vector<uint32_t> lookupIds;    // random ids
  std::vector<uint32_t> lookupRanks;  // random name ranks
  std::vector<uint32_t> rangeStarts;  // first rank of each range
};

TData MakeData(uint32_t count) {
  TData data;
  data.count = count;
  data.rank.resize(count);
  std::iota(data.rank.begin(), data.rank.end(), 0u);
  std::mt19937 rng(7);
  std::shuffle(data.rank.begin(), data.rank.end(), rng);
  for (int i = 0; i < kLookups; ++i) {
    data.lookupIds.push_back(1 + rng() % count);
    data.lookupRanks.push_back(rng() % count);
  }
  for (int i = 0; i < kRanges; ++i) data.rangeStarts.push_back(rng() % (count - kRangeRows));
  return data;
}

// ---- Ostrel -----------------------------------------------------------------

void LoadOstrel(const std::string& folder, const TData& data) {
  ostrel::bench::LoadOstrel(folder,
                            {Field("ID", fldInteger), Field("Name", fldString, kNameSize),
                             Field("Payload", fldString, kPayloadSize)},
                            "ByName", 2, data.count, [&](uint32_t id, TDataCursor& cursor, uint8_t* image) {
                              const int32_t idValue = static_cast<int32_t>(id);
                              cursor.SetTableFieldValue(1, image, false,
                                                        reinterpret_cast<const uint8_t*>(&idValue));
                              SetTextField(cursor, 2, image, NameOf(data.rank[id - 1]));
                              SetTextField(cursor, 3, image, PayloadOf(id));
                            });
}

struct TFigures {
  double pointLookup = 0, secondaryLookup = 0, rangeScan = 0, fullScan = 0, open = 0, fullOpen = 0;
  // Pages read from the file (SQLite: page cache misses; Ostrel: index
  // pages) per lookup, and what the index cache held after the lookups.
  double primaryMisses = 0, secondaryMisses = 0;
  // Read calls and bytes of the process per lookup, both engines alike.
  double primaryReads = 0, secondaryReads = 0, primaryReadBytes = 0, secondaryReadBytes = 0;
  size_t indexPages = 0, indexBytes = 0;
};

// Misses per lookup of the three rounds that Best runs.
double PerLookup(uint64_t misses) {
  return static_cast<double>(misses) / (3.0 * kLookups);
}

// The process's read calls and bytes since `last` (three rounds of lookups,
// as Best runs them), per lookup; `last` moves on to now.
void ReadsSince(TProcessReads& last, double& calls, double& bytes) {
  const TProcessReads now = ProcessReads();
  calls = PerLookup(now.calls - last.calls);
  bytes = PerLookup(now.bytes - last.bytes);
  last = now;
}

// Opens a cursor, reads its first record in natural order and closes it:
// what a form pays to show a table, which should not grow with the table.
// Not inlined, so that a profiler can collect just this.
[[gnu::noinline]] void OpenFirstRecord(TDataDirectory& dir, bool exclusive) {
  TDataCursor cursor(dir);
  cursor.SetTableName("Bench");
  cursor.SetExclusive(exclusive);
  cursor.OpenCursor();
  std::vector<uint8_t> out(cursor.GetRecordSize());
  cursor.SetIndexNo(kNaturalOrder);
  cursor.SetToBegin();
  if (cursor.GetNextRecord(out.data()) != OSTREL_NONE) std::abort();
  cursor.CloseCursor();
}

// The same with a new session and folder around it, all closed again.
[[gnu::noinline]] void OpenSessionFirstRecord(const std::string& folder, bool exclusive, bool strict) {
  auto session = NewSession(kDataBufferBytes, kIndexBufferBytes);
  session->SetStrictChangeDetection(strict);
  TDataDirectory* dir = session->OpenDataDir("Bench", folder);
  OpenFirstRecord(*dir, exclusive);
  session->CloseDataDir(dir);
}

TFigures MeasureOstrel(const std::string& folder, const TData& data, bool exclusive, bool strict,
                       long& peakKb) {
  auto session = NewSession(kDataBufferBytes, kIndexBufferBytes);
  session->SetStrictChangeDetection(strict);
  TDataDirectory* dir = session->OpenDataDir("Bench", folder);
  TFigures f;
  ResetPeakRss();
  MemoryTrace("session and folder open");
  f.open = Best([&] {
    for (int i = 0; i < kOpens; ++i) OpenFirstRecord(*dir, exclusive);
  });
  MemoryTrace("opens");
  if (!ReopensOnly()) {
    f.fullOpen = Best([&] {
      for (int i = 0; i < kFullOpens; ++i) OpenSessionFirstRecord(folder, exclusive, strict);
    });
  }
  if (!OpensOnly()) {
    TDataCursor cursor(*dir);
    cursor.SetTableName("Bench");
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor();
    std::vector<uint8_t> search(cursor.GetRecordSize(), 0);
    std::vector<uint8_t> out(cursor.GetRecordSize());
    uint8_t value[kValueBufferSize] = {};
    uint64_t check = 0;

    const TIndexFile& index = dynamic_cast<TStorageTableFiles&>(cursor.SharedTable().Files()).IndexFile();
    uint64_t reads = index.Statistics().PageReads;
    const auto missesSince = [&] {
      const uint64_t before = reads;
      reads = index.Statistics().PageReads;
      return PerLookup(reads - before);
    };
    TProcessReads processReads = ProcessReads();
    cursor.SetIndexNo(0);
    f.pointLookup = Best([&] {
      for (uint32_t id : data.lookupIds) {
        const int32_t v = static_cast<int32_t>(id);
        cursor.SetTableFieldValue(1, search.data(), false, reinterpret_cast<const uint8_t*>(&v));
        if (!cursor.FindKey(false, search.data(), out.data(), 1, false, 0)) std::abort();
        check += out[1];
      }
    });
    f.primaryMisses = missesSince();
    MemoryTrace("point lookups");
    ReadsSince(processReads, f.primaryReads, f.primaryReadBytes);

    cursor.SetIndexName("ByName");
    f.secondaryLookup = Best([&] {
      for (uint32_t rank : data.lookupRanks) {
        const std::string name = NameOf(rank);
        std::memset(value, 0, kNameSize + 1);
        std::memcpy(value, name.data(), name.size());
        cursor.SetTableFieldValue(2, search.data(), false, value);
        if (!cursor.FindKey(false, search.data(), out.data(), 0, false, 0)) std::abort();
        check += out[1];
      }
    });
    f.secondaryMisses = missesSince();
    MemoryTrace("secondary lookups");
    ReadsSince(processReads, f.secondaryReads, f.secondaryReadBytes);
    f.indexPages = index.CachedPageTotal();
    f.indexBytes = index.CachedBytes();

    std::vector<uint8_t> high(cursor.GetRecordSize(), 0);
    f.rangeScan = Best([&] {
      for (uint32_t start : data.rangeStarts) {
        for (auto [rank, buffer] : {std::pair{start, &search}, std::pair{start + kRangeRows - 1, &high}}) {
          const std::string name = NameOf(rank);
          std::memset(value, 0, kNameSize + 1);
          std::memcpy(value, name.data(), name.size());
          cursor.SetTableFieldValue(2, buffer->data(), false, value);
        }
        cursor.SetRange(false, search.data(), 0, high.data(), 0);
        cursor.SetToBegin();
        int rows = 0;
        while (cursor.GetNextRecord(out.data()) == OSTREL_NONE) {
          check += out[1];
          ++rows;
        }
        if (rows != kRangeRows) std::abort();
      }
      cursor.ResetRange();
    });
    MemoryTrace("range scans");

    cursor.SetIndexNo(kNaturalOrder);
    f.fullScan = Best([&] {
      cursor.SetToBegin();
      uint32_t rows = 0;
      while (cursor.GetNextRecord(out.data()) == OSTREL_NONE) {
        check += out[1];
        ++rows;
      }
      if (rows != data.count) std::abort();
    });
    MemoryTrace("full scans");
    benchmark::DoNotOptimize(check);
    cursor.CloseCursor();
  }
  peakKb = StatusKb("VmHWM:");
  session->CloseDataDir(dir);
  MemoryTrace("folder closed");
  return f;
}

// ---- SQLite ------------------------------------------------------------------

void LoadSqlite(const std::string& path, const TData& data) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
  Exec(db, "CREATE TABLE Bench(ID INTEGER PRIMARY KEY, Name TEXT, Payload TEXT)");
  Exec(db, "CREATE INDEX ByName ON Bench(Name)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO Bench VALUES(?, ?, ?)");
  for (uint32_t id = 1; id <= data.count; ++id) {
    const std::string name = NameOf(data.rank[id - 1]);
    const std::string payload = PayloadOf(id);
    sqlite3_bind_int(insert, 1, static_cast<int>(id));
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, payload.c_str(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Copies a row's columns into a buffer, as a cursor read copies its record.
uint64_t ReadRow(sqlite3_stmt* s, uint8_t* buffer) {
  const int id = sqlite3_column_int(s, 0);
  const unsigned char* name = sqlite3_column_text(s, 1);
  const int nameBytes = sqlite3_column_bytes(s, 1);
  const unsigned char* payload = sqlite3_column_text(s, 2);
  const int payloadBytes = sqlite3_column_bytes(s, 2);
  std::memcpy(buffer, &id, 4);
  std::memcpy(buffer + 4, name, static_cast<size_t>(nameBytes));
  std::memcpy(buffer + 4 + kNameSize + 1, payload, static_cast<size_t>(payloadBytes));
  return buffer[0];
}

// SQLite's side of OpenFirstRecord: a statement prepared, stepped once and
// finalised. Not inlined, so that a profiler can collect just this.
[[gnu::noinline]] uint64_t SqliteFirstRow(sqlite3* connection, uint8_t* buffer) {
  sqlite3_stmt* first = Prepare(connection, "SELECT ID, Name, Payload FROM Bench");
  if (sqlite3_step(first) != SQLITE_ROW) std::abort();
  const uint64_t check = ReadRow(first, buffer);
  sqlite3_finalize(first);
  return check;
}

TFigures MeasureSqlite(const std::string& path, const TData& data, bool exclusiveLocking, long& peakKb) {
  sqlite3* db = OpenSqlite(path, exclusiveLocking);
  TFigures f;
  ResetPeakRss();
  uint8_t buffer[256];
  uint64_t check = 0;
  const auto readFirst = [&](sqlite3* connection) { check += SqliteFirstRow(connection, buffer); };
  f.open = Best([&] {
    for (int i = 0; i < kOpens; ++i) readFirst(db);
  });
  if (!ReopensOnly()) f.fullOpen = Best([&] {
    for (int i = 0; i < kFullOpens; ++i) {
      sqlite3* connection = OpenSqlite(path, exclusiveLocking);
      readFirst(connection);
      sqlite3_close(connection);
    }
  });
  if (OpensOnly()) {
    peakKb = StatusKb("VmHWM:");
    sqlite3_close(db);
    return f;
  }
  const auto missesSince = [&] {
    int misses = 0, highest = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
    return PerLookup(static_cast<uint64_t>(misses));
  };
  missesSince();
  TProcessReads processReads = ProcessReads();
  sqlite3_stmt* byId = Prepare(db, "SELECT ID, Name, Payload FROM Bench WHERE ID = ?");
  f.pointLookup = Best([&] {
    for (uint32_t id : data.lookupIds) {
      sqlite3_bind_int(byId, 1, static_cast<int>(id));
      if (sqlite3_step(byId) != SQLITE_ROW) std::abort();
      check += ReadRow(byId, buffer);
      sqlite3_reset(byId);
    }
  });
  f.primaryMisses = missesSince();
  ReadsSince(processReads, f.primaryReads, f.primaryReadBytes);
  sqlite3_stmt* byName = Prepare(db, "SELECT ID, Name, Payload FROM Bench WHERE Name = ?");
  f.secondaryLookup = Best([&] {
    for (uint32_t rank : data.lookupRanks) {
      const std::string name = NameOf(rank);
      sqlite3_bind_text(byName, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(byName) != SQLITE_ROW) std::abort();
      check += ReadRow(byName, buffer);
      sqlite3_reset(byName);
    }
  });
  f.secondaryMisses = missesSince();
  ReadsSince(processReads, f.secondaryReads, f.secondaryReadBytes);
  sqlite3_stmt* range =
      Prepare(db, "SELECT ID, Name, Payload FROM Bench WHERE Name BETWEEN ? AND ? ORDER BY Name");
  f.rangeScan = Best([&] {
    for (uint32_t start : data.rangeStarts) {
      const std::string low = NameOf(start);
      const std::string high = NameOf(start + kRangeRows - 1);
      sqlite3_bind_text(range, 1, low.c_str(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(range, 2, high.c_str(), static_cast<int>(high.size()), SQLITE_TRANSIENT);
      int rows = 0;
      while (sqlite3_step(range) == SQLITE_ROW) {
        check += ReadRow(range, buffer);
        ++rows;
      }
      sqlite3_reset(range);
      if (rows != kRangeRows) std::abort();
    }
  });
  sqlite3_stmt* scan = Prepare(db, "SELECT ID, Name, Payload FROM Bench");
  f.fullScan = Best([&] {
    uint32_t rows = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      check += ReadRow(scan, buffer);
      ++rows;
    }
    sqlite3_reset(scan);
    if (rows != data.count) std::abort();
  });
  benchmark::DoNotOptimize(check);
  for (sqlite3_stmt* s : {byId, byName, range, scan}) sqlite3_finalize(s);
  peakKb = StatusKb("VmHWM:");
  sqlite3_close(db);
  return f;
}

// One figure of all rounds, per operation in `unit`.
void Print(const char* what, const std::vector<TFigures>& o, const std::vector<TFigures>& s,
           double TFigures::*figure, int operations, const char* unit = "ns") {
  const auto get = [figure](const TFigures& f) { return f.*figure; };
  PrintComparison(what, Scaled(SpreadOf(o, get), 1e9 / operations), Scaled(SpreadOf(s, get), 1e9 / operations),
                  unit, 0, 3);
}

void Report(const char* title, const std::vector<TFigures>& o, const std::vector<TFigures>& s, uint32_t count) {
  PrintComparisonHeader((std::string(title) + ", ns per operation").c_str(), "Ostrel", "SQLite",
                        static_cast<int>(o.size()));
  if (!OpensOnly()) {
    Print("point lookup by primary key", o, s, &TFigures::pointLookup, kLookups);
    Print("lookup by secondary index", o, s, &TFigures::secondaryLookup, kLookups);
    Print("range scan, per record", o, s, &TFigures::rangeScan, kRanges * kRangeRows);
    Print("full natural-order scan, per record", o, s, &TFigures::fullScan, static_cast<int>(count));
  }
  if (!OpensOnly()) {
    // Pages read are the same in every round: the first round's.
    std::printf("  %-34s %10.2f %-8s %10.2f %-8s  (Ostrel: index pages; SQLite: all pages)\n",
                "pages read per primary-key lookup", o[0].primaryMisses, "", s[0].primaryMisses, "");
    std::printf("  %-34s %10.2f %-8s %10.2f\n", "pages read per secondary lookup", o[0].secondaryMisses, "",
                s[0].secondaryMisses);
    std::printf("  %-34s %10.2f %-8s %10.2f %-8s  (read calls of the process, both engines)\n",
                "file reads per primary-key lookup", o[0].primaryReads, "", s[0].primaryReads, "");
    std::printf("  %-34s %10.2f %-8s %10.2f\n", "file reads per secondary lookup", o[0].secondaryReads, "",
                s[0].secondaryReads);
    std::printf("  %-34s %10.0f %-8s %10.0f\n", "bytes read per primary-key lookup", o[0].primaryReadBytes, "",
                s[0].primaryReadBytes);
    std::printf("  %-34s %10.0f %-8s %10.0f\n", "bytes read per secondary lookup", o[0].secondaryReadBytes, "",
                s[0].secondaryReadBytes);
    std::printf("  index page cache after the lookups: %zu pages in %zu kB\n", o[0].indexPages,
                o[0].indexBytes / 1024);
  }
  Print("cursor open + first record + close", o, s, &TFigures::open, kOpens);
  Print("same with session and folder", o, s, &TFigures::fullOpen, kFullOpens);
}

// The smallest of the peaks that the rounds saw.
long LeastPeak(const std::vector<long>& peaks) {
  return peaks.empty() ? 0 : *std::min_element(peaks.begin(), peaks.end());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint32_t count = std::max<uint32_t>(
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000u, 2 * kRangeRows);
  // The process's own baseline, under both engines' figures alike: the
  // libraries' pages touched so far, then this benchmark's key arrays.
  const long startKb = StatusKb("VmRSS:");
  char pattern[] = "/tmp/ostrel-vs-sqlite-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  CreateDefaultSession();
  TData data = MakeData(count);
  std::printf("loading %u records ...\n", count);
  const double ostrelLoad = SecondsInChild([&] { LoadOstrel(folder, data); });
  const double sqliteLoad = SecondsInChild([&] { LoadSqlite(folder + "/bench.sqlite", data); });
  // The names' ranks only served the loads (4 bytes a record): the peaks of
  // both engines are measured without them.
  std::vector<uint32_t>().swap(data.rank);
  std::printf("resident memory before any table is opened: %ld kB at start, %ld kB with the keys to look up\n",
              startKb, StatusKb("VmRSS:"));
  std::printf("load: Ostrel %.2f s, SQLite %.2f s (not a target)\n", ostrelLoad, sqliteLoad);
  std::printf("data file %.1f MB, index file %.1f MB, SQLite file %.1f MB\n",
              std::filesystem::file_size(folder + "/Bench.DAT") / 1e6,
              std::filesystem::file_size(folder + "/Bench.IDX") / 1e6,
              std::filesystem::file_size(folder + "/bench.sqlite") / 1e6);

  // For profiling one mode: OSTREL_BENCH_ONLY=exclusive, shared or strict
  // measures just that.
  const char* only = std::getenv("OSTREL_BENCH_ONLY");
  const bool memoryOnly = only != nullptr && std::strcmp(only, "memory") == 0;
  if (only != nullptr && !memoryOnly) {
    const std::string mode = only;
    if (mode != "exclusive" && mode != "shared" && mode != "strict" && mode != "memory") return 1;
    long peak = 0;
    const std::vector<TFigures> f = {MeasureOstrel(folder, data, mode == "exclusive", mode == "strict", peak)};
    Report(("Ostrel opened " + mode + " (alone)").c_str(), f, f, count);
    std::filesystem::remove_all(folder);
    return 0;
  }
  // Against Ostrel opened exclusively, SQLite holds its lock too
  // (locking_mode=EXCLUSIVE); the shared figures run with a second process
  // holding both the table and the database open, SQLite in normal locking.
  // The sides of each comparison alternate in rounds.
  const int rounds = RoundCount(5);
  const std::string sqlitePath = folder + "/bench.sqlite";
  // Each side's peak memory in a process of its own, before this process
  // works with either engine: in the rounds' shared process an engine's
  // memory (the pool's regions stay for the process's life) would count in
  // the other side's figure.
  long aloneKb[5] = {};
  {
    long unused = 0;
    const auto ostrelAlone = [&](const char* mode, bool exclusiveMode, bool strictMode) {
      gMemoryTraceOn = std::getenv("OSTREL_BENCH_MEMORY") != nullptr;
      if (gMemoryTraceOn) std::printf("Ostrel %s alone:\n", mode);
      const long kb = PeakAboveStartInChild([&] { MeasureOstrel(folder, data, exclusiveMode, strictMode, unused); });
      gMemoryTraceOn = false;
      return kb;
    };
    aloneKb[0] = PeakAboveStartInChild([&] { MeasureSqlite(sqlitePath, data, true, unused); });
    aloneKb[1] = ostrelAlone("exclusive", true, false);
    TSecondProcess peer(folder, sqlitePath);
    aloneKb[2] = PeakAboveStartInChild([&] { MeasureSqlite(sqlitePath, data, false, unused); });
    aloneKb[3] = ostrelAlone("shared", false, false);
    aloneKb[4] = ostrelAlone("strict", false, true);
  }
  const auto printAlone = [&] {
    std::printf(
        "peak resident memory above the process's start, each side alone in a process: SQLite exclusive %ld kB, "
        "shared %ld kB; Ostrel exclusive %ld kB (ratio %.2f), shared %ld kB (%.2f), strict %ld kB (%.2f)\n",
        aloneKb[0], aloneKb[2], aloneKb[1], Ratio(static_cast<double>(aloneKb[1]), static_cast<double>(aloneKb[0])),
        aloneKb[3], Ratio(static_cast<double>(aloneKb[3]), static_cast<double>(aloneKb[2])), aloneKb[4],
        Ratio(static_cast<double>(aloneKb[4]), static_cast<double>(aloneKb[2])));
  };
  if (memoryOnly) {
    printAlone();
    FreeDefaultSession();
    StopEngine();
    std::filesystem::remove_all(folder);
    return 0;
  }
  std::vector<TFigures> sqliteExclusive, exclusive, sqliteShared, shared, strict;
  std::vector<long> sqlitePeaks, exclusivePeaks, sqliteSharedPeaks, sharedPeaks, strictPeaks;
  const auto side = RecordedSide<TFigures>;
  Alternate(rounds,
            {side(sqliteExclusive, sqlitePeaks,
                  [&](long& peak) { return MeasureSqlite(sqlitePath, data, true, peak); }),
             side(exclusive, exclusivePeaks,
                  [&](long& peak) { return MeasureOstrel(folder, data, true, false, peak); })});
  {
    TSecondProcess peer(folder, sqlitePath);
    Alternate(rounds,
              {side(sqliteShared, sqliteSharedPeaks,
                    [&](long& peak) { return MeasureSqlite(sqlitePath, data, false, peak); }),
               side(shared, sharedPeaks,
                    [&](long& peak) { return MeasureOstrel(folder, data, false, false, peak); }),
               side(strict, strictPeaks,
                    [&](long& peak) { return MeasureOstrel(folder, data, false, true, peak); })});
  }
  std::printf("%u records; cache: Ostrel data %u kB + index %u kB, SQLite cache_size %u kB\n", count,
              kDataBufferBytes / 1024, kIndexBufferBytes / 1024, kCacheBytes / 1024);
  Report("Ostrel opened exclusively vs SQLite locking_mode=EXCLUSIVE (target ratio <= 1.0)", exclusive,
         sqliteExclusive, count);
  Report("Ostrel opened shared, default change detection, vs SQLite normal locking, a peer holding both open",
         shared, sqliteShared, count);
  Report("Ostrel opened shared, strict change detection, vs SQLite normal locking, a peer (target <= 2.0)",
         strict, sqliteShared, count);
  printAlone();
  std::printf(
      "least peak resident memory of the rounds in the shared process: SQLite exclusive %ld kB, shared %ld kB; "
      "Ostrel exclusive %ld kB, shared %ld kB, strict %ld kB\n",
      LeastPeak(sqlitePeaks), LeastPeak(sqliteSharedPeaks), LeastPeak(exclusivePeaks), LeastPeak(sharedPeaks),
      LeastPeak(strictPeaks));
  FreeDefaultSession();
  StopEngine();
  std::filesystem::remove_all(folder);
  return 0;
}
