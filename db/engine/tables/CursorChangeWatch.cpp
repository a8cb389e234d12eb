// TCursorChangeWatch: the change counters a cursor saw and the header
// watches that let a strict read skip the lock while nothing moved.
#include "db/engine/tables/CursorChangeWatch.h"

#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/BlobFile.h"
#include "db/storage/DataFile.h"
#include "db/storage/DataHeader.h"
#include "db/storage/IndexFile.h"
#include "db/storage/TableLocks.h"

namespace ostrel {
namespace {

TStorageTableFiles& FilesOf(const TDataTable& table) {
  return static_cast<TStorageTableFiles&>(table.Files());
}

// TDataTable::HasBlobFile, answered from the data header held for the many
// tables without blob fields (the per-step checks ask it).
bool HasBlobFileOf(const TDataTable& table, TStorageTableFiles& files) {
  return files.DataFile().GetBlobFieldCount() > 0 && table.HasBlobFile();
}

}  // namespace

// The header watches of one table's files, which files they watch, the
// stored counters seen under the last read lock and the counters held in
// memory then.
struct TCursorChangeWatch::THeaderWatches {
  // Which table and which open files (file object and handle) are watched:
  // files opened anew are mapped anew.
  const void* Table = nullptr;
  const void* DataFile = nullptr;
  const void* IndexFile = nullptr;
  const void* BlobFile = nullptr;
  int32_t DataHandle = 0, IndexHandle = 0, BlobHandle = 0;
  bool Watches(const void* table, const TFileHandler& data, const TFileHandler& index,
               const TFileHandler* blob) const {
    return Table == table && DataFile == data.FileObject() && IndexFile == index.FileObject() &&
           DataHandle == data.HandleId() && IndexHandle == index.HandleId() &&
           BlobFile == (blob != nullptr ? blob->FileObject() : nullptr) &&
           BlobHandle == (blob != nullptr ? blob->HandleId() : 0);
  }
  THeaderWatch Data, Index, Blob;
  uint32_t DataStamp = 0, IndexStamp = 0, BlobStamp = 0;
  int32_t DataCount = 0, IndexCount = 0, BlobCount = 0;
  bool Valid = false;        // the stamps are those of a locked look
  bool Unavailable = false;  // a file that cannot be watched: always read the headers
};

TCursorChangeWatch::TCursorChangeWatch() = default;
TCursorChangeWatch::~TCursorChangeWatch() = default;

void TCursorChangeWatch::SaveCounters(const TDataTable& table) {
  TStorageTableFiles& files = FilesOf(table);
  dataCount_ = files.DataFile().GetChangeCount();
  indexCount_ = files.IndexFile().GetChangeCount();
  blobCount_ = table.HasBlobFile() ? files.BlobFile().GetChangeCount() : 0;
}

bool TCursorChangeWatch::CountersDiffer(const TDataTable& table) const {
  TStorageTableFiles& files = FilesOf(table);
  if (files.DataFile().GetChangeCount() != dataCount_) return true;
  if (files.IndexFile().GetChangeCount() != indexCount_) return true;
  return HasBlobFileOf(table, files) && files.BlobFile().GetChangeCount() != blobCount_;
}

void TCursorChangeWatch::Stamp(TDataTable& table) {
  if (table.IsRemote()) return;
  if (!watch_) watch_ = std::static_pointer_cast<THeaderWatches>(table.TakeHeaderWatches());
  if (!watch_) watch_ = std::make_shared<THeaderWatches>();
  THeaderWatches& w = *watch_;
  w.Valid = false;
  TStorageTableFiles& files = FilesOf(table);
  TDataFile& data = files.DataFile();
  TIndexFile& index = files.IndexFile();
  const bool blob = table.HasBlobFile();
  TBlobFile* blobFile = blob ? &files.BlobFile() : nullptr;
  if (!w.Watches(&table, data, index, blobFile)) {
    w.Table = &table;
    w.DataFile = data.FileObject();
    w.IndexFile = index.FileObject();
    w.BlobFile = blob ? blobFile->FileObject() : nullptr;
    w.DataHandle = data.HandleId();
    w.IndexHandle = index.HandleId();
    w.BlobHandle = blob ? blobFile->HandleId() : 0;
    w.Data.Detach();
    w.Index.Detach();
    w.Blob.Detach();
    w.Unavailable = data.InMemory || index.InMemory || !w.Data.Attach(data.FileName) ||
                    !w.Index.Attach(index.FileName) ||
                    (blob && (blobFile->InMemory || !w.Blob.Attach(blobFile->FileName)));
  }
  if (w.Unavailable) return;
  w.DataStamp = w.Data.Stamp();
  w.IndexStamp = w.Index.Stamp();
  w.BlobStamp = w.Blob.Stamp();
  w.DataCount = data.GetChangeCount();
  w.IndexCount = index.GetChangeCount();
  w.BlobCount = blob ? blobFile->GetChangeCount() : 0;
  w.Valid = true;
}

bool TCursorChangeWatch::StoredHeadersUnchanged(const TDataTable& table) const {
  if (!watch_) return false;
  const THeaderWatches& w = *watch_;
  if (!w.Valid || w.Unavailable) return false;
  // The mapped counters first: the cheapest look, and the usual one to fail.
  if (w.IndexStamp != w.Index.Stamp() || w.DataStamp != w.Data.Stamp() || w.BlobStamp != w.Blob.Stamp())
    return false;
  TStorageTableFiles& files = FilesOf(table);
  const bool blob = HasBlobFileOf(table, files);
  const TBlobFile* blobFile = blob ? &files.BlobFile() : nullptr;
  if (!w.Watches(&table, files.DataFile(), files.IndexFile(), blobFile)) return false;
  return w.DataCount == files.DataFile().GetChangeCount() &&
         w.IndexCount == files.IndexFile().GetChangeCount() &&
         w.BlobCount == (blob ? blobFile->GetChangeCount() : 0);
}

bool TCursorChangeWatch::KeptHeadersUnchanged(const TDataTable& table) {
  TCursorChangeWatch kept;
  kept.watch_ = std::static_pointer_cast<THeaderWatches>(table.KeptHeaderWatches());
  return kept.StoredHeadersUnchanged(table);
}

void TCursorChangeWatch::StampKept(TDataTable& table) {
  TCursorChangeWatch kept;
  kept.Stamp(table);
  // Kept even when the files cannot be watched, so that each close does not
  // try to map them again.
  if (kept.watch_) table.KeepHeaderWatches(std::move(kept.watch_));
}

bool TCursorChangeWatch::KeptHeadersUntouched(const TDataTable& table) {
  return KeptHeadersUnchanged(table) && KeptUnfinishedWriteClear(table);
}

bool TCursorChangeWatch::KeptUnfinishedWriteClear(const TDataTable& table) {
  const auto w = std::static_pointer_cast<THeaderWatches>(table.KeptHeaderWatches());
  if (!w || w->Unavailable || !w->Data.Attached()) return false;
  TStorageTableFiles& files = FilesOf(table);
  const bool blob = table.HasBlobFile();
  if (!w->Watches(&table, files.DataFile(), files.IndexFile(), blob ? &files.BlobFile() : nullptr)) return false;
  return w->Data.ByteAt(TDataHeader::kUnfinishedWrite) == 0;
}

bool TCursorChangeWatch::CursorUpToDate(const TDataTable& table) const {
  if (!StoredHeadersUnchanged(table)) return false;
  // The counters held in memory are those of the stamps: the cursor has
  // seen them when its own copies match (what CountersDiffer compares).
  const THeaderWatches& w = *watch_;
  return w.DataCount == dataCount_ && w.IndexCount == indexCount_ && w.BlobCount == blobCount_;
}

bool TCursorChangeWatch::UnfinishedWriteClear(const TDataTable& table) const {
  if (!watch_) return false;
  const THeaderWatches& w = *watch_;
  if (!w.Valid || w.Unavailable || !w.Data.Attached()) return false;
  TStorageTableFiles& files = FilesOf(table);
  const bool blob = HasBlobFileOf(table, files);
  if (!w.Watches(&table, files.DataFile(), files.IndexFile(), blob ? &files.BlobFile() : nullptr)) return false;
  return w.Data.ByteAt(TDataHeader::kUnfinishedWrite) == 0;
}

void TCursorChangeWatch::Forget(TDataTable* table) {
  if (table != nullptr && watch_ && !watch_->Unavailable && !table->IsRemote()) {
    table->KeepHeaderWatches(std::move(watch_));
  }
  watch_.reset();
}

}  // namespace ostrel
