// What the engine's fuzz targets share: one engine session for the whole run
// whose tables use the storage files, a directory of in-memory tables, and a
// small table with an index of each kind, a memo and a full-text index.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FileHandler.h"
#include "db/storage/FileList.h"
#include "platform/os/RetryPolicy.h"

namespace ostrel::fuzz {

// Sample: ID integer (primary), Name string(12) unique, Kind string(8)
// non-unique and case-insensitive, Score integer descending, Price float,
// Born date, Memo a memo; Note string(30) and Memo are text-indexed.
enum SampleField : uint16_t { fID = 1, fName, fKind, fScore, fPrice, fBorn, fNote, fMemo };

inline TFieldDesc SampleField(const char* name, TFieldTypeCode type, uint8_t size = 0) {
  TFieldDesc d;
  d.SetName(name);
  d.SetType(type);
  d.SetSize(size);
  return d;
}

inline TIndexDesc SampleIndex(const char* name, uint16_t field, bool unique, uint16_t keySize) {
  TIndexDesc index;
  index.SetName(name);
  index.SetFieldNumber(0, field);
  index.SetFieldCount(1);
  index.SetUnique(unique);
  index.SetKeySize(keySize);
  return index;
}

inline TTableDefinition SampleDefinition() {
  std::vector<TFieldDesc> fields = {SampleField("ID", fldInteger),     SampleField("Name", fldString, 12),
                                    SampleField("Kind", fldString, 8), SampleField("Score", fldInteger),
                                    SampleField("Price", fldFloat),    SampleField("Born", fldDate),
                                    SampleField("Note", fldString, 30), SampleField("Memo", fldBlob)};
  fields[fMemo - 1].SetSubType(fsubMemo);
  for (size_t i = 0; i < fields.size(); ++i) fields[i].SetFieldNumber(static_cast<uint16_t>(i + 1));
  LayoutFieldDescs(fields.data(), fields.size());
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Indexes.push_back(SampleIndex("", fID, true, 5));
  definition.Indexes.push_back(SampleIndex("ByName", fName, true, 14));
  TIndexDesc kind = SampleIndex("ByKind", fKind, false, 10 + 4);
  kind.SetCaseInsensitive(true);
  definition.Indexes.push_back(kind);
  TIndexDesc score = SampleIndex("ByScore", fScore, false, 5 + 4);
  score.SetDescending(true);
  definition.Indexes.push_back(score);
  definition.Indexes.push_back(SampleIndex("ByPrice", fPrice, false, 9 + 4));
  definition.Indexes.push_back(SampleIndex("ByBorn", fBorn, false, 5 + 4));
  TIndexDesc text;
  text.SetName(kSysTextName);
  text.SetFieldNumber(0, fNote);
  text.SetFieldNumber(1, fMemo);
  text.SetFieldCount(2);
  text.SetKeySize(kFullTextKeySize);
  text.SetCompression(TKeyCompression::Full);
  definition.TextIndex = text;
  return definition;
}

// The run's session (engine started, quick lock waits) and its directory of
// in-memory tables.
inline TDataDirectory& MemoryDirectory() {
  static TDataDirectory* directory = [] {
    CreateDefaultSession();
    platform::os::SetLockRetryPolicy(platform::os::TRetryPolicy{2, 0, [](uint32_t) {}});
    static TDataSession session;
    session.SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
    return session.OpenDataDir("Memory", "");
  }();
  return *directory;
}

// A memory file holding exactly `bytes`.
inline void PutMemoryFile(const std::string& name, std::string_view bytes) {
  TFileHandler h;
  h.InMemory = true;
  h.FileName = name;
  h.CreateFile();
  if (!bytes.empty()) h.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  h.Close();
}

inline void SetValue(TDataCursor& c, std::vector<uint8_t>& record, uint16_t field, const void* value,
                     size_t size) {
  uint8_t bytes[kValueBufferSize] = {};
  std::memcpy(bytes, value, size);
  c.SetTableFieldValue(field, record.data(), false, bytes);
}

// Appends record i (1..) of the sample data; even records get a memo.
inline void AppendSampleRecord(TDataCursor& c, int32_t i) {
  std::vector<uint8_t> record(c.GetRecordSize());
  c.InitRecord(record.data());
  const std::string name = "name" + std::to_string(i);
  const std::string kind = i % 3 ? "Odd" : "third";
  const std::string note = "note of record " + std::to_string(i % 4);
  const int32_t score = (i * 37) % 100;
  const double price = i * 1.25;
  const int32_t born = 730000 + i * 11;
  SetValue(c, record, fID, &i, sizeof i);
  SetValue(c, record, fName, name.data(), name.size());
  SetValue(c, record, fKind, kind.data(), kind.size());
  SetValue(c, record, fScore, &score, sizeof score);
  SetValue(c, record, fPrice, &price, sizeof price);
  SetValue(c, record, fBorn, &born, sizeof born);
  SetValue(c, record, fNote, note.data(), note.size());
  if (i % 2 == 0) {
    const std::string memo(static_cast<size_t>(i) * 150, static_cast<char>('a' + i % 26));
    uint32_t size = 0;
    c.OpenBlob(fMemo, record.data(), false, size, true, true, 2);
    c.PutBlob(fMemo, record.data(), true, 0, static_cast<uint32_t>(memo.size()),
              reinterpret_cast<const uint8_t*>(memo.data()));
  }
  c.AppendRecord(record.data(), true);
  c.FreeRecordBlobs(record.data());
}

}  // namespace ostrel::fuzz
