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

#include "db/base/EngineErrors.h"
#include "db/storage/DataFile.h"
#include "db/storage/FileList.h"
#include "db/storage/MemoryFile.h"
#include "db/storage/StorageHost.h"

namespace ostrel::testing {

class TFakeSession : public IStorageSession {
 public:
  TStorageSessionSettings Settings;
  const TStorageSessionSettings& StorageSettings() const override { return Settings; }
  std::string GetTempDirectory() const override { return "/tmp/"; }
};

class TFakeTable : public IStorageTable {
 public:
  TFakeSession FakeSession;
  std::string Name = "Items";
  bool Transaction = false;
  bool Changed = false;
  bool Remote = false;
  bool NoPrimary = false;
  std::deque<std::vector<uint8_t>> ReplyItems;

  IStorageSession& Session() override { return FakeSession; }
  std::string TableName() const override { return Name; }
  std::string GetDatabaseName() const override { return "TestDb"; }
  bool InTransaction() const override { return Transaction; }
  bool TableChanged() const override { return Changed; }
  void SetTableChanged() override { Changed = true; }
  bool IsRemote() const override { return Remote; }
  bool IsEncrypted() const override { return false; }
  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override {
    if (ReplyItems.empty() || ReplyItems.front().size() > capacity) ReportEngineError(OSTREL_UNCOMPRESS);
    const std::vector<uint8_t> item = std::move(ReplyItems.front());
    ReplyItems.pop_front();
    std::memcpy(buffer, item.data(), item.size());
    return static_cast<uint32_t>(item.size());
  }
  bool GetFieldDesc(uint16_t, void*) override { return false; }
  uint16_t GetFieldCount() const override { return 0; }
  bool NoPrimaryIndex() const override { return NoPrimary; }
  void SetRecordCount(uint32_t) override {}
};

// A cursor that answers the change check and the consecutive-entry count as told.
class TFakeCursor : public IStorageCursor {
 public:
  explicit TFakeCursor(TFakeTable& table) : table_(table) {}
  bool ReportChange = false;
  uint32_t Consecutive = 0;
  int ChangeChecks = 0;

  IStorageSession& Session() override { return table_.FakeSession; }
  IStorageTable& Table() override { return table_; }
  uint8_t CurrentIndexSlot() const override { return 0; }
  uint32_t GetPathKeyNo() const override { return 0; }
  void SetPathKeyNo(uint32_t) override {}
  uint32_t GetPathPageNo() const override { return 0; }
  void PopPathLevel() override {}
  uint32_t GetPathDepth() const override { return 1; }
  void SetPathDepth(uint32_t) override {}
  int CompareKeys(const void*, const void*, uint32_t) override { return 0; }
  bool LockTableForRead() override {
    ++ChangeChecks;
    return ReportChange;
  }
  uint32_t CountConsecutiveRecords(uint32_t maximum, bool) override { return std::min(maximum, Consecutive); }
  bool IsRemote() const override { return false; }
  int64_t GetServerVersion() const override { return 30300; }
  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override {
    return table_.ReadReplyItem(buffer, capacity);
  }
  uint32_t ReadSavedReplyItem(void* buffer, uint32_t capacity) override {
    return table_.ReadReplyItem(buffer, capacity);
  }
  void AddRequestItem(const void*, uint32_t) override {}
  bool GetBlobBlock(uint32_t, bool, TBlobBlock*&, uint32_t) override { return false; }
  TBlobBlock* NewBlobBlock() override { return nullptr; }
  void ReleaseBlobBlock(TBlobBlock*) override {}
  uint32_t GetBlobBlockSize() const override { return 512; }
  uint32_t GetBlobBlockDataSize() const override { return 494; }
  uint32_t GetBlobBlockCount() const override { return 0; }
  uint32_t BlobBlocksNeeded(uint32_t) const override { return 0; }
  bool FreeBlobBlocks(uint32_t&, uint32_t, bool) override { return true; }
  bool FreeBlobChainTail(uint32_t, uint32_t, bool, uint32_t) override { return true; }

 private:
  TFakeTable& table_;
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
  r.Dirty = true;
}
inline std::string GetString(const TRecord& r, const TFieldDesc& d) {
  const char* p = reinterpret_cast<const char*>(r.GetImage() + d.Offset() + 1);
  return std::string(p, strnlen(p, d.DataSize()));
}
inline void PutInt(TRecord& r, const TFieldDesc& d, int32_t value) {
  uint8_t* p = r.GetImage() + d.Offset();
  p[0] = 1;
  StoreValue(p + 1, value);
  r.Dirty = true;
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
