// The dataset component against SQLite on the same 1,000,000 records of about
// 100 bytes (an integer primary key, a 24-character name, a 50-character
// payload): a scan from First to Eof reading the three fields of each record
// in their native form, once record by record and once with a block read of
// 100 records, against stepping "SELECT ID, Name, Payload FROM Bench" and
// copying the three columns; and a 64 KB memo read whole through a blob
// stream (made and destroyed per read) against sqlite3_blob_open/read/close;
// and the same memo fetched whole as the field's value (GetBlobFieldData,
// which keeps no blob open) against the same SQLite calls.
// Ostrel runs opened exclusively, shared with the default change detection
// and shared with strict change detection; the exclusive figures are set
// against SQLite with locking_mode=EXCLUSIVE, the shared ones against its
// normal locking. Neither engine syncs to disk.
// Prints ns per record (per memo read), the ratio Ostrel / SQLite, and the
// peak resident memory while measuring: min and median of rounds that
// alternate the engines (OSTREL_BENCH_ROUNDS=n, default 5); and the memory
// each side adds with that side alone in a process of its own.
//
// Searches: Locate on the indexed Name (the dataset's current index) against
// SQLite's indexed "SELECT ID, Name, Payload FROM Bench WHERE Name = ?" (a
// Locate leaves the dataset on the found record, so SQLite fetches the row
// too, not only the ID its index holds); Locate on the
// unindexed Payload matching the last record against "SELECT ... LIMIT 1";
// and a filtered open ("Name < 'Name00100000'", about a tenth of the
// records) with RecordCount against "SELECT COUNT(*) ... WHERE".
//
//   bench_components_vs_sqlite [records]   (default 1000000)
//   OSTREL_BENCH_BLOB_BLOCK=n   the memo table's blob block size (default
//                               512, the format's default; SQLite's pages
//                               are 4096)
//   OSTREL_BENCH_BLOB_CACHE=n   Ostrel's blob cache in blocks (default 1024);
//                               below the memo's 133 blocks every memo read
//                               comes from the file (the system's cache), to
//                               show what a read costs that the blob cache
//                               does not serve; SQLite keeps its cache
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/AlternatingRounds.h"
#include "bench/engine_vs_sqlite/BenchCommon.h"
#include "db/components/OstrelBlobStream.h"
#include "db/components/OstrelDataSet.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/storage/DataFile.h"
#include "db/storage/Record.h"
#include "platform/data/Fields.h"

namespace {

using namespace ostrel;
using namespace ostrel::bench;

constexpr uint8_t kNameSize = 24;
constexpr uint8_t kPayloadSize = 50;
constexpr uint32_t kMemoBytes = 64 * 1024;
constexpr int kMemoReads = 2000;
constexpr int kBlockRecords = 100;
constexpr int kLocates = 10000;
constexpr const char* kFilterText = "Name < 'Name00100000'";
constexpr uint32_t kDataBufferBytes = 4u << 20;
constexpr uint32_t kIndexBufferBytes = 4u << 20;
// The blob cache holds a few memos, as SQLite's page cache does.
constexpr uint32_t kBlobBufferBytes = 1u << 20;
constexpr uint32_t kBlobBufferBlocks = 1024;
// SQLite's page cache holds records, index pages and memos alike: it gets
// what Ostrel's three buffers hold together.
constexpr uint32_t kSqliteCacheBytes = kDataBufferBytes + kIndexBufferBytes + kBlobBufferBytes;

std::string NameOf(uint32_t id) {
  char text[32];
  // 64-bit product: distinct names for every id below 1000003 (the Name index is unique).
  std::snprintf(text, sizeof text, "Name%08u", static_cast<uint32_t>(uint64_t{id} * 7919u % 1000003u));
  return text;
}

std::string PayloadOf(uint32_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "payload of record %u, some more text to fill", id);
  return text;
}

std::string MemoText() {
  std::string memo(kMemoBytes, '\0');
  for (size_t i = 0; i < memo.size(); ++i) memo[i] = static_cast<char>('a' + i * 31 % 26);
  return memo;
}

// ---- loading ------------------------------------------------------------------

TTableDefinition BenchDefinition() {
  TTableDefinition definition;
  definition.Fields = {Field("ID", fldInteger), Field("Name", fldString, kNameSize),
                       Field("Payload", fldString, kPayloadSize)};
  for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].SetFieldNumber(uint16_t(i + 1));
  LayoutFieldDescs(definition.Fields.data(), definition.Fields.size());
  definition.Indexes.push_back(IndexOn(definition, "", 1, true));
  definition.Indexes.push_back(IndexOn(definition, "ByName", 2, true));
  return definition;
}

TTableDefinition MemoDefinition() {
  TTableDefinition definition;
  TFieldDesc memo = Field("Memo", fldBlob);
  memo.SetSubType(fsubMemo);
  definition.Fields = {Field("ID", fldInteger), memo};
  for (size_t i = 0; i < definition.Fields.size(); ++i) definition.Fields[i].SetFieldNumber(uint16_t(i + 1));
  LayoutFieldDescs(definition.Fields.data(), definition.Fields.size());
  definition.Indexes.push_back(IndexOn(definition, "", 1, true));
  if (const char* block = std::getenv("OSTREL_BENCH_BLOB_BLOCK"))
    definition.BlobBlockSize = static_cast<uint16_t>(std::strtoul(block, nullptr, 10));
  return definition;
}

void CreateTable(TDataDirectory& dir, const std::string& name, const TTableDefinition& definition) {
  TDataTable* table = nullptr;
  if (dir.CreateTableObject(name, definition, {}, table) != 0) std::abort();
  table->FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  dir.ReleaseTableObject(table, {});
}

void LoadOstrel(const std::string& folder, uint32_t count) {
  auto session = NewSession(64u << 20, 256u << 20);
  TDataDirectory* dir = session->OpenDataDir("Bench", folder);
  CreateTable(*dir, "Bench", BenchDefinition());
  CreateTable(*dir, "Memos", MemoDefinition());
  {
    TDataCursor cursor(*dir);
    cursor.SetTableName("Bench");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    TDataFile& file = cursor.DataFileObject();
    std::vector<uint8_t> image(cursor.GetRecordSize());
    std::vector<uint8_t> key(kMaxKeySize);
    uint8_t value[kValueBufferSize];
    for (uint32_t id = 1; id <= count; ++id) {
      TRecord* record = nullptr;
      if (!file.AllocateRecord(&cursor, record)) std::abort();
      record->InitImage(true);
      std::memcpy(image.data(), record->GetImage(), image.size());
      const int32_t idValue = static_cast<int32_t>(id);
      cursor.SetTableFieldValue(1, image.data(), false, reinterpret_cast<const uint8_t*>(&idValue));
      for (auto [field, text] : {std::pair<uint16_t, std::string>{2, NameOf(id)}, {3, PayloadOf(id)}}) {
        std::memset(value, 0, sizeof value);
        std::memcpy(value, text.data(), text.size());
        cursor.SetTableFieldValue(field, image.data(), false, value);
      }
      record->SetFieldData(image.data());
      std::memcpy(image.data(), record->GetImage(), image.size());
      file.ReleaseRecord(record);
      for (uint8_t index : {0, 1}) {
        cursor.SelectIndexNo(index);
        cursor.BuildKey(image.data(), key.data());
        cursor.InsertKey(key.data(), id);
      }
      cursor.IncRecordCount();
    }
    cursor.SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
    cursor.CloseCursor();
  }
  {
    TDataCursor cursor(*dir);
    cursor.SetTableName("Memos");
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    const int32_t id = 1;
    cursor.SetTableFieldValue(1, record.data(), false, reinterpret_cast<const uint8_t*>(&id));
    const std::string memo = MemoText();
    uint32_t size = 0;
    if (cursor.OpenBlob(2, record.data(), false, size, true, true, 2) != 0) std::abort();
    if (cursor.PutBlob(2, record.data(), true, 0, kMemoBytes, reinterpret_cast<const uint8_t*>(memo.data())) != 0)
      std::abort();
    cursor.AppendRecord(record.data(), true);
    cursor.FreeRecordBlobs(record.data());
    cursor.CloseCursor();
  }
  session->CloseDataDir(dir);
}

void LoadSqlite(const std::string& path, uint32_t count) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db,
       "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;"
       "CREATE TABLE Bench(ID INTEGER PRIMARY KEY, Name TEXT, Payload TEXT);"
       "CREATE TABLE Memos(ID INTEGER PRIMARY KEY, Memo BLOB);"
       "CREATE UNIQUE INDEX ByName ON Bench(Name); BEGIN;");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO Bench VALUES(?, ?, ?)");
  for (uint32_t id = 1; id <= count; ++id) {
    const std::string name = NameOf(id);
    const std::string payload = PayloadOf(id);
    sqlite3_bind_int(insert, 1, static_cast<int>(id));
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, payload.c_str(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* memo = Prepare(db, "INSERT INTO Memos VALUES(1, ?)");
  const std::string text = MemoText();
  sqlite3_bind_blob(memo, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(memo) != SQLITE_DONE) std::abort();
  sqlite3_finalize(memo);
  Exec(db, "COMMIT;");
  sqlite3_close(db);
}

// ---- measuring ----------------------------------------------------------------

struct TFigures {
  double scan = 0, blockScan = 0, memo = 0, memoValue = 0, locateIndexed = 0, locateUnindexed = 0, filteredCount = 0;
};

// The record the i-th indexed search looks for.
uint32_t SearchedId(int i, uint32_t count) {
  return static_cast<uint32_t>((static_cast<uint64_t>(i) * 104729u) % count + 1);
}

class TBenchDataSet : public TOstrelDataSet {
 public:
  TBenchDataSet(TDataDirectory& dir, std::string table, bool exclusive, std::string index = {})
      : dir_(dir), table_(std::move(table)), exclusive_(exclusive), index_(std::move(index)) {}
  ~TBenchDataSet() override { CloseForDestruction(); }

 protected:
  TDataCursor* CreateEngineCursor() override {
    auto cursor = std::make_unique<TDataCursor>(dir_);
    cursor->SetTableName(table_);
    cursor->SetExclusive(exclusive_);
    cursor->OpenCursor();
    if (index_.empty()) {
      cursor->SetIndexNo(kNaturalOrder);
    } else {
      cursor->SetIndexName(index_);
    }
    return cursor.release();
  }

 private:
  TDataDirectory& dir_;
  std::string table_;
  bool exclusive_;
  std::string index_;
};

TFigures MeasureOstrel(const std::string& folder, uint32_t count, bool exclusive, bool strict, long& peakKb) {
  auto session = NewSession(kDataBufferBytes, kIndexBufferBytes);
  const char* blobCache = std::getenv("OSTREL_BENCH_BLOB_CACHE");
  session->SetBufferSettings(kDataBufferBytes, kDataBufferBytes / 64, kIndexBufferBytes, kBlobBufferBytes,
                             blobCache ? static_cast<uint32_t>(std::strtoul(blobCache, nullptr, 10))
                                       : kBlobBufferBlocks);
  session->SetStrictChangeDetection(strict);
  TDataDirectory* dir = session->OpenDataDir("Bench", folder);
  TFigures f;
  ResetPeakRss();
  uint64_t check = 0;
  {
    TBenchDataSet ds(*dir, "Bench", exclusive);
    ds.Open();
    platform::data::TField* id = ds.FieldByName("ID");
    platform::data::TField* name = ds.FieldByName("Name");
    platform::data::TField* payload = ds.FieldByName("Payload");
    char text[kPayloadSize + 1];
    const auto scan = [&](int block) {
      uint32_t rows = 0;
      ds.First();
      if (block > 0) ds.SetBlockReadSize(block);
      while (!ds.Eof()) {
        int32_t v = 0;
        id->GetData(&v);
        check += static_cast<uint32_t>(v);
        name->GetData(text);
        check += static_cast<uint8_t>(text[5]);
        payload->GetData(text);
        check += static_cast<uint8_t>(text[20]);
        ++rows;
        ds.Next();
      }
      if (block > 0) ds.SetBlockReadSize(0);
      if (rows != count) std::abort();
    };
    f.scan = Best([&] { scan(0); });
    f.blockScan = Best([&] { scan(kBlockRecords); });
  }
  {
    TBenchDataSet ds(*dir, "Bench", exclusive, "ByName");
    ds.Open();
    f.locateIndexed = Best([&] {
      for (int i = 0; i < kLocates; ++i) {
        if (!ds.Locate("Name", NameOf(SearchedId(i, count)), {})) std::abort();
      }
    });
  }
  {
    TBenchDataSet ds(*dir, "Bench", exclusive);
    ds.Open();
    const std::string last = PayloadOf(count);
    f.locateUnindexed = Best([&] {
      if (!ds.Locate("Payload", last, {})) std::abort();
    });
    ds.Close();
    ds.SetFilter(kFilterText);
    ds.SetFilteredValue(true);
    f.filteredCount = Best([&] {
      ds.Open();
      check += static_cast<uint32_t>(ds.RecordCount());
      ds.Close();
    });
  }
  {
    TBenchDataSet ds(*dir, "Memos", exclusive);
    ds.Open();
    platform::data::TField* memo = ds.FieldByName("Memo");
    std::vector<char> buffer(kMemoBytes + 16);
    f.memo = Best([&] {
      for (int i = 0; i < kMemoReads; ++i) {
        auto stream = ds.CreateBlobStream(memo, platform::data::bmRead);
        if (stream->Read(buffer.data(), static_cast<int64_t>(buffer.size())) != kMemoBytes) std::abort();
        check += static_cast<uint8_t>(buffer[i]);
      }
    });
    std::vector<uint8_t> value;
    f.memoValue = Best([&] {
      for (int i = 0; i < kMemoReads; ++i) {
        if (ds.GetBlobFieldData(memo->FieldNo(), value) != static_cast<int>(kMemoBytes)) std::abort();
        check += value[static_cast<size_t>(i)];
      }
    });
  }
  benchmark::DoNotOptimize(check);
  peakKb = StatusKb("VmHWM:");
  session->CloseDataDir(dir);
  return f;
}

// With exclusiveLocking SQLite keeps its file lock between statements, as
// Ostrel's exclusive open does: no lock calls per read on either side.
TFigures MeasureSqlite(const std::string& path, uint32_t count, bool exclusiveLocking, long& peakKb) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string pragmas =
      "PRAGMA synchronous=OFF; PRAGMA cache_size=-" + std::to_string(kSqliteCacheBytes / 1024) + ";";
  Exec(db, pragmas.c_str());
  if (exclusiveLocking) Exec(db, "PRAGMA locking_mode=EXCLUSIVE;");
  TFigures f;
  ResetPeakRss();
  uint64_t check = 0;
  sqlite3_stmt* scan = Prepare(db, "SELECT ID, Name, Payload FROM Bench");
  char text[kPayloadSize + 1];
  f.scan = Best([&] {
    uint32_t rows = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      check += static_cast<uint32_t>(sqlite3_column_int(scan, 0));
      for (int column : {1, 2}) {
        const auto* t = sqlite3_column_text(scan, column);
        const int n = sqlite3_column_bytes(scan, column);
        std::memcpy(text, t, static_cast<size_t>(n));
        text[n] = '\0';
        check += static_cast<uint8_t>(text[5]);
      }
      ++rows;
    }
    sqlite3_reset(scan);
    if (rows != count) std::abort();
  });
  f.blockScan = f.scan;
  sqlite3_finalize(scan);
  std::vector<char> buffer(kMemoBytes + 16);
  f.memo = Best([&] {
    for (int i = 0; i < kMemoReads; ++i) {
      sqlite3_blob* blob = nullptr;
      if (sqlite3_blob_open(db, "main", "Memos", "Memo", 1, 0, &blob) != SQLITE_OK) std::abort();
      if (sqlite3_blob_bytes(blob) != static_cast<int>(kMemoBytes)) std::abort();
      if (sqlite3_blob_read(blob, buffer.data(), static_cast<int>(kMemoBytes), 0) != SQLITE_OK) std::abort();
      sqlite3_blob_close(blob);
      check += static_cast<uint8_t>(buffer[i]);
    }
  });
  // SQLite's whole-value read into the caller's buffer is the same calls.
  f.memoValue = f.memo;
  // A Locate leaves the dataset on the record it found, its fields read:
  // SQLite fetches the row too, not only the ID its index holds.
  sqlite3_stmt* byName = Prepare(db, "SELECT ID, Name, Payload FROM Bench WHERE Name = ?");
  f.locateIndexed = Best([&] {
    for (int i = 0; i < kLocates; ++i) {
      const std::string name = NameOf(SearchedId(i, count));
      sqlite3_bind_text(byName, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(byName) != SQLITE_ROW) std::abort();
      check += static_cast<uint32_t>(sqlite3_column_int(byName, 0));
      check += static_cast<uint32_t>(sqlite3_column_bytes(byName, 1) + sqlite3_column_bytes(byName, 2));
      sqlite3_reset(byName);
    }
  });
  sqlite3_finalize(byName);
  sqlite3_stmt* byPayload = Prepare(db, "SELECT ID FROM Bench WHERE Payload = ? LIMIT 1");
  const std::string last = PayloadOf(count);
  f.locateUnindexed = Best([&] {
    sqlite3_bind_text(byPayload, 1, last.c_str(), static_cast<int>(last.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(byPayload) != SQLITE_ROW) std::abort();
    sqlite3_reset(byPayload);
  });
  sqlite3_finalize(byPayload);
  sqlite3_stmt* counted = Prepare(db, "SELECT COUNT(*) FROM Bench WHERE Name < 'Name00100000'");
  f.filteredCount = Best([&] {
    if (sqlite3_step(counted) != SQLITE_ROW) std::abort();
    check += static_cast<uint32_t>(sqlite3_column_int(counted, 0));
    sqlite3_reset(counted);
  });
  sqlite3_finalize(counted);
  benchmark::DoNotOptimize(check);
  peakKb = StatusKb("VmHWM:");
  sqlite3_close(db);
  return f;
}

// One figure of all rounds, in ns per operation.
void Print(const char* what, const std::vector<TFigures>& o, const std::vector<TFigures>& s,
           double TFigures::*figure, double operations) {
  const auto get = [figure](const TFigures& f) { return f.*figure; };
  PrintComparison(what, Scaled(SpreadOf(o, get), 1e9 / operations), Scaled(SpreadOf(s, get), 1e9 / operations),
                  "ns");
}

void Report(const char* title, const std::vector<TFigures>& o, const std::vector<TFigures>& s, uint32_t count,
            const std::vector<long>& peaks) {
  const long peak = *std::min_element(peaks.begin(), peaks.end());
  PrintComparisonHeader((std::string(title) + "; least peak RSS " + std::to_string(peak) + " kB").c_str(), "Ostrel",
                        "SQLite", static_cast<int>(o.size()));
  Print("dataset scan, 3 fields, per record", o, s, &TFigures::scan, count);
  Print("dataset scan, block read 100, per record", o, s, &TFigures::blockScan, count);
  Print("64 KB memo through a blob stream", o, s, &TFigures::memo, kMemoReads);
  Print("64 KB memo as the field's value", o, s, &TFigures::memoValue, kMemoReads);
  Print("Locate on the indexed Name, per search", o, s, &TFigures::locateIndexed, kLocates);
  Print("Locate on Payload (last record), per search", o, s, &TFigures::locateUnindexed, 1);
  Print("filtered open + RecordCount (a tenth)", o, s, &TFigures::filteredCount, 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const uint32_t count =
      std::max<uint32_t>(argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000u, 1000);
  char pattern[] = "/tmp/ostrel-components-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  CreateDefaultSession();
  std::printf("loading %u records ...\n", count);
  SecondsInChild([&] { LoadOstrel(folder, count); });
  SecondsInChild([&] { LoadSqlite(folder + "/bench.sqlite", count); });

  // The sides alternate in rounds: SQLite in both locking modes and Ostrel
  // in its three.
  const int rounds = RoundCount(5);
  const std::string sqlitePath = folder + "/bench.sqlite";
  // Each side's peak memory in a process of its own, before this process
  // works with either engine: in the rounds' shared process an engine's
  // memory (the pool's regions stay for the process's life) would count in
  // the other side's figure. SQLite normal and exclusive, Ostrel exclusive,
  // shared and strict.
  long aloneKb[5] = {};
  {
    long unused = 0;
    aloneKb[0] = PeakAboveStartInChild([&] { MeasureSqlite(sqlitePath, count, false, unused); });
    aloneKb[1] = PeakAboveStartInChild([&] { MeasureSqlite(sqlitePath, count, true, unused); });
    aloneKb[2] = PeakAboveStartInChild([&] { MeasureOstrel(folder, count, true, false, unused); });
    aloneKb[3] = PeakAboveStartInChild([&] { MeasureOstrel(folder, count, false, false, unused); });
    aloneKb[4] = PeakAboveStartInChild([&] { MeasureOstrel(folder, count, false, true, unused); });
  }
  std::vector<TFigures> sqlite, sqliteExclusive, exclusive, shared, strict;
  std::vector<long> sqlitePeaks, sqliteExclusivePeaks, exclusivePeaks, sharedPeaks, strictPeaks;
  const auto side = RecordedSide<TFigures>;
  Alternate(rounds,
            {side(sqlite, sqlitePeaks, [&](long& peak) { return MeasureSqlite(sqlitePath, count, false, peak); }),
             side(exclusive, exclusivePeaks,
                  [&](long& peak) { return MeasureOstrel(folder, count, true, false, peak); }),
             side(sqliteExclusive, sqliteExclusivePeaks,
                  [&](long& peak) { return MeasureSqlite(sqlitePath, count, true, peak); }),
             side(shared, sharedPeaks, [&](long& peak) { return MeasureOstrel(folder, count, false, false, peak); }),
             side(strict, strictPeaks, [&](long& peak) { return MeasureOstrel(folder, count, false, true, peak); })});
  std::printf(
      "SQLite least peak RSS %ld kB, %ld kB with locking_mode=EXCLUSIVE (cache %u kB); Ostrel session buffers: "
      "data %u kB, index %u kB, blob %u kB\n",
      *std::min_element(sqlitePeaks.begin(), sqlitePeaks.end()),
      *std::min_element(sqliteExclusivePeaks.begin(), sqliteExclusivePeaks.end()), kSqliteCacheBytes / 1024,
      kDataBufferBytes / 1024, kIndexBufferBytes / 1024, kBlobBufferBytes / 1024);
  std::printf(
      "peak RSS above the process's start, each side alone in a process: SQLite %ld kB, %ld kB with "
      "locking_mode=EXCLUSIVE; Ostrel exclusive %ld kB (ratio %.2f), shared %ld kB (%.2f), strict %ld kB (%.2f)\n",
      aloneKb[0], aloneKb[1], aloneKb[2], Ratio(static_cast<double>(aloneKb[2]), static_cast<double>(aloneKb[1])),
      aloneKb[3], Ratio(static_cast<double>(aloneKb[3]), static_cast<double>(aloneKb[0])), aloneKb[4],
      Ratio(static_cast<double>(aloneKb[4]), static_cast<double>(aloneKb[0])));
  Report("Ostrel opened exclusively vs SQLite locking_mode=EXCLUSIVE (target <= 1.0)", exclusive, sqliteExclusive,
         count, exclusivePeaks);
  Report("Ostrel opened shared, default change detection vs SQLite (normal locking)", shared, sqlite, count,
         sharedPeaks);
  Report("Ostrel opened shared, strict change detection vs SQLite, normal locking (target <= 2.0)", strict, sqlite,
         count, strictPeaks);
  FreeDefaultSession();
  StopEngine();
  std::filesystem::remove_all(folder);
  return 0;
}
