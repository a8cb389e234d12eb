// Fakes of the engine's table, session and cursor, a file that counts its
// transfers, and the small tables the data-file tests build.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/DataFile.h"
#include "db/storage/FileList.h"
#include "db/storage/MemoryFile.h"
#include "tests/db/storage/support/StorageFakes.h"

namespace ostrel::testing {

class TFakeTable : public TFakeTableBase {
 public:
  std::deque<std::vector<uint8_t>> ReplyItems;

  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override {
    return PopReplyItem(ReplyItems, buffer, capacity);
  }
};

// A cursor that answers the change check and the consecutive-entry count as told.
class TFakeCursor : public TFakeCursorBase {
 public:
  explicit TFakeCursor(TFakeTable& table) : TFakeCursorBase(table) {}
  bool ReportChange = false;
  uint32_t Consecutive = 0;
  int ChangeChecks = 0;
  // The rest of a batch the caller asked for (none: the read is no batch).
  std::vector<uint32_t> Wanted;

  bool LockTableForRead() override {
    ++ChangeChecks;
    return ReportChange;
  }
  uint32_t CountConsecutiveRecords(uint32_t maximum, bool) override { return std::min(maximum, Consecutive); }
  bool CollectWantedRecords(uint32_t maximum, std::vector<uint32_t>& out) override {
    out.assign(Wanted.begin(), Wanted.begin() + std::min<size_t>(maximum, Wanted.size()));
    return !Wanted.empty();
  }
};

// Reads and writes of every memory file made while a TCountingFiles lives.
struct TTransferCounts {
  uint32_t Reads = 0;
  uint32_t Writes = 0;
  uint64_t BytesRead = 0;
};

class TCountingMemoryFile : public TMemoryFile {
 public:
  TCountingMemoryFile(std::shared_ptr<TTransferCounts> counts, const std::string& name)
      : TMemoryFile(name), counts_(std::move(counts)) {}
  int32_t Read(int32_t id, void* buffer, uint32_t count) override {
    ++counts_->Reads;
    const int32_t n = TMemoryFile::Read(id, buffer, count);
    if (n > 0) counts_->BytesRead += static_cast<uint64_t>(n);
    return n;
  }
  int32_t Write(int32_t id, const void* buffer, uint32_t count) override {
    if (count > 0) ++counts_->Writes;
    return TMemoryFile::Write(id, buffer, count);
  }

 private:
  std::shared_ptr<TTransferCounts> counts_;
};

class TCountingFiles {
 public:
  TCountingFiles() : counts(std::make_shared<TTransferCounts>()) {
    auto c = counts;
    TFileList::Global().SetFileFactory(
        [c](const std::string& name, const std::string&, bool) -> std::unique_ptr<TAbstractFile> {
          return std::make_unique<TCountingMemoryFile>(c, name);
        });
  }
  ~TCountingFiles() { TFileList::Global().SetFileFactory({}); }
  void Reset() { *counts = {}; }
  std::shared_ptr<TTransferCounts> counts;
};

inline TFieldDesc MakeField(const std::string& name, TFieldTypeCode type, uint8_t size = 0,
                            uint8_t subType = 0) {
  TFieldDesc d;
  d.SetName(name);
  d.SetType(type);
  d.SetSize(size);
  d.SetSubType(subType);
  return d;
}

// The fields of the golden table: a string, an integer, a date and a memo.
inline std::vector<TFieldDesc> GoldenFields() {
  std::vector<TFieldDesc> fields{MakeField("Name", fldString, 20), MakeField("Qty", fldInteger),
                                 MakeField("Due", fldDate), MakeField("Notes", fldBlob, 0, fsubMemo)};
  LayoutFieldDescs(fields.data(), fields.size());
  return fields;
}

// One string field of `size` characters.
inline std::vector<TFieldDesc> TextFields(uint8_t size) {
  std::vector<TFieldDesc> fields{MakeField("Text", fldString, size)};
  LayoutFieldDescs(fields.data(), fields.size());
  return fields;
}

// Puts a string value and its null byte at the field's place.
inline void PutString(TRecord& r, const TFieldDesc& d, const std::string& text) {
  uint8_t* p = r.GetImage() + d.Offset();
  p[0] = 1;
  std::memset(p + 1, 0, d.DataSize());
  std::memcpy(p + 1, text.data(), std::min<size_t>(text.size(), d.DataSize() - 1u));
  r.MarkDirty();
}
inline std::string GetString(const TRecord& r, const TFieldDesc& d) {
  const char* p = reinterpret_cast<const char*>(r.GetImage() + d.Offset() + 1);
  return std::string(p, strnlen(p, d.DataSize()));
}
inline void PutInt(TRecord& r, const TFieldDesc& d, int32_t value) {
  uint8_t* p = r.GetImage() + d.Offset();
  p[0] = 1;
  StoreValue(p + 1, value);
  r.MarkDirty();
}

// The whole contents of a memory file.
inline std::string MemoryFileBytes(const std::string& name) {
  TFileHandler h;
  h.InMemory = true;
  h.FileName = name;
  h.Open();
  std::string bytes(static_cast<size_t>(h.GetSize()), '\0');
  h.Seek(0, 0);
  if (!bytes.empty()) h.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  h.Close();
  return bytes;
}

// Replaces a memory file's contents.
inline void SetMemoryFileBytes(const std::string& name, const std::string& bytes) {
  TFileHandler h;
  h.InMemory = true;
  h.FileName = name;
  h.CreateFile();
  if (!bytes.empty()) h.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  h.Close();
}

inline void DeleteMemoryFile(const std::string& name) {
  TFileList::Global().DeleteFile(name, true);
}

}  // namespace ostrel::testing
