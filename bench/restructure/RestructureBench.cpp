// Adding a field to a table of 1,000,000 records (ID integer primary key,
// Name string(20), Amount float): Ostrel's restructure (a copy into a new
// table with the primary index rebuilt) against what SQLite really does for
// this change, ALTER TABLE ... ADD COLUMN (a schema change without a copy),
// and, for changes SQLite can only make by copying, against the rebuild a
// copy needs (CREATE TABLE ... AS SELECT and its primary key index), all
// without forced syncs. Both sides get the same 8 MB cache (Ostrel's data and
// index buffers together) and exclusive locking (SQLite:
// locking_mode=EXCLUSIVE). Prints the settings, the ratios and the peak
// resident memory. OSTREL_BENCH_RECORDS changes the record count. The
// engines alternate in rounds (OSTREL_BENCH_ROUNDS=n, default 3), each on a
// new table; min and median are printed.
//
// Restructuring needs the table exclusively, so there is no shared-open
// figure: a shared cursor is refused before any work.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/AlternatingRounds.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/tables/TableRestructure.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

uint32_t RecordCount() {
  const char* text = getenv("OSTREL_BENCH_RECORDS");
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 1000000u;
}

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

TFieldDesc Field(uint16_t number, const char* name, TFieldTypeCode type, uint8_t size = 0) {
  TFieldDesc f;
  f.SetFieldNumber(number);
  f.SetName(name);
  f.SetType(type);
  f.SetSize(size);
  return f;
}

TTableDefinition People() {
  TTableDefinition d;
  d.Fields = {Field(1, "ID", fldInteger), Field(2, "Name", fldString, 20), Field(3, "Amount", fldFloat)};
  TIndexDesc primary;
  primary.SetFieldNumber(0, 1);
  d.Indexes = {primary};
  return d;
}

std::string MakeFolder() {
  char pattern[] = "/tmp/ostrel-bench-restructure-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

// The cache of each side: Ostrel's data and index buffers together, SQLite's cache_size.
constexpr uint32_t kCacheBytes = 8u << 20;

// Each round's seconds.
std::vector<double> g_ostrelSeconds;
std::vector<double> g_sqliteSeconds;
std::vector<double> g_sqliteAlterSeconds;  // the ALTER TABLE alone: a change of the schema, no copy

// One round of Ostrel: a table of RecordCount() records made (not timed),
// then a field added.
void OstrelAddField() {
  const uint32_t records = RecordCount();
  const std::string folder = MakeFolder();
  CreateDefaultSession();
  TDataSession& session = GetCurrentSession();
  session.SetPrivateDir(folder);
  session.SetBufferSettings(kCacheBytes / 2, kCacheBytes / 2 / 64, kCacheBytes / 2, 32768, 64);
  TDataDirectory* dir = session.OpenDataDir("Bench", folder);
  {
    {
      TDataCursor cursor(*dir);
      cursor.SetTableName("People");
      cursor.SetExclusive(true);
      TTableDefinition d = People();
      d.Overwrite = true;
      cursor.CreateTable(d);
      cursor.OpenCursor();
      const auto fields = cursor.FieldDescs();
      std::vector<uint8_t> buffer(cursor.DataFileObject().GetRecordSize());
      for (uint32_t i = 1; i <= records; ++i) {
        cursor.InitRecord(buffer.data());
        uint8_t* id = buffer.data() + fields[0].Offset();
        id[0] = 1;
        StoreValue<int32_t>(id + 1, static_cast<int32_t>(i));
        uint8_t* name = buffer.data() + fields[1].Offset();
        name[0] = 1;
        std::snprintf(reinterpret_cast<char*>(name + 1), 21, "name %u", i);
        uint8_t* amount = buffer.data() + fields[2].Offset();
        amount[0] = 1;
        StoreValue<double>(amount + 1, i * 1.5);
        cursor.AppendRecord(buffer.data(), false);
      }
      cursor.CloseCursor();
    }
    const auto start = std::chrono::steady_clock::now();
    TDataCursor cursor(*dir);
    cursor.SetTableName("People");
    cursor.SetExclusive(true);
    TTableDefinition d = People();
    d.Fields.push_back(Field(4, "Added", fldInteger));
    TRestructureOptions options;
    options.NoBackup = true;
    cursor.RestructureTable(d, options);
    g_ostrelSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  session.CloseDataDir(dir);
  FreeDefaultSession();
  std::filesystem::remove_all(folder);
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error);
    std::abort();
  }
}

// One round of SQLite: the same table made (not timed), then the column
// added, and then the copy a change SQLite cannot make in place needs.
void SqliteAddColumnAndRebuild() {
  const uint32_t records = RecordCount();
  const std::string folder = MakeFolder();
  {
    std::filesystem::remove(folder + "/people.db");
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/people.db").c_str(), &db);
    Exec(db, ("PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY; PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-" +
              std::to_string(kCacheBytes / 1024) + ";")
                 .c_str());
    Exec(db, "CREATE TABLE people(id INTEGER NOT NULL, name TEXT, amount REAL, PRIMARY KEY(id))");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO people VALUES(?, ?, ?)", -1, &insert, nullptr);
    char name[32];
    for (uint32_t i = 1; i <= records; ++i) {
      std::snprintf(name, sizeof name, "name %u", i);
      sqlite3_bind_int(insert, 1, static_cast<int>(i));
      sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, i * 1.5);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    const auto start = std::chrono::steady_clock::now();
    Exec(db, "ALTER TABLE people ADD COLUMN added INTEGER");
    g_sqliteAlterSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    Exec(db, "CREATE TABLE people2 AS SELECT * FROM people");
    Exec(db, "CREATE UNIQUE INDEX people2_id ON people2(id)");
    Exec(db, "DROP TABLE people");
    Exec(db, "ALTER TABLE people2 RENAME TO people");
    g_sqliteSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sqlite3_close(db);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = RoundCount(3);
  Alternate(rounds, {OstrelAddField, SqliteAddColumnAndRebuild});
  std::printf(
      "%u records, %d rounds alternating the engines (min / median); cache: Ostrel data + index buffers %u kB, "
      "SQLite cache_size %u kB; both exclusive, no forced syncs\n",
      RecordCount(), rounds, kCacheBytes / 1024, kCacheBytes / 1024);
  const TSpread ostrel = SpreadOf(g_ostrelSeconds), alter = SpreadOf(g_sqliteAlterSeconds),
                copy = SpreadOf(g_sqliteSeconds);
  std::printf(
      "restructure add field, exclusive: Ostrel %s s; SQLite ALTER TABLE ADD COLUMN alone (what SQLite "
      "does: the schema only) %s s, Ostrel / SQLite = %.1f / %.1f\n",
      Cell(ostrel, 3).c_str(), Cell(alter, 6).c_str(), ostrel.min / std::max(alter.min, 1e-9),
      ostrel.median / std::max(alter.median, 1e-9));
  std::printf(
      "  against a change SQLite must copy for (CREATE TABLE AS SELECT + unique index): SQLite %s s, "
      "Ostrel / SQLite = %.2f / %.2f\n",
      Cell(copy, 3).c_str(), Ratio(ostrel.min, copy.min), Ratio(ostrel.median, copy.median));
  std::printf("peak RSS of the process: %ld kB\n", PeakRssKb());
  return 0;
}
