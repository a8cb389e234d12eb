#include "db/engine/tables/StorageTableFiles.h"

#include <cstring>

#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/storage/BlobFile.h"
#include "db/storage/CacheBudget.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"

namespace ostrel {

TStorageTableFiles::TStorageTableFiles(IStorageTable& table)
    : cacheBudget_(std::make_unique<TCacheBudget>(size_t{table.Session().StorageSettings().RecordBufferBytes} +
                                                  table.Session().StorageSettings().IndexBufferBytes)),
      data_(std::make_unique<TDataFile>(table)),
      index_(std::make_unique<TIndexFile>(table)),
      blob_(NewBlobFile(table)) {
  data_->SetCacheBudget(cacheBudget_.get());
  index_->SetCacheBudget(cacheBudget_.get());
}

TStorageTableFiles::~TStorageTableFiles() = default;

TFileHandler& TStorageTableFiles::Data() {
  return *data_;
}

TFileHandler& TStorageTableFiles::Index() {
  return *index_;
}

void TStorageTableFiles::CreateEmptyIndex() {
  index_->CreateFile();
  index_->WriteHeader(true);
  index_->Close();
}

bool TStorageTableFiles::IndexAsCreated() const {
  return index_->HeaderAsCreated();
}

bool TStorageTableFiles::IndexFileEmpty() {
  // The handler's own open, which reads no header.
  index_->TFileHandler::Open();
  const bool empty = index_->GetSize() == 0;
  index_->TFileHandler::Close();
  return empty;
}

void TStorageTableFiles::CreateFiles(const TTableDefinition& definition) {
  data_->InitNewFile(definition.LanguageId, definition.SortId, definition.UserMajorVersion,
                     definition.UserMinorVersion, definition.Encrypted, definition.Password,
                     definition.Description, definition.BlobBlockSize, definition.Fields);
  index_->CreateFile();
  // Without any index descriptor the table has no primary index, as with a
  // primary descriptor of no fields; left undeclared, the header would say
  // it has one and define none, which every open refuses (and which is how
  // an index file made anew looks until it is built).
  if (definition.Indexes.empty()) {
    index_->SetNoPrimaryIndex(true);
  } else {
    index_->DefinePrimaryIndex(definition.Indexes.front());
  }
  for (size_t i = 1; i < definition.Indexes.size(); ++i) index_->AddIndexDesc(definition.Indexes[i]);
  if (definition.TextIndex.Defined()) index_->SetIndexDesc(32, definition.TextIndex);
  // A new table is whole on disk from the start, not only at its first flush.
  data_->WriteHeader(true);
  data_->WriteFieldDescs();
  index_->WriteHeader(true);
  if (data_->GetBlobFieldCount() > 0) CreateBlobFile(data_->GetBlobBlockSize());
}

uint16_t TStorageTableFiles::FieldCount() const {
  return data_->GetFieldCount();
}

uint16_t TStorageTableFiles::BlobFieldCount() const {
  return data_->GetBlobFieldCount();
}

uint32_t TStorageTableFiles::BlobBlockSize() const {
  return data_->GetBlobBlockSize();
}

uint32_t TStorageTableFiles::PhysicalRecordCount() const {
  return data_->GetPhysicalRecordCount();
}

bool TStorageTableFiles::IsEncrypted() const {
  return data_->IsEncrypted();
}

bool TStorageTableFiles::NoPrimaryIndex() const {
  return index_->GetNoPrimaryIndex();
}

void TStorageTableFiles::SetRecordCount(uint32_t count) {
  index_->SetRecordCount(count);
}

bool TStorageTableFiles::GetFieldDescByNumber(uint16_t fieldNumber, void* descriptor) {
  TFieldDesc desc;
  if (!data_->FindFieldDescByNumber(fieldNumber, desc)) return false;
  std::memcpy(descriptor, &desc, sizeof(desc));
  return true;
}

bool TStorageTableFiles::DataHeaderChanged() {
  return data_->HeaderChanged();
}

bool TStorageTableFiles::IndexHeaderChanged() {
  return index_->HeaderChanged();
}

void TStorageTableFiles::ReadDataHeader() {
  data_->ReadHeader();
}

void TStorageTableFiles::ReadIndexHeader() {
  index_->ReadHeader();
}

void TStorageTableFiles::ClearRecordCache() {
  data_->DiscardRecordCache();
}

void TStorageTableFiles::ClearPageCaches(bool temporary) {
  index_->ClearPageCaches(temporary);
}

void TStorageTableFiles::TrimRecordCache() {
  data_->TrimRecordCache();
}

void TStorageTableFiles::TrimPageCaches() {
  index_->TrimPageCaches();
}

bool TStorageTableFiles::WriteRecords(bool forceHeader) {
  bool written = data_->FlushRecords();
  written = data_->WriteHeader(forceHeader) || written;
  written = data_->WriteFieldDescs() || written;
  return written;
}

bool TStorageTableFiles::WriteIndex(bool forceHeader) {
  bool written = index_->FlushPages(false);
  written = index_->WriteHeader(forceHeader) || written;
  return written;
}

bool TStorageTableFiles::WriteIndexPages() {
  return index_->FlushPages(false);
}

void TStorageTableFiles::FlushTemporaryPages() {
  index_->FlushPages(true);
}

void TStorageTableFiles::MarkDataHeaderChanged() {
  data_->MarkHeaderChanged();
}

void TStorageTableFiles::MarkIndexHeaderChanged() {
  index_->MarkHeaderChanged();
}

void TStorageTableFiles::EmptyFiles(bool withBlob) {
  data_->DiscardRecordCache();
  data_->EmptyFile();
  index_->EmptyFile();
  if (withBlob) EmptyBlobFile();
}

void TStorageTableFiles::EmptyFilesKeepingLength(bool withBlob) {
  data_->DiscardRecordCache();
  data_->EmptyFile(true);
  index_->EmptyFile(true);
  if (withBlob) EmptyBlobFile();
}

void TStorageTableFiles::SettleLengths() {
  data_->SettleLength();
  index_->SettleLength();
}

bool TStorageTableFiles::CanStayOpenIdle() const {
  return index_->TemporaryFile() == nullptr;
}

size_t TStorageTableFiles::CachedBytes() const {
  size_t bytes = data_->CachedRecordCount() * data_->GetRecordSize() + index_->CachedPageTotal() * 2 * kIndexPageSize;
  if (blob_->Opened()) bytes += blob_->CachedBlockCount() * blob_->BlockSize;
  return bytes;
}

bool TStorageTableFiles::UnfinishedWriteOnDisk() {
  return data_->UnfinishedWriteOnDisk();
}

bool TStorageTableFiles::PeekDataHeader() {
  return data_->PeekHeader();
}

bool TStorageTableFiles::PeekedDataHeaderChanged() {
  return data_->PeekedHeaderChanged();
}

void TStorageTableFiles::AdoptPeekedDataHeader() {
  data_->AdoptPeekedHeader();
}

void TStorageTableFiles::SetUnfinishedWrite(bool on) {
  data_->SetUnfinishedWrite(on);
}

void TStorageTableFiles::VerifyData(bool rereadDescs) {
  // The check runs again when a stored counter moved since it last passed.
  // A table kept open while idle may meanwhile have been restructured in
  // place by another process (new names, checks or defaults in the same
  // layout): its descriptors are read again, unless this process changed
  // them and has not written them yet.
  if (rereadDescs && !data_->FieldDescsDirty()) data_->ReadFieldDescs();
  data_->VerifyHeader();
}

void TStorageTableFiles::VerifyIndex() {
  index_->VerifyHeader();
}

std::unique_ptr<ITableFiles> CreateStorageTableFiles(TDataTable& table) {
  return std::make_unique<TStorageTableFiles>(table);
}

}  // namespace ostrel
