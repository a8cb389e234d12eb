// The blob file's part of TStorageTableFiles.
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/BlobFile.h"
#include "db/storage/DataFile.h"

namespace ostrel {

// Defined here, where TBlobFile is complete, so the header can hold the unique_ptr with only a
// forward declaration.
void TStorageTableFiles::TBlobFileDeleter::operator()(TBlobFile* file) const {
  delete file;
}

std::unique_ptr<TBlobFile, TStorageTableFiles::TBlobFileDeleter> TStorageTableFiles::NewBlobFile(
    IStorageTable& table) {
  return std::unique_ptr<TBlobFile, TBlobFileDeleter>(new TBlobFile(table));
}

TFileHandler& TStorageTableFiles::Blob() {
  return *blob_;
}

void TStorageTableFiles::SetBlobBlockSize(uint32_t blockSize) {
  // A block size of 0 falls back to 512, the same default the table definition documents.
  blob_->BlockSize = static_cast<uint16_t>(blockSize == 0 ? 512 : blockSize);
}

void TStorageTableFiles::CreateBlobFile(uint32_t blockSize) {
  SetBlobBlockSize(blockSize);
  // The header is written with force right after creation, so the new file holds a header before
  // any block is stored.
  blob_->CreateFile();
  blob_->WriteHeader(true);
}

void TStorageTableFiles::EmptyBlobFile() {
  blob_->EmptyFile();
}

bool TStorageTableFiles::BlobHeaderChanged() {
  return blob_->HeaderChanged();
}

void TStorageTableFiles::ReadBlobHeader() {
  blob_->ReadHeader();
}

void TStorageTableFiles::ClearBlockCache() {
  blob_->ClearBlockCache();
}

void TStorageTableFiles::TrimBlockCache() {
  blob_->TrimBlockCache();
}

bool TStorageTableFiles::WriteBlobs(bool forceHeader) {
  bool written = blob_->FlushBlocks();
  // The blocks are flushed before the header, and `|| written` stands after the call so
  // WriteHeader always runs rather than being cut short.
  written = blob_->WriteHeader(forceHeader) || written;
  return written;
}

bool TStorageTableFiles::LinkFreedBlobs() {
  return blob_->LinkFreedBlocks();
}

void TStorageTableFiles::MarkBlobHeaderChanged() {
  blob_->MarkHeaderChanged();
}

void TStorageTableFiles::TrimToHeaders(bool withBlob) {
  data_->TrimToHeader();
  // The data file is always trimmed, the blob file only when `withBlob` is set.
  if (withBlob) blob_->TrimToHeader();
}

void TStorageTableFiles::VerifyBlob() {
  blob_->VerifyHeader();
}

}  // namespace ostrel
