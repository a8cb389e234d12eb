// Small stand-in files for shared-table tests: three real engine files (disk
// or memory, so every byte-range lock is the real one) whose "header" is a
// 4-byte change counter at offset 0, plus, in the data file, the physical
// record count at offset 4 and the blob field count at offset 8. A
// definition with a blob block size gets one blob field and a blob file.
// Caches are counters of what the table asked for.
#pragma once

#include <cstdint>
#include <functional>

#include "db/engine/tables/TableDefinition.h"
#include "db/engine/tables/TableFiles.h"

namespace ostrel::test {

// A handler that reads its header when it opens, as the storage files do.
class THeaderFile final : public TFileHandler {
 public:
  std::function<void()> OnOpen;
  void Open() override {
    TFileHandler::Open();
    if (OnOpen) OnOpen();
  }
};

struct TFakeFileCalls {
  int clearRecords = 0;
  int clearPages = 0;
  int clearTempPages = 0;
  int clearBlocks = 0;
  int recordWrites = 0;  // WriteRecords calls that wrote
  int indexWrites = 0;
  int blobWrites = 0;
  int tempPageFlushes = 0;
  int headerMarks = 0;
};

class TFakeTableFiles final : public ITableFiles {
 public:
  TFakeTableFiles() {
    data_.OnOpen = [this] { ReadDataHeader(); };
    index_.OnOpen = [this] { ReadIndexHeader(); };
    blob_.OnOpen = [this] { ReadBlobHeader(); };
  }
  TFileHandler& Data() override { return data_; }
  TFileHandler& Index() override { return index_; }
  TFileHandler& Blob() override { return blob_; }

  void CreateEmptyIndex() override;
  void SetBlobBlockSize(uint32_t) override {}
  void CreateFiles(const TTableDefinition& definition) override;

  uint16_t FieldCount() const override { return 1; }
  uint16_t BlobFieldCount() const override { return blobFields_; }
  uint32_t BlobBlockSize() const override { return 512; }
  uint32_t PhysicalRecordCount() const override { return records_; }
  bool IsEncrypted() const override { return false; }
  bool NoPrimaryIndex() const override { return false; }
  void SetRecordCount(uint32_t) override {}
  bool GetFieldDescByNumber(uint16_t, void*) override { return false; }

  bool DataHeaderChanged() override;
  bool IndexHeaderChanged() override { return Changed(index_, indexCounter_); }
  bool BlobHeaderChanged() override { return Changed(blob_, blobCounter_); }
  void ReadDataHeader() override;
  void ReadIndexHeader() override { indexCounter_ = ReadU32(index_, 0); }
  void ReadBlobHeader() override { blobCounter_ = ReadU32(blob_, 0); }

  void ClearRecordCache() override { ++calls.clearRecords; }
  void ClearPageCaches(bool temporary) override { ++(temporary ? calls.clearTempPages : calls.clearPages); }
  void ClearBlockCache() override { ++calls.clearBlocks; }
  void TrimRecordCache() override {}
  void TrimPageCaches() override {}
  void TrimBlockCache() override {}

  // Writes a header when it was marked changed (Touch) or forced.
  bool WriteRecords(bool forceHeader) override;
  bool WriteIndex(bool forceHeader) override;
  bool WriteBlobs(bool forceHeader) override;
  void FlushTemporaryPages() override { ++calls.tempPageFlushes; }
  void MarkDataHeaderChanged() override { ++calls.headerMarks, dataDirty_ = true; }
  void MarkIndexHeaderChanged() override { ++calls.headerMarks, indexDirty_ = true; }
  void MarkBlobHeaderChanged() override { ++calls.headerMarks, blobDirty_ = true; }

  void EmptyFiles(bool) override { records_ = 0, dataDirty_ = true; }
  void VerifyData(bool) override {}
  void VerifyIndex() override {}
  void VerifyBlob() override {}

  // A change of this process: records appended, data and index dirty.
  void Touch(uint32_t newRecords = 1) {
    records_ += newRecords;
    dataDirty_ = indexDirty_ = true;
  }

  TFakeFileCalls calls;

 private:
  static uint32_t ReadU32(TFileHandler& file, int64_t offset);
  static void WriteU32(TFileHandler& file, int64_t offset, uint32_t value);
  bool Changed(TFileHandler& file, uint32_t& counter);

  THeaderFile data_;
  THeaderFile index_;
  THeaderFile blob_;
  uint32_t dataCounter_ = 0;
  uint32_t indexCounter_ = 0;
  uint32_t blobCounter_ = 0;
  uint32_t records_ = 0;
  uint16_t blobFields_ = 0;
  bool dataDirty_ = false;
  bool indexDirty_ = false;
  bool blobDirty_ = false;
};

}  // namespace ostrel::test
