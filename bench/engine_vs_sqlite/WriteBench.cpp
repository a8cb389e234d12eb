// Writes through a cursor against SQLite, both made durable the same way:
//   bulk    N appends (an integer primary key, a string with a secondary
//           index, a payload string) in one transaction; Ostrel with the
//           table opened exclusively and, shared, inside a directory
//           transaction; SQLite in one BEGIN/COMMIT, synchronous=FULL
//   single  M appends each made durable on its own: Ostrel with the
//           session's forced flushing, SQLite with synchronous=FULL in
//           rollback-journal and in WAL mode
//   blobs   K records with a 64 KB blob written in one transaction, then
//           every value read back in stored order
// Prints each figure for both engines, the ratio Ostrel / SQLite and the
// peak resident memory of each run; for the appends also the read and write
// calls, their bytes and the page faults per 1,000 appends on each side.
//
//   keyed   update of an indexed field by key, then delete by key, of every
//           record of a table of L records in random order, one durable
//           transaction each
// Both engines get the same cache; the exclusive figures run against SQLite
// with locking_mode=EXCLUSIVE. The two sides of each figure alternate in
// rounds (OSTREL_BENCH_ROUNDS=n, default 3), each on new files; min and
// median of the rounds are printed.
//
//   bench_engine_vs_sqlite_write [bulk] [single] [blobs] [keyed]  (1000000 10000 1000 100000)
//   OSTREL_BENCH_ONLY=exclusive|shared   the keyed figures of one mode alone (profiling)
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <memory>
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
#include "db/storage/FieldSizes.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

constexpr uint8_t kNameSize = 24;
constexpr uint8_t kPayloadSize = 50;
constexpr uint32_t kBlobBytes = 64 * 1024;

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// What a run asked of the system: read and write calls with their bytes
// (page cache included) and page faults.
struct TSystemUse {
  double reads = 0, writes = 0, readBytes = 0, writtenBytes = 0, faults = 0;
};

TSystemUse SystemUse() {
  TSystemUse use;
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) {
    if (name == "syscr:") use.reads = value;
    if (name == "syscw:") use.writes = value;
    if (name == "rchar:") use.readBytes = value;
    if (name == "wchar:") use.writtenBytes = value;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  use.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
  return use;
}

struct TRun {
  double seconds = 0;
  long peakKb = 0;
  TSystemUse use;
};

TRun Measure(const std::function<void()>& body) {
  // Memory an earlier run freed goes back to the system first: otherwise a
  // run finds its pages already mapped and its peak shows the earlier one's.
  malloc_trim(0);
  ResetPeak();
  const TSystemUse before = SystemUse();
  const auto start = Clock::now();
  body();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const TSystemUse after = SystemUse();
  return {seconds, PeakKb(),
          {after.reads - before.reads, after.writes - before.writes, after.readBytes - before.readBytes,
           after.writtenBytes - before.writtenBytes, after.faults - before.faults}};
}

std::string NameOf(uint32_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "Name%08u", (id * 2654435761u) % 100000000u);
  return text;
}

std::string PayloadOf(uint32_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "payload of record %u, some more text to fill", id);
  return text;
}

std::vector<uint8_t> BlobOf(uint32_t id) {
  std::vector<uint8_t> value(kBlobBytes);
  for (uint32_t i = 0; i < kBlobBytes; ++i) value[i] = static_cast<uint8_t>(id + i * 7);
  return value;
}

// ---- Ostrel ----------------------------------------------------------------------

struct TOstrel {
  explicit TOstrel(const std::string& folder) {
    session.SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
    // SQLite gets the same cache (kCacheBytes).
    session.SetBufferSettings(kCacheBytes / 2, (kCacheBytes / 2) / 64, kCacheBytes / 2, 4u << 20, 512);
    dir = session.OpenDataDir("Bench", folder);
  }
  ~TOstrel() { session.CloseDataDir(dir); }

  void Create(bool withBlob) {
    TTableDefinition definition;
    if (withBlob) {
      definition.Fields = {Field("ID", fldInteger), Field("Data", fldBlob)};
    } else {
      definition.Fields = {Field("ID", fldInteger), Field("Name", fldString, kNameSize),
                           Field("Payload", fldString, kPayloadSize)};
    }
    for (size_t i = 0; i < definition.Fields.size(); ++i)
      definition.Fields[i].SetFieldNumber(uint16_t(i + 1));
    LayoutFieldDescs(definition.Fields.data(), definition.Fields.size());
    TIndexDesc primary;
    primary.SetFieldNumber(0, 1);
    primary.SetFieldCount(1);
    primary.SetUnique(true);
    primary.SetKeySize(5);
    definition.Indexes.push_back(primary);
    if (!withBlob) {
      TIndexDesc byName;
      byName.SetName("ByName");
      byName.SetFieldNumber(0, 2);
      byName.SetFieldCount(1);
      byName.SetKeySize(kNameSize + 2 + 4);
      definition.Indexes.push_back(byName);
    }
    definition.BlobBlockSize = withBlob ? 4096 : 0;
    TDataTable* table = nullptr;
    if (dir->CreateTableObject("Bench", definition, {}, table) != 0) std::abort();
    table->FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
    dir->ReleaseTableObject(table, {});
  }

  std::unique_ptr<TDataCursor> Open(bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*dir);
    cursor->SetTableName("Bench");
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
    return cursor;
  }

  static void Append(TDataCursor& c, std::vector<uint8_t>& buffer, uint32_t id) {
    uint8_t value[kValueBufferSize] = {};
    c.InitRecord(buffer.data());
    const int32_t v = static_cast<int32_t>(id);
    c.SetTableFieldValue(1, buffer.data(), false, reinterpret_cast<const uint8_t*>(&v));
    const std::string name = NameOf(id);
    std::memcpy(value, name.data(), name.size() + 1);
    c.SetTableFieldValue(2, buffer.data(), false, value);
    const std::string payload = PayloadOf(id);
    std::memcpy(value, payload.data(), payload.size() + 1);
    c.SetTableFieldValue(3, buffer.data(), false, value);
    c.AppendRecord(buffer.data(), false);
  }

  TDataSession session;
  TDataDirectory* dir = nullptr;
};

// ---- SQLite -----------------------------------------------------------------------

struct TSqlite {
  // The same cache as the Ostrel session's buffers; locking_mode=EXCLUSIVE
  // for the figures against Ostrel opened exclusively.
  TSqlite(const std::string& file, const char* journal, bool exclusiveLocking = false) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    if (exclusiveLocking) Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec(std::string("PRAGMA journal_mode=") + journal);
    Exec("PRAGMA synchronous=FULL");
  }
  ~TSqlite() { sqlite3_close(db); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "%s\n", error);
      std::abort();
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  }
  void CreateRecords() {
    Exec("CREATE TABLE Bench(ID INTEGER PRIMARY KEY, Name TEXT, Payload TEXT)");
    Exec("CREATE INDEX ByName ON Bench(Name)");
  }
  void Insert(sqlite3_stmt* s, uint32_t id) {
    const std::string name = NameOf(id);
    const std::string payload = PayloadOf(id);
    sqlite3_bind_int(s, 1, static_cast<int>(id));
    sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, payload.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
  sqlite3* db = nullptr;
};

// The figure of both sides over the rounds: min / median seconds, the least
// peak resident memory, and, when `operations` is given, the system calls,
// bytes and page faults per 1,000 operations on each side (of the first
// round: they hardly vary).
void Print(const char* figure, const char* mode, const std::vector<TRun>& ostrel, const std::vector<TRun>& sqlite,
           uint32_t operations = 0) {
  const auto seconds = [](const TRun& r) { return r.seconds; };
  const auto peak = [](const TRun& r) { return static_cast<double>(r.peakKb); };
  const TSpread o = SpreadOf(ostrel, seconds);
  const TSpread q = SpreadOf(sqlite, seconds);
  std::printf("%-34s %-10s ostrel %s s (%7.0f KB)  sqlite %s s (%7.0f KB)  ratio %5.2f / %5.2f\n", figure, mode,
              Cell(o, 3).c_str(), SpreadOf(ostrel, peak).min, Cell(q, 3).c_str(), SpreadOf(sqlite, peak).min,
              Ratio(o.min, q.min), Ratio(o.median, q.median));
  if (operations != 0) {
    const double per = 1000.0 / operations;
    for (const auto& [side, use] : {std::pair{"ostrel", ostrel[0].use}, std::pair{"sqlite", sqlite[0].use}}) {
      std::printf("    per 1000: %s %8.1f reads (%9.1f KB) %8.1f writes (%9.1f KB) %8.1f page faults\n", side,
                  use.reads * per, use.readBytes * per / 1024, use.writes * per, use.writtenBytes * per / 1024,
                  use.faults * per);
    }
  }
  std::fflush(stdout);
}

std::string Fresh(const std::string& root, const std::string& name) {
  const std::string folder = root + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t bulk = argc > 1 ? static_cast<uint32_t>(std::atol(argv[1])) : 1000000;
  const uint32_t single = argc > 2 ? static_cast<uint32_t>(std::atol(argv[2])) : 10000;
  const uint32_t blobs = argc > 3 ? static_cast<uint32_t>(std::atol(argv[3])) : 1000;
  const uint32_t keyed = argc > 4 ? static_cast<uint32_t>(std::atol(argv[4])) : 100000;
  char pattern[] = "/tmp/ostrel-write-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  CreateDefaultSession();

  // Each figure's two sides alternate in rounds, each round on new files.
  const int rounds = RoundCount(3);
  std::printf("cache: Ostrel data %u kB + index %u kB, SQLite cache_size %u kB; SQLite synchronous=FULL; %d rounds\n",
              kCacheBytes / 2048, kCacheBytes / 2048, kCacheBytes / 1024, rounds);
  // ---- bulk appends in one transaction
  for (bool exclusive : {true, false}) {
    std::vector<TRun> lite, ours;
    Alternate(rounds, {[&] {
                         TSqlite s(Fresh(root, "sb") + "/b.db", "DELETE", exclusive);
                         s.CreateRecords();
                         sqlite3_stmt* insert = s.Prepare("INSERT INTO Bench VALUES(?,?,?)");
                         lite.push_back(Measure([&] {
                           s.Exec("BEGIN");
                           for (uint32_t id = 1; id <= bulk; ++id) s.Insert(insert, id);
                           s.Exec("COMMIT");
                         }));
                         sqlite3_finalize(insert);
                       },
                       [&] {
                         TOstrel o(Fresh(root, "ob"));
                         o.Create(false);
                         ours.push_back(Measure([&] {
                           if (!exclusive) o.dir->StartTransaction();
                           auto c = o.Open(exclusive);
                           std::vector<uint8_t> buffer(c->GetRecordSize());
                           for (uint32_t id = 1; id <= bulk; ++id) TOstrel::Append(*c, buffer, id);
                           if (exclusive) {
                             // As durable as SQLite's commit: written and synced.
                             c->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
                             c->FlushOSBuffers();
                           } else {
                             o.dir->CommitTransaction({.ForceFlush = true});
                           }
                           c->CloseCursor();
                         }));
                       }});
    Print("appends in one transaction", exclusive ? "exclusive" : "shared", ours, lite, bulk);
  }

  // ---- update of an indexed field by key, then delete by key: every record
  // of a table of `keyed` records in random key order, one durable
  // transaction each
  std::vector<uint32_t> order(keyed);
  for (uint32_t i = 0; i < keyed; ++i) order[i] = i + 1;
  std::mt19937 rng(11);
  std::shuffle(order.begin(), order.end(), rng);
  const char* only = std::getenv("OSTREL_BENCH_ONLY");
  for (bool exclusive : {true, false}) {
    if (only != nullptr && std::string(only) != (exclusive ? "exclusive" : "shared")) continue;
    std::vector<TRun> liteUpdate, liteDelete, update, erase;
    const auto sqliteSide = [&] {
      TSqlite s(Fresh(root, "sk") + "/k.db", "DELETE", exclusive);
      s.CreateRecords();
      sqlite3_stmt* insert = s.Prepare("INSERT INTO Bench VALUES(?,?,?)");
      s.Exec("BEGIN");
      for (uint32_t id = 1; id <= keyed; ++id) s.Insert(insert, id);
      s.Exec("COMMIT");
      sqlite3_finalize(insert);
      sqlite3_stmt* change = s.Prepare("UPDATE Bench SET Name=? WHERE ID=?");
      liteUpdate.push_back(Measure([&] {
        s.Exec("BEGIN");
        for (uint32_t id : order) {
          const std::string name = NameOf(id + keyed);
          sqlite3_bind_text(change, 1, name.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(change, 2, static_cast<int>(id));
          if (sqlite3_step(change) != SQLITE_DONE || sqlite3_changes(s.db) != 1) std::abort();
          sqlite3_reset(change);
        }
        s.Exec("COMMIT");
      }));
      sqlite3_finalize(change);
      sqlite3_stmt* remove = s.Prepare("DELETE FROM Bench WHERE ID=?");
      liteDelete.push_back(Measure([&] {
        s.Exec("BEGIN");
        for (uint32_t id : order) {
          sqlite3_bind_int(remove, 1, static_cast<int>(id));
          if (sqlite3_step(remove) != SQLITE_DONE || sqlite3_changes(s.db) != 1) std::abort();
          sqlite3_reset(remove);
        }
        s.Exec("COMMIT");
      }));
      sqlite3_finalize(remove);
    };
    const auto ostrelSide = [&] {
      TOstrel o(Fresh(root, "ok"));
      o.Create(false);
      auto c = o.Open(exclusive);
      std::vector<uint8_t> buffer(c->GetRecordSize());
      std::vector<uint8_t> search(c->GetRecordSize(), 0);
      if (!exclusive) o.dir->StartTransaction();
      for (uint32_t id = 1; id <= keyed; ++id) TOstrel::Append(*c, buffer, id);
      const auto durable = [&] {
        if (exclusive) {
          c->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
          c->FlushOSBuffers();
        } else {
          o.dir->CommitTransaction({.ForceFlush = true});
        }
      };
      durable();
      c->SetIndexNo(0);
      const auto find = [&](uint32_t id) {
        const int32_t v = static_cast<int32_t>(id);
        c->SetTableFieldValue(1, search.data(), false, reinterpret_cast<const uint8_t*>(&v));
        if (!c->FindKey(false, search.data(), buffer.data(), 1, false, 0)) std::abort();
      };
      update.push_back(Measure([&] {
        if (!exclusive) o.dir->StartTransaction();
        uint8_t value[kValueBufferSize] = {};
        for (uint32_t id : order) {
          find(id);
          const std::string name = NameOf(id + keyed);
          std::memcpy(value, name.data(), name.size() + 1);
          c->SetTableFieldValue(2, buffer.data(), false, value);
          c->ModifyRecord(buffer.data(), true, false);
        }
        durable();
      }));
      erase.push_back(Measure([&] {
        if (!exclusive) o.dir->StartTransaction();
        for (uint32_t id : order) {
          find(id);
          c->DeleteRecord(buffer.data(), false);
        }
        durable();
      }));
      if (c->GetRecordCount() != 0) std::abort();
      c->CloseCursor();
    };
    Alternate(rounds, {sqliteSide, ostrelSide});
    Print("update indexed field by key", exclusive ? "exclusive" : "shared", update, liteUpdate, keyed);
    Print("delete by key", exclusive ? "exclusive" : "shared", erase, liteDelete, keyed);
  }

  // ---- single durable appends; the exclusive figures against SQLite with
  // locking_mode=EXCLUSIVE, the shared ones against its normal locking
  for (const char* journal : {"DELETE", "WAL"}) {
    for (bool exclusive : {true, false}) {
      std::vector<TRun> lite, ours;
      Alternate(rounds, {[&] {
                           TSqlite s(Fresh(root, "ss") + "/s.db", journal, exclusive);
                           s.CreateRecords();
                           sqlite3_stmt* insert = s.Prepare("INSERT INTO Bench VALUES(?,?,?)");
                           lite.push_back(Measure([&] {
                             for (uint32_t id = 1; id <= single; ++id) s.Insert(insert, id);
                           }));
                           sqlite3_finalize(insert);
                         },
                         [&] {
                           TOstrel o(Fresh(root, "os"));
                           o.Create(false);
                           o.session.SetForceBufferFlush(true);
                           auto c = o.Open(exclusive);
                           std::vector<uint8_t> buffer(c->GetRecordSize());
                           ours.push_back(Measure([&] {
                             for (uint32_t id = 1; id <= single; ++id) {
                               TOstrel::Append(*c, buffer, id);
                               // An exclusive table only marks its buffers; write them now.
                               if (exclusive)
                                 c->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader |
                                                 TFlushFlag::IndexHeader);
                             }
                           }));
                         }});
      const std::string figure =
          std::string("flushed single appends vs ") + (journal[0] == 'W' ? "WAL" : "journal");
      Print(figure.c_str(), exclusive ? "exclusive" : "shared", ours, lite, single);
    }
  }

  // ---- 64 KB blobs: write in one transaction, then read every value in
  // stored order (a scan on both sides); the exclusive figures against
  // SQLite with locking_mode=EXCLUSIVE, the shared ones against its normal
  // locking, which takes its lock around every read statement
  for (bool exclusive : {true, false}) {
    std::vector<TRun> liteWrite, liteRead, write, read;
    const auto sqliteSide = [&] {
      TSqlite s(Fresh(root, "sl") + "/l.db", "DELETE", exclusive);
      s.Exec("CREATE TABLE Bench(ID INTEGER PRIMARY KEY, Data BLOB)");
      sqlite3_stmt* insert = s.Prepare("INSERT INTO Bench VALUES(?,?)");
      liteWrite.push_back(Measure([&] {
        s.Exec("BEGIN");
        for (uint32_t id = 1; id <= blobs; ++id) {
          const std::vector<uint8_t> value = BlobOf(id);
          sqlite3_bind_int(insert, 1, static_cast<int>(id));
          sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
          if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
          sqlite3_reset(insert);
        }
        s.Exec("COMMIT");
      }));
      sqlite3_finalize(insert);
      sqlite3_stmt* select = s.Prepare("SELECT Data FROM Bench");
      uint64_t check = 0;
      liteRead.push_back(Measure([&] {
        while (sqlite3_step(select) == SQLITE_ROW) {
          const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
          check += bytes[kBlobBytes - 1] + static_cast<uint64_t>(sqlite3_column_bytes(select, 0));
        }
        sqlite3_reset(select);
      }));
      sqlite3_finalize(select);
      if (blobs != 0 && check == 0) std::abort();
    };
    const auto ostrelSide = [&] {
      TOstrel o(Fresh(root, "ol"));
      o.Create(true);
      o.session.SetStrictChangeDetection(!exclusive);
      auto c = o.Open(exclusive);
      std::vector<uint8_t> buffer(c->GetRecordSize());
      write.push_back(Measure([&] {
        if (!exclusive) o.dir->StartTransaction();
        for (uint32_t id = 1; id <= blobs; ++id) {
          c->InitRecord(buffer.data());
          const int32_t v = static_cast<int32_t>(id);
          c->SetTableFieldValue(1, buffer.data(), false, reinterpret_cast<const uint8_t*>(&v));
          const std::vector<uint8_t> value = BlobOf(id);
          uint32_t size = 0;
          if (c->OpenBlob(2, buffer.data(), false, size, true, true, 2) != 0) std::abort();
          if (c->PutBlob(2, buffer.data(), true, 0, kBlobBytes, value.data()) != 0) std::abort();
          c->AppendRecord(buffer.data(), false);
        }
        if (!exclusive) o.dir->CommitTransaction({.ForceFlush = true});
        c->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader |
                        TFlushFlag::BlobHeader);
        // As durable as SQLite's commit (the shared commit above syncs already).
        if (exclusive) c->FlushOSBuffers();
      }));
      std::vector<uint8_t> value(kBlobBytes);
      uint64_t check = 0;
      read.push_back(Measure([&] {
        c->SetIndexNo(kNaturalOrder);
        c->SetToBegin();
        while (c->GetNextRecord(buffer.data()) == 0) {
          uint32_t size = 0, count = 0;
          if (c->OpenBlob(2, buffer.data(), false, size, false, true, 1) != 0) std::abort();
          if (c->GetBlob(2, buffer.data(), true, count, size, value.data(), 0) != 0) std::abort();
          c->FreeBlob(2, buffer.data(), false, true);
          check += value[kBlobBytes - 1] + count;
        }
      }));
      if (blobs != 0 && check == 0) std::abort();
    };
    Alternate(rounds, {sqliteSide, ostrelSide});
    Print("64 KB blob writes", exclusive ? "exclusive" : "shared", write, liteWrite);
    Print("64 KB blob reads", exclusive ? "exclusive" : "shared", read, liteRead);
  }
  std::filesystem::remove_all(root);
  FreeDefaultSession();
  StopEngine();
  return 0;
}
