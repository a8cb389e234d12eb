// Every row of a table read in the order of a field no index covers:
//   Bench(id primary, k indexed, s VARCHAR(20), f FLOAT)
// of N rows (default 1,000,000). Ostrel adds a temporary index on the field
// to an exclusive cursor, reads every record through it and closes the
// cursor (which drops the index); SQLite steps "SELECT ... ORDER BY field,
// id" to the end. Both sides get the same 8 MB cache and exclusive locking
// (SQLite: locking_mode=EXCLUSIVE, synchronous=OFF), and both must return
// the rows in the same order (a checksum of the ids by position). Rounds
// alternate between the engines, each side first in turn; min and median of
// each are printed with the ratios, and the part of Ostrel's that built the
// index.
//
// Each case then runs the same SELECT through Ostrel's SQL engine (a copied
// result whose rows are sorted carrying their columns: beyond the data and
// index buffers in sorted runs on temporary files, merged into the result
// table), read to the end like SQLite's.
//
//   bench_order_by [rows] [rounds]   (rounds also from OSTREL_BENCH_ROUNDS; default 3)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/AlternatingRounds.h"
#include "bench/engine_vs_sqlite/BenchCommon.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlEngine.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

double FloatOf(uint32_t id) { return static_cast<double>(uint64_t{id} * 104729u % 1000003u) / 100.0; }
std::string TextOf(uint32_t id) { return ScatteredText(id); }

void LoadOstrelTable(const std::string& folder, uint32_t count) {
  LoadOstrel(folder, {Field("id", fldInteger), Field("k", fldInteger), Field("s", fldString, 20), Field("f", fldFloat)},
             "ByK", 2, count, [count](uint32_t id, TDataCursor& cursor, uint8_t* image) {
               const int32_t ints[2] = {static_cast<int32_t>(id), static_cast<int32_t>(uint64_t{id} * 7919u % count)};
               for (uint16_t f = 0; f < 2; ++f)
                 cursor.SetTableFieldValue(f + 1, image, false, reinterpret_cast<const uint8_t*>(&ints[f]));
               SetTextField(cursor, 3, image, TextOf(id));
               const double f = FloatOf(id);
               cursor.SetTableFieldValue(4, image, false, reinterpret_cast<const uint8_t*>(&f));
             });
}

void LoadSqlite(const std::string& path, uint32_t count) {
  sqlite3* db = OpenSqlite(path, true);
  Exec(db,
       "CREATE TABLE Bench(id INTEGER PRIMARY KEY, k INTEGER, s TEXT, f REAL);"
       "CREATE INDEX ByK ON Bench(k); BEGIN;");
  InsertSqliteRows(db, "INSERT INTO Bench VALUES(?, ?, ?, ?)", count, [count](sqlite3_stmt* insert, uint32_t id) {
    const std::string s = TextOf(id);
    sqlite3_bind_int(insert, 1, static_cast<int>(id));
    sqlite3_bind_int(insert, 2, static_cast<int>(uint64_t{id} * 7919u % count));
    sqlite3_bind_text(insert, 3, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, FloatOf(id));
  });
  Exec(db, "COMMIT;");
  sqlite3_close(db);
}

struct TCase {
  const char* name;
  uint16_t field;  // Ostrel's field number
  const char* sql;
};

// The ids in the order read, folded so that any difference in order shows.
struct TOutcome {
  uint64_t rows = 0;
  uint64_t checksum = 0;
  uint64_t textBytes = 0;  // SQLite makes the text column as a reader would
  double buildSeconds = 0;  // Ostrel: adding the temporary index
  void Take(int64_t id) {
    ++rows;
    checksum = checksum * 1000003u + static_cast<uint64_t>(id);
  }
};

TOutcome RunOstrel(TDataDirectory& dir, uint16_t field) {
  TDataCursor cursor(dir);
  cursor.SetTableName("Bench");
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  TIndexDesc index;
  index.SetName("Sorted");
  index.SetFieldNumber(0, field);
  index.SetFieldCount(1);
  index.SetTemporary(true);
  TOutcome o;
  o.buildSeconds = Seconds([&] { cursor.AddSecondaryIndex(index); });
  cursor.SetIndexName("Sorted");
  cursor.SetToBegin();
  std::vector<uint8_t> out(cursor.GetRecordSize());
  while (cursor.GetNextRecord(out.data()) == OSTREL_NONE) {
    int32_t id = 0;
    std::memcpy(&id, out.data() + cursor.GetFieldDesc(1).Offset() + 1, 4);
    o.Take(id);
  }
  cursor.CloseCursor();
  return o;
}

TOutcome RunOstrelSql(TDataDirectory& dir, const char* sql) {
  TQueryStatement statement(dir);
  statement.SetRequestLive(false);
  statement.Prepare(sql);
  TDataCursor* result = statement.Execute(nullptr, false);
  TOutcome o;
  std::vector<uint8_t> out(result->GetRecordSize());
  const uint32_t idOffset = result->GetFieldDesc(1).Offset() + 1;
  result->SetToBegin();
  while (result->GetNextRecord(out.data()) == OSTREL_NONE) {
    int32_t id = 0;
    std::memcpy(&id, out.data() + idOffset, 4);
    o.Take(id);
  }
  return o;
}

TOutcome RunSqlite(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = Prepare(db, sql);
  TOutcome o;
  while (sqlite3_step(s) == SQLITE_ROW) {
    o.Take(sqlite3_column_int64(s, 0));
    o.textBytes += static_cast<uint64_t>(sqlite3_column_bytes(s, 2));
  }
  sqlite3_finalize(s);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint32_t count =
      std::max<uint32_t>(argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000u, 1000);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : RoundCount(3);
  char pattern[] = "/tmp/ostrel-order-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const std::string sqlitePath = folder + "/bench.sqlite";
  CreateDefaultSession();
  StartSqlEngine();
  std::printf("loading %u rows ...\n", count);
  SecondsInChild([&] { LoadOstrelTable(folder, count); });
  SecondsInChild([&] { LoadSqlite(sqlitePath, count); });

  const std::vector<TCase> cases = {
      {"ORDER BY s (string, unindexed)", 3, "SELECT id, k, s, f FROM Bench ORDER BY s, id"},
      {"ORDER BY f (float, unindexed)", 4, "SELECT id, k, s, f FROM Bench ORDER BY f, id"},
  };
  auto session = NewSession(kCacheBytes / 2, kCacheBytes / 2);
  TDataDirectory* dir = session->OpenDataDir("Bench", folder);
  sqlite3* db = OpenSqlite(sqlitePath, true);
  std::printf(
      "%u rows, %d rounds. Ostrel: exclusive cursor, temporary index, data + index buffers %u kB. SQLite: "
      "locking_mode=EXCLUSIVE, cache %u kB.\n",
      count, rounds, kCacheBytes / 1024, kCacheBytes / 1024);
  PrintComparisonHeader("ms per whole read", "Ostrel", "SQLite", rounds);
  for (const TCase& k : cases) {
    std::vector<double> ours, builds, sql, theirs;
    TOutcome o, q, s;
    Alternate(rounds, {[&] {
                         ours.push_back(Seconds([&] { o = RunOstrel(*dir, k.field); }));
                         builds.push_back(o.buildSeconds);
                       },
                       [&] { theirs.push_back(Seconds([&] { s = RunSqlite(db, k.sql); })); },
                       [&] { sql.push_back(Seconds([&] { q = RunOstrelSql(*dir, k.sql); })); }});
    if (o.rows != count || s.rows != count || o.checksum != s.checksum) {
      std::printf("  %s: results differ (Ostrel %llu rows, SQLite %llu rows)\n", k.name,
                  static_cast<unsigned long long>(o.rows), static_cast<unsigned long long>(s.rows));
      return 1;
    }
    if (q.rows != count || q.checksum != s.checksum) {
      std::printf("  %s through SQL: results differ (Ostrel %llu rows)\n", k.name,
                  static_cast<unsigned long long>(q.rows));
      return 1;
    }
    const TSpread sqlite = Scaled(SpreadOf(theirs), 1e3);
    PrintComparison(k.name, Scaled(SpreadOf(ours), 1e3), sqlite, "ms");
    std::printf("  %-52s %23s ms\n", "  of which the index built", Cell(Scaled(SpreadOf(builds), 1e3)).c_str());
    PrintComparison("  same through SQL", Scaled(SpreadOf(sql), 1e3), sqlite, "ms");
  }
  sqlite3_close(db);
  session->CloseDataDir(dir);
  FreeDefaultSession();
  StopEngine();
  std::filesystem::remove_all(folder);
  return 0;
}
