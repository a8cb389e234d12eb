// TDataCursor: record change and record locking. Defaults and validity of a
// new record, append, modify, delete and cancel, the record locks with the
// table's records-in-use set, the table write lock and the flushes.
//
// Every change runs in two halves. The first takes the table write lock and
// makes every check (validity, the lock protocol, unique keys) without
// touching a buffer, so a refused record leaves the files exactly as they
// were. The second changes index pages, the record slot and blob blocks in
// the caches and flushes them (blob blocks, then records, then index
// pages). When the second half fails before its flush, the changes still in
// the caches are dropped so that no half-made record reaches the files.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "db/engine/cursor/CursorPagePin.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/engine/tables/RecordDefaults.h"
#include "db/engine/tables/RecordValidation.h"
#include "db/storage/BlobBuffer.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Record.h"
#include "platform/data/DateTime.h"

namespace ostrel {
namespace {

// How often a record fetch is repeated while the cursor keeps resynchronising.
constexpr int kRecordFetchTries = 64;

// The key of the record-state index: deleted flag, auto-increment number,
// zero up to the slot's key size (`keySize`: what every key operation of the
// slot reads). The room past it is left unwritten: clearing all of it cost
// more than the key's own bytes on every append and delete.
std::array<uint8_t, kMaxKeySize> StateKey(uint8_t deleted, int32_t autoInc, uint16_t keySize) {
  std::array<uint8_t, kMaxKeySize> key;
  std::memset(key.data(), 0, std::clamp<size_t>(keySize, 8, kMaxKeySize));
  key[0] = deleted;
  IntegerToKey(autoInc, key.data() + 1);
  return key;
}

// What a modify does to one index's key.
constexpr uint8_t kKeyUnchanged = 0;
constexpr uint8_t kKeyChanged = 1;
constexpr uint8_t kKeyChangedChecked = 2;  // and the index refuses a key it holds

int32_t AutoIncOf(const uint8_t* image) {
  return LoadValue<int32_t>(image + TRecordImage::kAutoInc);
}

// The open blob buffers as they were before a record operation wrote them
// back, so that a failed operation leaves them as the caller had them.
class TBlobSnapshot {
 public:
  explicit TBlobSnapshot(const std::vector<TBlobBuffer*>& buffers) {
    for (TBlobBuffer* b : buffers) states_.push_back({b, b->FirstBlock, b->Stamp, b->Modified});
  }
  void Restore(const TDataCursor& cursor) const {
    for (const TState& s : states_) {
      if (!cursor.IsOpenBlob(s.buffer)) continue;
      s.buffer->FirstBlock = s.firstBlock;
      s.buffer->Stamp = s.stamp;
      s.buffer->Modified = s.modified;
    }
  }

 private:
  struct TState {
    TBlobBuffer* buffer;
    uint32_t firstBlock;
    uint32_t stamp;
    bool modified;
  };
  std::vector<TState> states_;
};

}  // namespace

// ---- defaults and validity ---------------------------------------------------------

void TDataCursor::InitRecord(uint8_t* buffer) {
  std::memset(buffer, 0, recordSize_);
  if (!hasDefaults_) return;
  const double now = callbacks_.HasDefaultsClock() ? callbacks_.DefaultsNow() : platform::data::Now();
  TDataFile& data = DataFileObject();
  const uint16_t count = data.GetFieldCount();
  uint8_t value[kValueBufferSize];
  for (uint16_t position = 1; position <= count; ++position) {
    TFieldDesc desc;
    if (!data.GetFieldDesc(position, desc)) continue;
    const std::string text = desc.DefaultValue();
    if (text.empty()) continue;
    if (DefaultTextToValue(desc, text, now, value)) WriteFieldValue(desc, buffer, false, false, value);
  }
}

void TDataCursor::ValidateRecord(const uint8_t* buffer) {
  if (!hasValidity_) return;
  TDataFile& data = DataFileObject();
  const uint16_t count = data.GetFieldCount();
  uint8_t value[kValueBufferSize];
  for (uint16_t position = 1; position <= count; ++position) {
    TFieldDesc desc;
    if (!data.GetFieldDesc(position, desc) || !HasValidityCheck(desc)) continue;
    std::memset(value, 0, sizeof value);
    bool isNull = false;
    ReadFieldValue(desc, buffer, isNull, value);
    const TEngineErrorCode code = CheckFieldValidity(desc, value, isNull, index_.LanguageId, index_.SortId);
    if (code != OSTREL_NONE) RaiseFieldError(code, desc.Name());
  }
}

void TDataCursor::CheckWritable() const {
  if (readOnly_) ReportEngineError(OSTREL_OSEACCES, {.Database = GetDatabaseName(), .Table = tableName_});
}

// ---- locks ------------------------------------------------------------------------------

void TDataCursor::LockRecord(uint32_t n) {
  if (exclusive_ || filesReadOnlyAttribute_) return;
  if (n == 0) n = static_cast<uint32_t>(currentRecord_);
  if (table_->IsRecordInUse(n))
    ReportEngineError(OSTREL_RECLOCKFAILED, {.Database = GetDatabaseName(), .Table = tableName_});
  const bool readHeldBefore = table_->ReadLockHeld();
  const bool changed = table_->LockRecord(n);
  // The table keeps the read lock it took on the way; this cursor's read
  // bracket gives it back.
  if (!readHeldBefore && table_->ReadLockHeld()) {
    locks_.NoteReadLockTaken();
    CheckReadLockBracketed();
  }
  table_->MarkRecordInUse(n);
  locks_.SetLockedRecord(n);
  if (changed || TableChanged()) {
    // Change detection drops caches and takes headers over but leaves the
    // cursor's own position (as for a read lock), so the bookmark taken now
    // is where it stood: only a lock that found the table changed pays for it.
    std::vector<uint8_t> bookmark;
    GetBookmark(bookmark);
    SaveChangeCounters();
    RecomputeRangeAndFilters();
    SetToBookmark(bookmark, true, true);
  }
}

void TDataCursor::UnlockRecord(uint32_t n, bool noRequest) {
  if (exclusive_ || filesReadOnlyAttribute_) return;
  if (remote_) {
    if (!noRequest) remote_->UnlockRecord(n);
    if (n == 0 || n == locks_.LockedRecord()) locks_.SetLockedRecord(0);
    return;
  }
  if (n == 0) n = locks_.LockedRecord() != 0 ? locks_.LockedRecord() : static_cast<uint32_t>(currentRecord_);
  // Another cursor of this process holds that record: its lock is not ours
  // to give back.
  if (n != locks_.LockedRecord() && table_->IsRecordInUse(n)) {
    ReportEngineError(OSTREL_UNLOCKFAILED, {.Database = GetDatabaseName(), .Table = tableName_});
  }
  table_->ClearRecordInUse(n);
  if (locks_.LockedRecord() == n) locks_.SetLockedRecord(0);
  table_->UnlockRecord(n);
}

void TDataCursor::LockTableForWrite() {
  if (exclusive_ || filesReadOnlyAttribute_ || remote_) return;
  const bool takesLock = !table_->WritesWaitForCommit();
  if (!takesLock && !TableChanged()) return;
  std::vector<uint8_t> bookmark;
  bool repaired = false;
  const bool changed =
      takesLock && LockRepairingDeadWrite(&TDataTable::LockForWrite, bookmark, repaired, true);
  if (changed || TableChanged()) {
    // As for a read lock: the bookmark is taken once the lock found the
    // table changed (a repair took it before rebuilding).
    if (!repaired) GetBookmark(bookmark);
    SaveChangeCounters();
    RecomputeRangeAndFilters();
    SetToBookmark(bookmark, true, true);
  }
}

void TDataCursor::UnlockTableForWrite() {
  if (exclusive_ || filesReadOnlyAttribute_ || remote_ || table_->WritesWaitForCommit()) return;
  table_->UnlockForWrite();
}

bool TDataCursor::InTransaction() const {
  return table_ != nullptr && table_->InTransaction();
}

void TDataCursor::FlushBuffers(TFlushFlags flags) {
  if (remote_) {
    remote_->FlushBuffers(flags.Has(TFlushFlag::Force), flags.Has(TFlushFlag::Trim),
                          flags.Has(TFlushFlag::DataHeader), flags.Has(TFlushFlag::IndexHeader),
                          flags.Has(TFlushFlag::BlobHeader));
    return;
  }
  const bool dataChanged = flags.Has(TFlushFlag::DataHeader);
  const bool indexChanged = flags.Has(TFlushFlag::IndexHeader);
  const bool blobChanged = flags.Has(TFlushFlag::BlobHeader);
  // What a change leaves in the caches until they are written: the headers
  // marked changed (their change counters tell this process's other cursors).
  const auto markHeaders = [&](ITableFiles& files) {
    if (dataChanged) files.MarkDataHeaderChanged();
    if (indexChanged) files.MarkIndexHeaderChanged();
    if (blobChanged && table_->HasBlobFile()) files.MarkBlobHeaderChanged();
  };
  if (!exclusive_ && !flags.Has(TFlushFlag::Force) && table_->WritesWaitForCommit() && !table_->ReadOnly() &&
      table_->FilesOpen()) {
    // Inside a transaction nothing reaches the files before the commit, and
    // the table's flush only marks the headers: every change of a long
    // transaction marks them here without that flush's lock and step set-up.
    markHeaders(table_->Files());
    SaveChangeCounters();
    return;
  }
  if (!exclusive_ || flags.Has(TFlushFlag::Force)) {
    // Shared files are written under the write lock only: a flush asked for
    // on its own, outside a change that holds the lock, takes it around the
    // writes (inside a transaction nothing is written before the commit).
    const bool lockHere = !exclusive_ && !filesReadOnlyAttribute_ && !table_->ReadOnly() &&
                          !table_->WriteLockHeld() && !table_->WritesWaitForCommit();
    if (lockHere) LockTableForWrite();
    try {
      // The table form never syncs to disk on the cursor's behalf.
      table_->FlushBuffers(TFlushFlags()
                               .With(TFlushFlag::Trim, flags.Has(TFlushFlag::Trim))
                               .With(TFlushFlag::DataHeader, dataChanged)
                               .With(TFlushFlag::IndexHeader, indexChanged)
                               .With(TFlushFlag::BlobHeader, blobChanged));
    } catch (...) {
      if (lockHere) UnlockTableForWrite();
      throw;
    }
    if (lockHere) UnlockTableForWrite();
  } else {
    ITableFiles& files = table_->Files();
    markHeaders(files);
    // The caches keep to the session's buffer settings (writing back what
    // they must drop), so memory does not grow with the table.
    if (!table_->InTransaction()) {
      if (dataChanged) files.TrimRecordCache();
      if (indexChanged) files.TrimPageCaches();
      if (blobChanged && table_->HasBlobFile()) files.TrimBlockCache();
    }
  }
  SaveChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
  if (remote_) {
    remote_->FlushOSBuffers();
    return;
  }
  table_->FlushOSBuffers();
}

int32_t TDataCursor::GetLastAutoIncValue() const {
  return DataFileObject().GetLastAutoInc();
}

void TDataCursor::DropUnwrittenChanges() noexcept {
  // An exclusive table keeps earlier changes only in its caches, and a
  // transaction's rollback drops its own: neither can be told apart from
  // the failed operation's, so they are left to those owners.
  if (exclusive_ || InTransaction()) return;
  try {
    table_->DiscardBuffers(false, true);
    SaveChangeCounters();
  } catch (...) {
    // The caller reports the first failure.
  }
}

// ---- shared steps -----------------------------------------------------------------------------

namespace {

// Bytes on the stack up to N, in a heap block beyond: the keys a change
// builds and the copies of stored images it compares and writes, which a
// change of every record would otherwise pay an allocation for each time.
template <size_t N>
class TStackBytes {
 public:
  // Room for `size` bytes, not cleared (the callers write every byte).
  uint8_t* Take(size_t size) {
    size_ = size;
    if (size <= N) return local_;
    heap_.resize(size);
    return heap_.data();
  }
  void Assign(const uint8_t* bytes, size_t size) { std::memcpy(Take(size), bytes, size); }
  uint8_t* data() { return size_ > N ? heap_.data() : local_; }
  const uint8_t* data() const { return size_ > N ? heap_.data() : local_; }
  size_t size() const { return size_; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

 private:
  uint8_t local_[N];
  std::vector<uint8_t> heap_;
  size_t size_ = 0;
};

// Room for a few indexes' keys, kMaxKeySize bytes each.
using TKeyRoom = TStackBytes<8 * kMaxKeySize>;
// A copy of a record image; the usual record sizes stay on the stack.
using TImageCopy = TStackBytes<1024>;

// Slots whose decoded index an append keeps between its check and insert
// passes; the rare slots beyond are looked up again.
constexpr int kSlotsKeptForInsert = 8;

// Whether the table has a primary index to keep.
bool HasPrimaryIndex(TDataCursor& cursor) {
  return !cursor.IndexFileObject().GetNoPrimaryIndex() && cursor.GetIndexDesc(0).Defined();
}

// The stored image of record r (the truth, whatever the cursor's copy says).
void StoredImage(TDataCursor& cursor, uint32_t r, TImageCopy& image) {
  TRecord* record = nullptr;
  int tries = 0;
  while (!cursor.DataFileObject().GetRecord(&cursor, r, false, false, true, record)) {
    if (++tries == kRecordFetchTries) cursor.RaiseIfError(OSTREL_FILECORRUPT);
  }
  image.Assign(record->GetImage(), record->RecordSize());
  cursor.ReleaseRecord(record);
}

}  // namespace

void TDataCursor::CheckUniqueKeys(const uint8_t* keys, const uint8_t* changes, size_t slots, const uint8_t* buffer,
                                  const uint8_t* oldImage) {
  if (resultSet_ && !sourceTable_) return;
  for (size_t slot = 0; slot < slots; ++slot) {
    if (changes[slot] != kKeyChangedChecked) continue;
    SelectIndexNo(static_cast<uint8_t>(slot));
    if (IsKeyViolation(keys + 2 * slot * kMaxKeySize)) RaiseKeyViolation();
  }
  if (suppressAutoInc_) {
    const int32_t autoInc = AutoIncOf(buffer);
    if (oldImage != nullptr && AutoIncOf(oldImage) == autoInc) return;
    SelectIndexNo(kRecordStateIndexSlot);
    if (IsKeyViolation(StateKey(0, autoInc, index_.KeySize).data())) RaiseKeyViolation();
  }
}

// ---- append ---------------------------------------------------------------------------------------

bool TDataCursor::FillNewRecord(TRecord& slot, const uint8_t* buffer, int32_t autoInc) {
  TDataFile& data = DataFileObject();
  slot.InitImage(!suppressAutoInc_);
  if (suppressAutoInc_ && autoInc > data.GetLastAutoInc()) data.SetLastAutoInc(autoInc);
  slot.SetFieldData(buffer);
  slot.SetAutoIncNumber(autoInc);
  IncRecordCount();
  AddRecordWords(slot.GetImage());
  if (data.GetBlobFieldCount() == 0) return false;
  StampBlobVersions(slot.GetImage(), true);
  const bool written = WriteBlobBuffers();
  StoreBlobHandles(slot.GetImage(), true);
  FreeAllBlobs(false, true);
  return written;
}

bool TDataCursor::BeginBulkAppends() {
  if (bulkAppends_) return true;
  if (remote_ || !open_ || !exclusive_ || readOnly_ || suppressAutoInc_ || !(resultSet_ || temporary_) ||
      InTransaction()) {
    return false;
  }
  TDataFile& data = DataFileObject();
  if (IndexFileObject().GetIndexCount() != 0 || HasPrimaryIndex(*this) ||
      data.GetFreeRecordNumber() != data.GetPhysicalRecordCount() + 1) {
    return false;
  }
  pendingStateKeys_.clear();
  bulkAppends_ = true;
  bulkAppended_ = false;
  return true;
}

void TDataCursor::EndBulkAppends() {
  if (!bulkAppends_) return;
  bulkAppends_ = false;
  std::vector<std::pair<int32_t, uint32_t>> pending;
  pending.swap(pendingStateKeys_);
  // A temporary table that the run appended nothing to has no headers to
  // mark (its sort or its emptying did): marking them would end, to no
  // purpose, the scan run that a sort of rows held in memory left on the
  // records it wrote. A table that outlives the cursor keeps its mark.
  if (!std::exchange(bulkAppended_, false) && temporary_) return;
  const uint8_t savedIndex = index_.Number;
  try {
    if (!pending.empty()) {
      SelectIndexNo(kRecordStateIndexSlot);
      const bool built = BuildLiveStateKeys(pending);
      if (!built) {
        for (const auto& [autoInc, record] : pending)
          InsertKey(StateKey(0, autoInc, index_.KeySize).data(), record);
      }
    }
    FlushBuffers((TFlushFlag::DataHeader | TFlushFlag::IndexHeader)
                     .With(TFlushFlag::BlobHeader, DataFileObject().GetBlobFieldCount() > 0));
  } catch (...) {
    SelectIndexNo(savedIndex);
    throw;
  }
  SelectIndexNo(savedIndex);
}

void TDataCursor::AppendBulkRecord(uint8_t* buffer) {
  TDataFile& data = DataFileObject();
  StoreValue<int32_t>(buffer + TRecordImage::kAutoInc, AutoIncSuccessor(data.GetLastAutoInc()));
  const int32_t autoInc = AutoIncOf(buffer);
  bulkAppended_ = true;
  // Room first: once the slot is taken, listing its key must not fail.
  if (pendingStateKeys_.size() == pendingStateKeys_.capacity())
    pendingStateKeys_.reserve(std::max<size_t>(1024, pendingStateKeys_.capacity() * 2));
  TRecord* slot = nullptr;
  int tries = 0;
  while (!data.AllocateRecord(this, slot)) {
    if (++tries == kRecordFetchTries) RaiseIfError(OSTREL_FILECORRUPT);
  }
  // From here the record is the table's, as after the key inserts of a
  // single append: its state key is listed before anything else can fail.
  pendingStateKeys_.emplace_back(autoInc, slot->RecordNumber());
  try {
    FillNewRecord(*slot, buffer, autoInc);
  } catch (...) {
    ReleaseRecord(slot);
    throw;
  }
  ReleaseRecord(slot);
}

void TDataCursor::AppendRecord(uint8_t* buffer, bool reposition) {
  CheckWritable();
  // Most tables have no validity checks: the call is not made for them (the
  // call and its frame cost 18 instructions a row of INSERT ... SELECT).
  if (hasValidity_) ValidateRecord(buffer);
  if (remote_) {
    // The buffer receives the record's auto-increment number, as locally.
    if (const std::optional<int32_t> autoInc = remote_->AppendRecord(ServerRecordImage(buffer), reposition))
      StoreValue<int32_t>(buffer + TRecordImage::kAutoInc, *autoInc);
    return;
  }
  if (bulkAppends_) {
    if (!reposition) {
      AppendBulkRecord(buffer);
      return;
    }
    EndBulkAppends();
  }
  LockTableForWrite();
  const uint8_t savedIndex = index_.Number;
  const uint32_t previousLock = locks_.LockedRecord();
  const TBlobSnapshot blobs(blobs_.Buffers());
  uint32_t n = 0;
  bool recordLocked = false;
  bool changing = false;
  bool flushing = false;
  TRecord* slot = nullptr;
  try {
    TDataFile& data = DataFileObject();
    n = GetFreeRecordNumber();
    // Inside a transaction the transaction lock already keeps every other
    // writer out, and record unlocks wait for its end: a lock per new
    // record would only pile up until the commit.
    if (!InTransaction()) {
      LockRecord(n);
      recordLocked = true;
    }
    if (!suppressAutoInc_)
      StoreValue<int32_t>(buffer + TRecordImage::kAutoInc, AutoIncSuccessor(data.GetLastAutoInc()));
    const int32_t autoInc = AutoIncOf(buffer);
    const uint8_t secondaryCount = IndexFileObject().GetIndexCount();
    const int firstSlot = HasPrimaryIndex(*this) ? 0 : 1;
    // Each key is built once, before anything changes: the unique checks and
    // the inserts use the same bytes.
    TKeyRoom room;
    uint8_t* const keys = room.Take((static_cast<size_t>(secondaryCount) + 1) * kMaxKeySize);
    const bool checksKeys = !resultSet_ || sourceTable_;
    // When the first index to change is the only one checked, its check
    // descends as for the insert and keeps the leaf for it: one descent
    // instead of two, and nothing is changed until every key was built.
    bool shareDescent = checksKeys && !suppressAutoInc_;
    for (int s = firstSlot + 1; shareDescent && s <= secondaryCount; ++s) {
      if (s == kSysDeletedSlot || s == kSysTextSlot || GetIndexDesc(static_cast<uint8_t>(s)).Unique())
        shareDescent = false;
    }
    TPagePin held(*this);
    TPathPins heldAbove(*this);
    bool sharedChecked = false;
    // The index each slot decoded to in the first pass: under the write
    // lock it cannot change before the insert pass, which switches back to
    // it instead of looking the slot's descriptor up again. Made only where
    // the table has keys to check or insert (most SQL result tables have none).
    std::optional<std::array<TCursorIndex, kSlotsKeptForInsert>> selected;
    if (firstSlot <= secondaryCount) selected.emplace();
    const auto keep = [&](int s) {
      if (s >= firstSlot && s < kSlotsKeptForInsert) (*selected)[static_cast<size_t>(s)] = std::move(index_);
    };
    for (int s = firstSlot; s <= secondaryCount; ++s) {
      keep(s - 1);
      SelectIndexNo(static_cast<uint8_t>(s));
      uint8_t* key = keys + static_cast<size_t>(s) * kMaxKeySize;
      BuildKey(buffer, key);
      if (!checksKeys) continue;
      if (shareDescent && s == firstSlot) {
        if (!index_.Unique && index_.Number != kSysDeletedSlot && index_.Number != kSysTextSlot) continue;
        sharedChecked = true;
        if (!DescendToLeaf(key, true, held.page, &heldAbove)) continue;  // an empty index
        const uint32_t at = path_.CurrentKey();
        if (at >= 1 && at <= held.page->KeyCount() &&
            CompareKeys(held.page->GetKey(at), key, index_.KeySize) == 0) {
          RaiseKeyViolation();
        }
      } else if (IsKeyViolation(key)) {
        RaiseKeyViolation();
      }
    }
    keep(secondaryCount);
    if (checksKeys && suppressAutoInc_) {
      SelectIndexNo(kRecordStateIndexSlot);
      if (IsKeyViolation(StateKey(0, autoInc, index_.KeySize).data())) RaiseKeyViolation();
    }

    changing = true;
    for (int s = firstSlot; s <= secondaryCount; ++s) {
      if (s < kSlotsKeptForInsert) {
        // The cursor's own index is wanted again at the end.
        if (s == savedIndex) index_ = (*selected)[static_cast<size_t>(s)];
        else index_ = std::move((*selected)[static_cast<size_t>(s)]);
      } else {
        SelectIndexNo(static_cast<uint8_t>(s));
      }
      const uint8_t* key = keys + static_cast<size_t>(s) * kMaxKeySize;
      if (sharedChecked && s == firstSlot && held.page != nullptr) {
        held.page->InsertKey(*this, key, n, 1, heldAbove.Pages(), heldAbove.Count());
        held.Release();
        heldAbove.Release();
      } else {
        InsertKey(key, n);
      }
    }
    SelectIndexNo(kRecordStateIndexSlot);
    const bool fresh = n > data.GetPhysicalRecordCount();
    int tries = 0;
    while (!data.AllocateRecord(this, slot)) {
      if (++tries == kRecordFetchTries) RaiseIfError(OSTREL_FILECORRUPT);
    }
    if (fresh) {
      InsertKey(StateKey(0, autoInc, index_.KeySize).data(), slot->RecordNumber());
    } else {
      ReplaceKey(StateKey(1, slot->GetAutoIncNumber(), index_.KeySize).data(),
                 StateKey(0, autoInc, index_.KeySize).data(), slot->RecordNumber());
    }
    const bool blobWritten = FillNewRecord(*slot, buffer, autoInc);
    std::vector<uint8_t> image;
    if (reposition) image.assign(slot->GetImage(), slot->GetImage() + slot->RecordSize());
    ReleaseRecord(slot);
    slot = nullptr;
    flushing = true;
    FlushBuffers(
        (TFlushFlag::DataHeader | TFlushFlag::IndexHeader).With(TFlushFlag::BlobHeader, blobWritten));
    flushing = false;
    if (savedIndex >= firstSlot && savedIndex <= secondaryCount && savedIndex < kSlotsKeptForInsert) {
      index_ = std::move((*selected)[savedIndex]);
    } else {
      SelectIndexNo(savedIndex);
    }
    if (reposition) {
      // The new record becomes the cursor's current one.
      ForgetFetchedImage();
      std::copy(image.begin(), image.end(), recordBuffer_.begin());
      currentRecord_ = static_cast<int32_t>(n);
      RecomputeAfterRecordChange(n, image.data());
      Reposition();
    }
  } catch (...) {
    if (slot != nullptr) ReleaseRecord(slot);
    if (changing && !flushing) {
      DropUnwrittenChanges();
      blobs.Restore(*this);
    }
    try {
      SelectIndexNo(savedIndex);
      if (recordLocked) UnlockRecord(n);
    } catch (...) {
    }
    locks_.SetLockedRecord(previousLock);
    try {
      UnlockTableForWrite();
    } catch (...) {
    }
    UnlockTableForRead();
    throw;
  }
  if (recordLocked) UnlockRecord(n);
  locks_.SetLockedRecord(previousLock);
  UnlockTableForWrite();
  UnlockTableForRead();
}

// ---- modify -------------------------------------------------------------------------------------

void TDataCursor::RefuseBufferOfAnotherRecord(const uint8_t* buffer, uint32_t r) const {
  // A record read carries its slot number. When another user deleted the
  // record (or moved it out of this order) the cursor resynchronises onto a
  // neighbour: writing the buffer there would overwrite that record. A
  // buffer that names no record (a fresh one) is taken as meant for r.
  const uint32_t named = LoadValue<uint32_t>(buffer + TRecordImage::kLink);
  if (named != 0 && named != r)
    ReportEngineError(OSTREL_KEYORRECDELETED, {.Database = GetDatabaseName(), .Table = tableName_});
}

bool TDataCursor::SameRecordAs(const uint8_t* buffer, uint32_t r, const uint8_t* stored,
                               std::optional<int32_t> readNumber) const {
  // A slot freed by a delete is taken by the next append: the slot number
  // alone cannot tell the record that was read from the one that took its
  // place while the edit held no lock. Its auto-increment number can, as
  // live records never share one. A caller that suppresses numbering may
  // give the record a new number itself, and a fresh buffer names none:
  // neither is taken as a claim about which record it was read from.
  if (suppressAutoInc_ || LoadValue<uint32_t>(buffer + TRecordImage::kLink) != r) return true;
  // A number the caller wrote into the buffer (it is not kept) says
  // nothing either; the cursor's copy as it stood before the lock does.
  int32_t claimed = AutoIncOf(buffer);
  if (readNumber && *readNumber != claimed) claimed = *readNumber;
  return claimed == AutoIncOf(stored);
}

void TDataCursor::ModifyRecord(uint8_t* buffer, bool unlock, bool reposition) {
  CheckWritable();
  if (hasValidity_) ValidateRecord(buffer);
  if (remote_) {
    try {
      remote_->ModifyRecord(ServerRecordImage(buffer), unlock, reposition);
    } catch (const EOstrelEngineError& e) {
      // The server's cursor noted the conflict and refuses every modify
      // until the edit is cancelled; this cursor says so as a local one does.
      if (e.ErrorCode == OSTREL_KEYORRECDELETED && DataSession().LockProtocol() == lpOptimistic && !exclusive_ &&
          !filesReadOnlyAttribute_) {
        locks_.SetOptimisticConflict(true);
      }
      throw;
    }
    if (unlock && DataSession().LockProtocol() == lpPessimistic) locks_.SetLockedRecord(0);
    return;
  }
  const bool optimistic = DataSession().LockProtocol() == lpOptimistic;
  const std::vector<uint8_t> readCopy = optimistic ? recordBuffer_ : std::vector<uint8_t>{};
  // The number of the record the cursor's copy holds, when it is the
  // current record's.
  std::optional<int32_t> readNumber;
  if (currentRecord_ > 0 && recordBuffer_.size() >= TRecordImage::kHeaderSize &&
      LoadValue<uint32_t>(recordBuffer_.data() + TRecordImage::kLink) == static_cast<uint32_t>(currentRecord_)) {
    readNumber = AutoIncOf(recordBuffer_.data());
  }
  LockTableForWrite();
  const uint8_t savedIndex = index_.Number;
  const TBlobSnapshot blobs(blobs_.Buffers());
  const bool takesLocks = !exclusive_ && !filesReadOnlyAttribute_;
  bool lockedHere = false;
  bool changing = false;
  bool flushing = false;
  uint32_t r = 0;
  TImageCopy newImage;
  try {
    if (currentRecord_ <= 0 || bof_ || eof_) RaiseIfError(OSTREL_NOCURRREC);
    r = static_cast<uint32_t>(currentRecord_);
    RefuseBufferOfAnotherRecord(buffer, r);
    if (takesLocks) {
      if (optimistic) {
        TImageCopy stored;
        StoredImage(*this, r, stored);
        if (locks_.OptimisticConflict() || stored.size() != readCopy.size() ||
            std::memcmp(stored.data(), readCopy.data(), stored.size()) != 0) {
          locks_.SetOptimisticConflict(true);
          ReportEngineError(OSTREL_KEYORRECDELETED, {.Database = GetDatabaseName(), .Table = tableName_});
        }
        LockRecord(r);
        lockedHere = true;
      } else if (locks_.LockedRecord() != r) {
        // A modify writes only under the record's lock: take it when it is
        // free, else another cursor or user holds it.
        LockRecord(r);
        lockedHere = true;
      }
    }
    TImageCopy oldImage;
    StoredImage(*this, r, oldImage);
    if (oldImage[TRecordImage::kDeletedFlag] != 0 || !SameRecordAs(buffer, r, oldImage.data(), readNumber)) {
      ReportEngineError(OSTREL_KEYORRECDELETED, {.Database = GetDatabaseName(), .Table = tableName_});
    }
    TDataFile& data = DataFileObject();
    // A record keeps its number unless numbering is suppressed.
    if (!suppressAutoInc_) StoreValue<int32_t>(buffer + TRecordImage::kAutoInc, AutoIncOf(oldImage.data()));
    const uint8_t secondaryCount = IndexFileObject().GetIndexCount();
    // Both keys of every index are built once: the unique checks and the
    // replacements use the same bytes (new key, then old key, per slot).
    // BuildKey writes every byte of a key, so the room needs no clearing;
    // a few indexes' keys fit on the stack.
    const size_t slots = static_cast<size_t>(secondaryCount) + 1;
    uint8_t localKeys[8 * kMaxKeySize];
    std::vector<uint8_t> heapKeys;
    if (2 * slots * kMaxKeySize > sizeof localKeys) heapKeys.resize(2 * slots * kMaxKeySize);
    uint8_t* const keys = heapKeys.empty() ? localKeys : heapKeys.data();
    std::array<uint8_t, kIndexSlotCount + 1> changes{};
    changes.fill(kKeyUnchanged);
    for (int s = HasPrimaryIndex(*this) ? 0 : 1; s <= secondaryCount; ++s) {
      SelectIndexNo(static_cast<uint8_t>(s));
      uint8_t* newKey = keys + 2 * static_cast<size_t>(s) * kMaxKeySize;
      uint8_t* oldKey = newKey + kMaxKeySize;
      BuildKey(buffer, newKey);
      BuildKey(oldImage.data(), oldKey);
      if (std::memcmp(oldKey, newKey, index_.KeySize) == 0) continue;
      const bool checked = index_.Unique || index_.Number == kSysDeletedSlot || index_.Number == kSysTextSlot;
      changes[static_cast<size_t>(s)] = checked ? kKeyChangedChecked : kKeyChanged;
    }
    CheckUniqueKeys(keys, changes.data(), slots, buffer, oldImage.data());

    changing = true;
    if (suppressAutoInc_ && AutoIncOf(buffer) > data.GetLastAutoInc()) data.SetLastAutoInc(AutoIncOf(buffer));
    bool keysChanged = false;
    for (size_t s = 0; s < slots; ++s) {
      if (changes[s] == kKeyUnchanged) continue;
      SelectIndexNo(static_cast<uint8_t>(s));
      const uint8_t* newKey = keys + 2 * s * kMaxKeySize;
      ReplaceKey(newKey + kMaxKeySize, newKey, r);
      keysChanged = true;
    }
    if (AutoIncOf(buffer) != AutoIncOf(oldImage.data())) {
      SelectIndexNo(kRecordStateIndexSlot);
      ReplaceKey(StateKey(0, AutoIncOf(oldImage.data()), index_.KeySize).data(),
                 StateKey(0, AutoIncOf(buffer), index_.KeySize).data(), r);
      keysChanged = true;
    }
    const bool wordsChanged = ChangeRecordWords(buffer, oldImage.data());
    if (!keysChanged) keysChanged = wordsChanged;

    newImage.Assign(oldImage.data(), oldImage.size());
    if (newImage.size() > TRecordImage::kHeaderSize) {
      std::memcpy(newImage.data() + TRecordImage::kHeaderSize, buffer + TRecordImage::kHeaderSize,
                  newImage.size() - TRecordImage::kHeaderSize);
    }
    StoreValue<int32_t>(newImage.data() + TRecordImage::kAutoInc, AutoIncOf(buffer));
    bool blobWritten = false;
    if (data.GetBlobFieldCount() > 0) {
      StampBlobVersions(newImage.data(), true);
      blobWritten = WriteBlobBuffers();
      StoreBlobHandles(newImage.data(), true);
      FreeAllBlobs(false, true);
    }
    TRecord* slot = nullptr;
    int tries = 0;
    while (!GetRecord(r, slot)) {
      if (++tries == kRecordFetchTries) RaiseIfError(OSTREL_FILECORRUPT);
    }
    slot->SetFieldData(newImage.data());
    slot->SetAutoIncNumber(AutoIncOf(newImage.data()));
    ReleaseRecord(slot);
    ForgetFetchedImage();
    std::copy(newImage.begin(), newImage.end(), recordBuffer_.begin());
    flushing = true;
    FlushBuffers(TFlushFlags(TFlushFlag::DataHeader)
                     .With(TFlushFlag::IndexHeader, keysChanged)
                     .With(TFlushFlag::BlobHeader, blobWritten));
    flushing = false;
    if (takesLocks && (optimistic ? lockedHere : unlock)) UnlockRecord(r);
  } catch (...) {
    if (changing && !flushing) {
      DropUnwrittenChanges();
      blobs.Restore(*this);
    }
    try {
      // The optimistic protocol never keeps a lock past the write; the
      // pessimistic one keeps the edit's lock for the caller to cancel.
      if (optimistic && lockedHere) UnlockRecord(r);
      SelectIndexNo(savedIndex);
    } catch (...) {
    }
    try {
      UnlockTableForWrite();
    } catch (...) {
    }
    UnlockTableForRead();
    throw;
  }
  SelectIndexNo(savedIndex);
  try {
    if (reposition) {
      RecomputeAfterRecordChange(r, newImage.data());
      Reposition();
    }
  } catch (...) {
    UnlockTableForWrite();
    UnlockTableForRead();
    throw;
  }
  UnlockTableForWrite();
  UnlockTableForRead();
}

// ---- delete -----------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(const uint8_t* callerCopy, bool reposition) {
  CheckWritable();
  if (remote_) {
    remote_->DeleteRecord(callerCopy, reposition);
    locks_.SetLockedRecord(0);
    return;
  }
  LockTableForWrite();
  const uint8_t savedIndex = index_.Number;
  const uint32_t previousLock = locks_.LockedRecord();
  const TBlobSnapshot blobs(blobs_.Buffers());
  bool changing = false;
  bool flushing = false;
  bool lockedHere = false;
  uint32_t r = 0;
  try {
    if (currentRecord_ <= 0 || bof_ || eof_) RaiseIfError(OSTREL_NOCURRREC);
    r = static_cast<uint32_t>(currentRecord_);
    if (callerCopy != nullptr) RefuseBufferOfAnotherRecord(callerCopy, r);
    TDataFile& data = DataFileObject();
    TImageCopy image;
    StoredImage(*this, r, image);
    if (image[TRecordImage::kDeletedFlag] != 0) {
      ReportEngineError(OSTREL_KEYORRECDELETED, {.Database = GetDatabaseName(), .Table = tableName_});
    }
    if (table_->IsRecordInUse(r)) {
      if (locks_.LockedRecord() != r) {
        ReportEngineError(OSTREL_RECLOCKFAILED, {.Database = GetDatabaseName(), .Table = tableName_});
      }
      // The edit's buffers are dropped with the record.
      if (data.GetBlobFieldCount() > 0) FreeAllBlobs(true, true);
    } else {
      if (!exclusive_ && callerCopy != nullptr && std::memcmp(image.data(), callerCopy, image.size()) != 0) {
        ReportEngineError(OSTREL_KEYORRECDELETED, {.Database = GetDatabaseName(), .Table = tableName_});
      }
      LockRecord(r);
      lockedHere = true;
    }
    const uint8_t secondaryCount = IndexFileObject().GetIndexCount();

    changing = true;
    // BuildKey writes each slot's key size, all that the key operations read.
    std::array<uint8_t, kMaxKeySize> key;
    const int firstSlot = HasPrimaryIndex(*this) ? 0 : 1;
    // The cursor found the record through its own index, most often by its
    // key: that key goes first, from the leaf the cursor's path leads to,
    // while the path is still the cursor's.
    const int ownSlot = savedIndex >= firstSlot && savedIndex <= secondaryCount ? savedIndex : -1;
    // The cursor's own index is current already; it is set aside as it is
    // and put back at the end rather than decoded again twice.
    TCursorIndex own = index_;
    if (ownSlot >= 0) {
      BuildKey(image.data(), key.data());
      DeleteKeyOnPath(key.data());
    }
    for (int s = firstSlot; s <= secondaryCount; ++s) {
      if (s == ownSlot) continue;
      SelectIndexNo(static_cast<uint8_t>(s));
      BuildKey(image.data(), key.data());
      DeleteKey(key.data());
    }
    SelectIndexNo(kRecordStateIndexSlot);
    const int32_t autoInc = AutoIncOf(image.data());
    ReplaceKey(StateKey(0, autoInc, index_.KeySize).data(), StateKey(1, autoInc, index_.KeySize).data(), r);
    DecRecordCount();
    bool blobWritten = false;
    if (data.GetBlobFieldCount() > 0) {
      EmptyAllBlobs(image.data());
      RemoveRecordWords(image.data());
      StampBlobVersions(image.data(), true);
      blobWritten = WriteBlobBuffers();
      StoreBlobHandles(image.data(), true);
      FreeAllBlobs(false, true);
    } else {
      RemoveRecordWords(image.data());
    }
    TRecord* slot = nullptr;
    int tries = 0;
    while (!GetRecord(r, slot)) {
      if (++tries == kRecordFetchTries) RaiseIfError(OSTREL_FILECORRUPT);
    }
    slot->SetFieldData(image.data());
    data.FreeRecord(slot);
    ForgetFetchedImage();
    std::copy(slot->GetImage(), slot->GetImage() + recordBuffer_.size(), recordBuffer_.begin());
    ReleaseRecord(slot);
    flushing = true;
    FlushBuffers(
        (TFlushFlag::DataHeader | TFlushFlag::IndexHeader).With(TFlushFlag::BlobHeader, blobWritten));
    flushing = false;
    index_ = std::move(own);
    if (reposition) {
      RecomputeAfterRecordDelete(r);
      Reposition();
    } else {
      // The record leaves the visible sets even where the caller moves on by
      // itself (SQL's DELETE walks on from the next row): a set that still
      // named it would lead a later read to a deleted slot, which reads as a
      // damaged index.
      ClearRecordBits(r);
    }
  } catch (...) {
    if (changing && !flushing) {
      DropUnwrittenChanges();
      blobs.Restore(*this);
    }
    try {
      SelectIndexNo(savedIndex);
      // An edit's lock stays with the edit when the delete fails.
      if (lockedHere) UnlockRecord(r);
    } catch (...) {
    }
    if (lockedHere) locks_.SetLockedRecord(previousLock);
    try {
      UnlockTableForWrite();
    } catch (...) {
    }
    UnlockTableForRead();
    throw;
  }
  if (lockedHere || locks_.LockedRecord() == r) UnlockRecord(r);
  if (previousLock != r) locks_.SetLockedRecord(previousLock);
  UnlockTableForWrite();
  UnlockTableForRead();
}

// ---- cancel -----------------------------------------------------------------------------------

void TDataCursor::CancelRecord() {
  if (remote_) {
    remote_->CancelRecord();
    locks_.SetLockedRecord(0);
    locks_.SetOptimisticConflict(false);
    return;
  }
  if (DataSession().LockProtocol() == lpOptimistic) {
    locks_.SetOptimisticConflict(false);
    return;
  }
  if (locks_.LockedRecord() != 0) UnlockRecord(locks_.LockedRecord());
  UnlockTableForRead();
}

// ---- discarding a record during a rebuild ------------------------------------------

void TDataCursor::DiscardRecord(TRecord* record, uint8_t failingIndex,
                                const std::array<bool, kIndexSlotCount>& rebuilt) {
  TDataFile& data = DataFileObject();
  TIndexFile& index = IndexFileObject();
  const uint32_t n = record->RecordNumber();
  std::vector<uint8_t> image(record->GetImage(), record->GetImage() + data.GetRecordSize());
  std::vector<uint8_t> key(kMaxKeySize);
  const uint8_t previous = index_.Number;
  try {
    for (int slot = index.GetNoPrimaryIndex() ? 1 : 0; slot <= index.GetIndexCount(); ++slot) {
      if (slot == failingIndex || rebuilt[slot]) continue;
      SelectIndexNo(static_cast<uint8_t>(slot));
      std::fill(key.begin(), key.end(), 0);
      BuildKey(image.data(), key.data());
      DeleteKey(key.data());
    }
    SelectIndexNo(kSysDeletedSlot);
    std::vector<uint8_t> deletedImage = image;
    deletedImage[TRecordImage::kDeletedFlag] = 1;
    std::vector<uint8_t> liveKey(kMaxKeySize), deletedKey(kMaxKeySize);
    image[TRecordImage::kDeletedFlag] = 0;
    BuildDeletedKey(image.data(), liveKey.data());
    BuildDeletedKey(deletedImage.data(), deletedKey.data());
    ReplaceKey(liveKey.data(), deletedKey.data(), n);
    DecRecordCount();
    SelectIndexNo(previous);
  } catch (...) {
    SelectIndexNo(previous);
    throw;
  }
  if (data.GetBlobFieldCount() > 0) {
    EmptyAllBlobs(image.data());
    if (!rebuilt[kSysTextSlot]) RemoveRecordWords(image.data());
    StampBlobVersions(image.data(), true);
    WriteBlobBuffers();
    StoreBlobHandles(image.data(), true);
    FreeAllBlobs(false, true);
  } else if (!rebuilt[kSysTextSlot]) {
    RemoveRecordWords(image.data());
  }
  record->SetFieldData(image.data());
  data.FreeRecord(record);
}

}  // namespace ostrel
