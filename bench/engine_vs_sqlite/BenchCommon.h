// What the benchmarks against SQLite share: timing, peak memory, table
// definitions and sessions of the engine, and two SQLite helpers that stop
// the program on failure (a benchmark has no error path worth keeping).
#pragma once

#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/PooledMemory.h"
#include "db/storage/Record.h"

namespace ostrel::bench {

using Clock = std::chrono::steady_clock;

inline long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  }
  return -1;
}

// One line of a bench's memory trace (OSTREL_BENCH_MEMORY=1): what the
// process holds after a step (resident now and at its peak, of it the
// pages of files (the program's code among them), the pool's regions and
// free blocks, the heap's used bytes and the free bytes it keeps), to tell
// what a peak is made of. `width` lines the step names up.
inline void PrintMemoryHeld(const char* step, int width) {
  const TPooledMemoryStats pool = PooledMemoryStats();
  const struct mallinfo2 heap = mallinfo2();
  std::printf(
      "  memory after %-*.*s RSS %6ld kB (files %5ld), peak %6ld kB, pool %6zu kB (%6zu free), heap used "
      "%6zu kB (%5zu free)\n",
      width, width, step, StatusKb("VmRSS:"), StatusKb("RssFile:"), StatusKb("VmHWM:"),
      pool.RegionBytes >> 10, pool.FreeBytes >> 10, (heap.uordblks + heap.hblkhd) >> 10, heap.fordblks >> 10);
}

// Read calls and bytes this process has made so far (/proc/self/io): the
// same measure for both engines, so that one that reads records and index
// pages from two files is counted whole, not only by its page cache's misses.
struct TProcessReads {
  uint64_t calls = 0, bytes = 0;
};

inline TProcessReads ProcessReads() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  TProcessReads reads;
  while (io >> key >> value) {
    if (key == "syscr:") reads.calls = value;
    if (key == "rchar:") reads.bytes = value;
  }
  return reads;
}

// Resets the peak resident size, so that the next peak covers what follows.
inline void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

inline double Seconds(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds `body` takes in a forked child, which must end with status 0. Loads
// run there, so that their large caches do not stay in the measuring
// process's resident memory.
inline double SecondsInChild(const std::function<void()>& body) {
  return Seconds([&] {
    const pid_t child = ::fork();
    if (child == 0) {
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  });
}

// Resident memory that `body` adds above the start of a forked child of its
// own, in kB: what one process doing that work alone takes. Measured in the
// same process as another side's work, a figure would count what the other
// side still holds (an engine's pool keeps its regions for the process's
// life). Call it before the measuring process itself works with either
// engine, so that every child starts from the same baseline.
inline long PeakAboveStartInChild(const std::function<void()>& body) {
  int pipeEnds[2] = {-1, -1};
  if (::pipe(pipeEnds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    ResetPeakRss();
    const long start = StatusKb("VmRSS:");
    body();
    const long grown = StatusKb("VmHWM:") - start;
    if (::write(pipeEnds[1], &grown, sizeof grown) != static_cast<ssize_t>(sizeof grown)) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  long grown = -1;
  const ssize_t got = ::read(pipeEnds[0], &grown, sizeof grown);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof grown) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return grown;
}

// Best of three runs.
inline double Best(const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(body));
  return best;
}

inline TFieldDesc Field(const std::string& name, TFieldTypeCode type, uint8_t size = 0) {
  TFieldDesc d;
  d.SetName(name);
  d.SetType(type);
  d.SetSize(size);
  return d;
}

inline TIndexDesc IndexOn(const TTableDefinition& definition, const std::string& name, uint16_t field,
                          bool unique) {
  TIndexDesc index;
  index.SetName(name);
  index.SetFieldNumber(0, field);
  index.SetFieldCount(1);
  index.SetUnique(unique);
  const auto keySize = GetFieldKeySize(definition.Fields[field - 1].Data()) + 1 + (unique ? 0 : 4);
  index.SetKeySize(static_cast<uint16_t>(keySize));
  return index;
}

inline std::unique_ptr<TDataSession> NewSession(uint32_t dataBytes, uint32_t indexBytes) {
  auto session = std::make_unique<TDataSession>();
  session->SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
  session->SetBufferSettings(dataBytes, dataBytes / 64, indexBytes, 32768, 64);
  return session;
}

inline void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error);
    std::abort();
  }
}

inline sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  return statement;
}

// Runs the prepared `insertSql` for ids 1..count, `bind` setting each row's
// parameters (inside the caller's transaction).
inline void InsertSqliteRows(sqlite3* db, const char* insertSql, uint32_t count,
                             const std::function<void(sqlite3_stmt*, uint32_t id)>& bind) {
  sqlite3_stmt* insert = Prepare(db, insertSql);
  for (uint32_t id = 1; id <= count; ++id) {
    bind(insert, id);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

// Writes one record's values into its image (table field numbers).
using TFillRecord = std::function<void(uint32_t id, TDataCursor& cursor, uint8_t* image)>;

// Creates the table "Bench" in `folder` with `fields` (numbered and laid out
// here), a unique primary index on field 1 and the non-unique secondary
// index `secondaryName` on `secondaryField`, and appends records 1..count
// whose values `fill` writes, keys built as the records go, those of the
// record-state index included (no per-record checks: the load is not what
// the benchmarks measure).
inline void LoadOstrel(const std::string& folder, std::vector<TFieldDesc> fields,
                       const std::string& secondaryName, uint16_t secondaryField, uint32_t count,
                       const TFillRecord& fill) {
  auto session = NewSession(64u << 20, 256u << 20);
  TDataDirectory* dir = session->OpenDataDir("Bench", folder);
  TTableDefinition definition;
  definition.Fields = std::move(fields);
  for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].SetFieldNumber(uint16_t(i + 1));
  LayoutFieldDescs(definition.Fields.data(), definition.Fields.size());
  definition.Indexes.push_back(IndexOn(definition, "", 1, true));
  definition.Indexes.push_back(IndexOn(definition, secondaryName, secondaryField, false));
  TDataTable* table = nullptr;
  if (dir->CreateTableObject("Bench", definition, {}, table) != 0) std::abort();
  table->FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  dir->ReleaseTableObject(table, {});
  {
    TDataCursor cursor(*dir);
    cursor.SetTableName("Bench");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    TDataFile& file = cursor.DataFileObject();
    std::vector<uint8_t> image(cursor.GetRecordSize());
    std::vector<uint8_t> key(kMaxKeySize);
    for (uint32_t id = 1; id <= count; ++id) {
      TRecord* record = nullptr;
      if (!file.AllocateRecord(&cursor, record)) std::abort();
      record->InitImage(true);
      std::memcpy(image.data(), record->GetImage(), image.size());
      fill(id, cursor, image.data());
      record->SetFieldData(image.data());
      std::memcpy(image.data(), record->GetImage(), image.size());
      file.ReleaseRecord(record);
      for (uint8_t slot : {uint8_t{0}, uint8_t{1}}) {
        cursor.SelectIndexNo(slot);
        std::fill(key.begin(), key.end(), 0);
        cursor.BuildKey(image.data(), key.data());
        cursor.InsertKey(key.data(), id);
      }
      // Every live record has its key in the record-state index too, as an
      // append gives it: a DELETE or an auto-increment check looks it up.
      cursor.SelectIndexNo(kRecordStateIndexSlot);
      std::fill(key.begin(), key.end(), 0);
      cursor.BuildDeletedKey(image.data(), key.data());
      cursor.InsertKey(key.data(), id);
      cursor.IncRecordCount();
    }
    cursor.SelectIndexNo(0);
    cursor.SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
    cursor.CloseCursor();
  }
  session->CloseDataDir(dir);
}

// The cache both engines get while measuring: the session's data and index
// buffers together equal SQLite's cache_size, and the benchmarks print both.
constexpr uint32_t kCacheBytes = 8u << 20;

// Opens a measuring SQLite connection set up as a user tuning it would:
// the same cache as Ostrel and, for the figures against Ostrel opened
// exclusively, locking_mode=EXCLUSIVE (no lock calls per statement).
inline sqlite3* OpenSqlite(const std::string& path, bool exclusiveLocking) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  const std::string pragmas = "PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
                              std::to_string(kCacheBytes / 1024) + "; PRAGMA locking_mode=" +
                              (exclusiveLocking ? "EXCLUSIVE" : "NORMAL") + ";";
  Exec(db, pragmas.c_str());
  return db;
}

// A second process that holds the table "Bench" in `folder` open (a shared
// cursor) and the SQLite database at `sqlitePath` open (a connection that
// has read once) until this object goes, so that the shared figures pay
// for a real peer on both sides.
class TSecondProcess {
 public:
  TSecondProcess(const std::string& folder, const std::string& sqlitePath) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      {
        auto session = NewSession(1u << 20, 1u << 20);
        TDataDirectory* dir = session->OpenDataDir("Peer", folder);
        TDataCursor cursor(*dir);
        cursor.SetTableName("Bench");
        cursor.SetExclusive(false);
        cursor.OpenCursor();
        sqlite3* db = OpenSqlite(sqlitePath, false);
        Exec(db, "SELECT COUNT(*) FROM Bench");
        char byte = 0;
        while (::read(fds[0], &byte, 1) > 0) {
        }
        sqlite3_close(db);
        cursor.CloseCursor();
        session->CloseDataDir(dir);
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
    ::usleep(200000);  // lets the peer open both before the measuring starts
  }
  ~TSecondProcess() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TSecondProcess(const TSecondProcess&) = delete;
  TSecondProcess& operator=(const TSecondProcess&) = delete;

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// A string value in a value buffer of the engine's size, zero padded.
// A text of 3 to 20 letters that scatters with the id: the unindexed text
// column of the benchmark tables.
inline std::string ScatteredText(uint32_t id) {
  std::string s;
  uint64_t x = uint64_t{id} * 2654435761u;
  const size_t length = 3 + id % 18;
  for (size_t i = 0; i < length; ++i) {
    s.push_back(static_cast<char>('a' + x % 26));
    x = x / 26 + i * 7 + id;
  }
  return s;
}

inline void SetTextField(TDataCursor& cursor, uint16_t field, uint8_t* image, const std::string& text) {
  uint8_t value[kValueBufferSize] = {};
  std::memcpy(value, text.data(), std::min(text.size(), sizeof value - 1));
  cursor.SetTableFieldValue(field, image, false, value);
}

}  // namespace ostrel::bench
