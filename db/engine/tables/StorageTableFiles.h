// TStorageTableFiles: a shared table's three files as the storage layer keeps
// them (TDataFile, TIndexFile, TBlobFile), behind ITableFiles.
//
// The blob file's operations live in their own source file
// (StorageTableBlob.cpp), apart from the data and index files'.
#pragma once

#include <memory>

#include "db/engine/tables/TableFiles.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

class TDataFile;
class TIndexFile;
class TBlobFile;
class TDataTable;
class TCacheBudget;

class TStorageTableFiles final : public ITableFiles {
 public:
  explicit TStorageTableFiles(IStorageTable& table);
  ~TStorageTableFiles() override;

  // The file objects themselves, for the cursors.
  TDataFile& DataFile() { return *data_; }
  TIndexFile& IndexFile() { return *index_; }
  TBlobFile& BlobFile() { return *blob_; }

  TFileHandler& Data() override;
  TFileHandler& Index() override;
  TFileHandler& Blob() override;

  void CreateEmptyIndex() override;
  bool IndexAsCreated() const override;
  bool IndexFileEmpty() override;
  void SetBlobBlockSize(uint32_t blockSize) override;
  void CreateFiles(const TTableDefinition& definition) override;

  uint16_t FieldCount() const override;
  uint16_t BlobFieldCount() const override;
  uint32_t BlobBlockSize() const override;
  uint32_t PhysicalRecordCount() const override;
  bool IsEncrypted() const override;
  bool NoPrimaryIndex() const override;
  void SetRecordCount(uint32_t count) override;
  bool GetFieldDescByNumber(uint16_t fieldNumber, void* descriptor) override;

  bool DataHeaderChanged() override;
  bool IndexHeaderChanged() override;
  bool BlobHeaderChanged() override;
  void ReadDataHeader() override;
  void ReadIndexHeader() override;
  void ReadBlobHeader() override;

  void ClearRecordCache() override;
  void ClearPageCaches(bool temporary) override;
  void ClearBlockCache() override;
  void TrimRecordCache() override;
  void TrimPageCaches() override;
  void TrimBlockCache() override;

  bool WriteRecords(bool forceHeader) override;
  bool WriteIndex(bool forceHeader) override;
  bool WriteIndexPages() override;
  bool WriteBlobs(bool forceHeader) override;
  bool LinkFreedBlobs() override;
  void FlushTemporaryPages() override;
  void MarkDataHeaderChanged() override;
  void MarkIndexHeaderChanged() override;
  void MarkBlobHeaderChanged() override;

  void EmptyFiles(bool withBlob) override;
  void EmptyFilesKeepingLength(bool withBlob) override;
  void SettleLengths() override;
  void VerifyData(bool rereadDescs) override;
  void VerifyIndex() override;
  void VerifyBlob() override;

  bool CanStayOpenIdle() const override;
  size_t CachedBytes() const override;
  bool UnfinishedWriteOnDisk() override;
  bool PeekDataHeader() override;
  bool PeekedDataHeaderChanged() override;
  void AdoptPeekedDataHeader() override;
  void SetUnfinishedWrite(bool on) override;
  void TrimToHeaders(bool withBlob) override;

 private:
  struct TBlobFileDeleter {
    void operator()(TBlobFile* file) const;
  };
  static std::unique_ptr<TBlobFile, TBlobFileDeleter> NewBlobFile(IStorageTable& table);
  // Creates the blob file and writes its header.
  void CreateBlobFile(uint32_t blockSize);
  void EmptyBlobFile();

  // The record and index page caches share one budget, the sum of the
  // session's data and index buffer bytes. Declared first: the files leave it
  // as they are destroyed.
  std::unique_ptr<TCacheBudget> cacheBudget_;
  std::unique_ptr<TDataFile> data_;
  std::unique_ptr<TIndexFile> index_;
  std::unique_ptr<TBlobFile, TBlobFileDeleter> blob_;
};

// The production factory of a table's files.
std::unique_ptr<ITableFiles> CreateStorageTableFiles(TDataTable& table);

}  // namespace ostrel
