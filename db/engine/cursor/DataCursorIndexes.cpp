// TDataCursor: the current index, index descriptors, adding and deleting
// indexes, the counted B-tree key operations and the forwarders to the
// table's files.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "db/engine/cursor/CursorPagePin.h"
#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/tables/TableShape.h"
#include "db/storage/BlobFile.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexBulkBuild.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Record.h"
#include "db/storage/SortKey.h"

namespace ostrel {

namespace {

// Unpins a page when it goes out of scope.
class TPinnedPage {
 public:
  TPinnedPage(TDataCursor& cursor, TPage* page) : cursor_(cursor), page_(page) {}
  ~TPinnedPage() { cursor_.ReleasePage(page_); }
  TPinnedPage(const TPinnedPage&) = delete;
  TPinnedPage& operator=(const TPinnedPage&) = delete;
  TPage* operator->() const { return page_; }
  TPage* get() const { return page_; }
  // The caller takes the pin over.
  TPage* Detach() {
    TPage* page = page_;
    page_ = nullptr;
    return page;
  }
  // Swaps in another pinned page, unpinning the previous one.
  void Reset(TPage* page) {
    cursor_.ReleasePage(page_);
    page_ = page;
  }

 private:
  TDataCursor& cursor_;
  TPage* page_;
};

// Restores the cursor's index when a piece of work that selected another
// one ends, also on failure.
class TIndexScope {
 public:
  explicit TIndexScope(TDataCursor& cursor) : cursor_(cursor), previous_(cursor.CurrentIndexNo()) {}
  ~TIndexScope() {
    try {
      cursor_.SelectIndexNo(previous_);
    } catch (...) {
      // The previous index was readable a moment ago.
    }
  }
  TIndexScope(const TIndexScope&) = delete;
  TIndexScope& operator=(const TIndexScope&) = delete;

 private:
  TDataCursor& cursor_;
  uint8_t previous_;
};

// How often a page read is repeated while the cursor keeps resynchronising.
constexpr int kPageReadTries = 64;

}  // namespace

namespace {

// Copies slot `slot`'s image into `image` (reading ahead along the file, as
// builds that go in slot order want); true when the slot holds a deleted
// record.
bool ReadSlotImage(TDataCursor& cursor, uint32_t slot, std::vector<uint8_t>& image) {
  TRecord* record = nullptr;
  int tries = 0;
  while (!cursor.DataFileObject().GetRecord(&cursor, slot, true, false, true, record)) {
    if (++tries == kPageReadTries) cursor.RaiseIfError(OSTREL_FILECORRUPT);
  }
  const bool deleted = record->IsDeleted();
  std::copy_n(record->GetImage(), image.size(), image.begin());
  cursor.ReleaseRecord(record);
  return deleted;
}

// Copies the images of slots first .. first + count - 1 into `images` as
// reads through the cache would show them, in one file transfer that takes
// no cache slot per record (a pass over every slot would otherwise evict
// the whole cache a record at a time).
void ReadSlotImages(TDataCursor& cursor, uint32_t first, uint32_t count, uint8_t* images) {
  int tries = 0;
  while (!cursor.DataFileObject().ReadRecordImages(&cursor, first, count, images)) {
    if (++tries == kPageReadTries) cursor.RaiseIfError(OSTREL_FILECORRUPT);
  }
}

// The image bytes a pass over every slot reads at once.
constexpr size_t kSlotPassReadBytes = size_t{256} << 10;

}  // namespace

// ---- current index ---------------------------------------------------------------

namespace {

// What a descriptor says of its index, key fields aside.
void DecodeIndexDesc(const TIndexDesc& desc, TCursorIndex& index, std::vector<TFieldDesc> keyFields = {}) {
  uint8_t numbers = 0;
  for (const TFieldDesc& field : keyFields) {
    const TFieldTypeCode type = field.Type();
    if ((type != fldInteger && type != fldDate && type != fldTime) || field.Computed() || field.IsAutoInc()) break;
    ++numbers;
  }
  index.Keys =
      std::make_shared<const TCursorIndex::TKeys>(TCursorIndex::TKeys{desc.Name(), std::move(keyFields), numbers});
  index.KeySize = desc.KeySize();
  index.KeyFieldCount = std::min<uint8_t>(desc.FieldCount(), kMaxKeyFields);
  index.Descending = desc.Descending();
  index.CaseInsensitive = desc.CaseInsensitive();
  index.Unique = desc.Unique();
  index.Compression = desc.CompressionByte();
  index.Option = desc.Bytes[TIndexDesc::kNoCounts];
  index.Temporary = desc.Temporary();
  for (int i = 0; i < kMaxKeyFields; ++i) index.KeyFieldDescending[i] = desc.FieldDescending(i);
}

}  // namespace

void TDataCursor::LoadIndexInfo() {
  // Opens, appends and changes switch between the table's indexes all the
  // time: a slot's descriptor is decoded and its key fields looked up once
  // for every cursor of the table object, and again only when the slot or
  // the field descriptors change. The stored descriptor is compared where
  // it is, not copied, on every switch.
  if (index_.Number >= kIndexSlotCount || table_ == nullptr) {
    DecodeIndexDesc(GetIndexDesc(index_.Number), index_);
    return;
  }
  TTableShape& shape = table_->Shape();
  const uint64_t generation = DataFileObject().DescsGeneration();
  const TTableShape::TIndexEntry* entry =
      shape.FindIndex(index_.Number, generation, IndexFileObject().IndexDescBytes(index_.Number));
  if (entry == nullptr) {
    const TIndexDesc desc = GetIndexDesc(index_.Number);
    std::vector<TFieldDesc> keyFields;
    const int count = std::min<int>(desc.FieldCount(), kMaxKeyFields);
    for (int i = 0; i < count; ++i) {
      TFieldDesc field;
      if (GetTableFieldDescByNumber(desc.FieldNumber(i), field)) keyFields.push_back(field);
    }
    TCursorIndex decoded;
    DecodeIndexDesc(desc, decoded, std::move(keyFields));
    entry = &shape.KeepIndex(index_.Number, generation, desc, std::move(decoded));
  }
  // The slot number and the collation are the cursor's own. The copy is
  // small: the name and key fields are shared with the table's entry.
  const uint8_t number = index_.Number;
  const uint16_t languageId = index_.LanguageId;
  const uint16_t sortId = index_.SortId;
  index_ = entry->Decoded;
  index_.Number = number;
  index_.LanguageId = languageId;
  index_.SortId = sortId;
}

void TDataCursor::SelectIndexNo(uint8_t n) {
  index_.Number = n;
  if (IsNaturalOrder()) {
    navigateByBitmap_ = true;
    if (n == kNaturalOrder) {
      index_.Keys.reset();
      index_.KeySize = 0;
      index_.KeyFieldCount = 0;
      return;
    }
  }
  LoadIndexInfo();
}

void TDataCursor::SetIndexNo(uint8_t n) {
  if (n == index_.Number) return;
  // The server chooses an index by name only; natural order and the system
  // slots have none.
  RequireLocalCursor("SetIndexNo");
  ChangeIndex(n);
}

void TDataCursor::ChangeIndex(uint8_t n) {
  const TReadBracketMark bracket(*this);
  // As at a refresh: when the watches show that no writer moved anything
  // since the last locked look, the lock, the dead-writer byte's read and
  // the unlock would learn nothing (a form switching a just-opened cursor to
  // natural order paid three system calls for them). A cache miss during
  // the switch still locks as every read does.
  if (!UnmovedSinceLastLook()) LockTableForReadAtStart();
  try {
    DropRange();
    index_.Number = n;
    if (IsNaturalOrder()) {
      navigateByBitmap_ = true;
      if (n != kNaturalOrder) {
        LoadIndexInfo();
      } else {
        SelectIndexNo(n);
      }
    } else {
      UpdateBitmapMode();
      LoadIndexInfo();
    }
    RecomputeRangeAndFilters();
    Reposition();
  } catch (...) {
    UnlockTableForRead();
    throw;
  }
  UnlockTableForRead();
}

void TDataCursor::DropRange() {
  lowerKey_.assign(kMaxKeySize, 0x00);
  upperKey_.assign(kMaxKeySize, 0xFF);
  rangeFirst_ = 1;
  rangeLast_ = static_cast<int32_t>(GetTableRecordCount());
  rangeActive_ = false;
}

int TDataCursor::FindIndexSlot(std::string_view name, bool trimmed) {
  const std::string wanted = trimmed ? TrimText(name) : std::string(name);
  const int count = GetSecondaryIndexCount();
  for (int slot = 0; slot <= count; ++slot) {
    const std::string stored = IndexFileObject().GetIndexDesc(slot).Name();
    if (SameTextNoCase(trimmed ? TrimText(stored) : stored, wanted)) return slot;
  }
  return -1;
}

void TDataCursor::SetIndexName(std::string_view name) {
  if (index_.Number != kNaturalOrder && SameTextNoCase(name, index_.Name())) return;
  if (remote_) {
    remote_->SetIndexName(name);
    return;
  }
  const int slot = FindIndexSlot(name, false);
  if (slot < 0) {
    ReportEngineError(OSTREL_INVALIDINDEXNAME,
                      {.Database = GetDatabaseName(), .Table = tableName_, .Index = name});
  }
  ChangeIndex(static_cast<uint8_t>(slot));
}

uint8_t TDataCursor::GetSecondaryIndexCount() {
  return IndexFileObject().GetIndexCount();
}

bool TDataCursor::IndexExists(std::string_view name) {
  return IndexFileObject().IndexNameExists(name);
}

// ---- adding and deleting indexes ----------------------------------------------------

uint32_t TDataCursor::ComputeKeyFieldsSize(const TIndexDesc& desc) {
  uint32_t size = 0;
  for (int i = 0; i < kMaxKeyFields && desc.FieldNumber(i) != 0; ++i) {
    TFieldDesc field;
    if (!GetTableFieldDescByNumber(desc.FieldNumber(i), field)) return 0;
    size += static_cast<uint32_t>(GetFieldKeySize(field.Data())) + 1;
  }
  return size;
}

void TDataCursor::CheckWritableExclusive() const {
  if (!exclusive_)
    ReportEngineError(OSTREL_NEEDEXCLACCESS, {.Database = GetDatabaseName(), .Table = tableName_});
  if (readOnly_) ReportEngineError(OSTREL_OSEACCES, {.Database = GetDatabaseName(), .Table = tableName_});
}

void TDataCursor::AddSecondaryIndex(const TIndexDesc& descIn, uint8_t serverOption) {
  TIndexDesc desc = descIn;
  if (!desc.Temporary()) CheckWritableExclusive();
  uint8_t fields = 0;
  while (fields < kMaxKeyFields && desc.FieldNumber(fields) != 0) ++fields;
  const uint32_t size = ComputeKeyFieldsSize(desc);
  if (size == 0 || size > kMaxKeyFieldsSize) {
    ReportEngineError(OSTREL_INVALIDKEY,
                      {.Database = GetDatabaseName(), .Table = tableName_, .Index = desc.Name()});
  }
  desc.SetKeySize(static_cast<uint16_t>(desc.Unique() ? size : size + 4));
  desc.SetFieldCount(fields);

  const int slot = IndexFileObject().AddIndexDesc(desc);
  if (remote_) {
    // The server builds the keys; it starts the cursor over as here.
    remote_->AddSecondaryIndex(desc, serverOption, static_cast<uint8_t>(slot));
    return;
  }
  try {
    // A temporary index may be added over a table others share: its build
    // reads every record under one read lock, given back when it ends.
    std::optional<TLockedReadScope> read;
    if (desc.Temporary()) read.emplace(*this);
    TIndexScope scope(*this);
    SelectIndexNo(static_cast<uint8_t>(slot));
    BuildIndexKeys();
  } catch (...) {
    try {
      UndoAddedIndex(static_cast<uint8_t>(slot));
    } catch (...) {
      // The build's failure is the one to report.
    }
    throw;
  }
  SetToBegin();
}

namespace {

// Progress of a pass over every record slot, in steps of the session's
// progress step and ending at 100.
class TSlotPassProgress {
 public:
  TSlotPassProgress(TDataCursor& cursor, uint32_t slots, bool on)
      : cursor_(cursor), slots_(std::max<uint32_t>(slots, 1)),
        step_(std::max<uint32_t>(cursor.GetProgressStep(), 1)), on_(on) {}
  void At(uint32_t slot) {
    if (!on_) return;
    const uint32_t percent = static_cast<uint32_t>(uint64_t{slot} * 100 / slots_);
    if (percent >= last_ + step_) {
      cursor_.CallProgressHook(TProgressKind::IndexBuild, static_cast<int32_t>(percent));
      last_ = percent;
    }
  }
  void Done() {
    if (on_ && last_ != 100) cursor_.CallProgressHook(TProgressKind::IndexBuild, 100);
  }

 private:
  TDataCursor& cursor_;
  uint32_t slots_;
  uint32_t step_;
  uint32_t last_ = 0;
  bool on_;
};

// The keys a bottom-up build may hold in memory at once (keys, their record
// numbers and the sort order); a larger table is indexed key by key.
constexpr uint64_t kBottomUpBuildBytes = 128ull << 20;

}  // namespace

bool TDataCursor::CanBuildBottomUp() {
  const uint8_t slot = index_.Number;
  TIndexFile& file = IndexFileObject();
  if (remote_ || index_.KeySize == 0 || file.GetRootPageNumber(slot) != 0) return false;
  // A stored index of a transaction changes only through the page caches,
  // which the commit writes or the rollback drops.
  return file.IsTemporarySlot(slot) || !SharedTable().InTransaction();
}

bool TDataCursor::BuildIndexBottomUp(bool reportProgress, uint32_t& live, bool again) {
  live = 0;
  if (!CanBuildBottomUp()) return false;
  const uint8_t slot = index_.Number;
  TIndexFile& file = IndexFileObject();
  const uint32_t keySize = index_.KeySize;
  const uint32_t slots = GetRecordSlotCount();
  if (uint64_t{slots} * (keySize + 8) > kBottomUpBuildBytes) return false;
  const bool everySlot = slot == kSysDeletedSlot;

  // Room for a key of every slot at once; cut to the keys built after.
  std::vector<uint8_t> keys(size_t{slots} * keySize);
  std::vector<uint32_t> records;
  records.reserve(slots);
  TSlotPassProgress progress(*this, slots, reportProgress);
  const auto take = [&](uint32_t i, const uint8_t* image) {
    const bool deleted = image[TRecordImage::kDeletedFlag] != 0;
    if (!deleted) ++live;
    if (!deleted || everySlot) {
      BuildKey(image, keys.data() + records.size() * keySize);
      records.push_back(i);
    }
    progress.At(i);
  };
  if (recordSize_ == DataFileObject().GetRecordSize()) {
    const uint32_t perRead =
        static_cast<uint32_t>(std::max<size_t>(1, kSlotPassReadBytes / std::max<size_t>(recordSize_, 1)));
    std::vector<uint8_t> images(size_t{std::min(perRead, std::max<uint32_t>(slots, 1))} * recordSize_);
    for (uint32_t first = 1; first <= slots;) {
      const uint32_t count = std::min(perRead, slots - first + 1);
      ReadSlotImages(*this, first, count, images.data());
      for (uint32_t k = 0; k < count; ++k) take(first + k, images.data() + size_t{k} * recordSize_);
      first += count;
    }
  } else {
    std::vector<uint8_t> image(recordSize_);
    for (uint32_t i = 1; i <= slots; ++i) {
      ReadSlotImage(*this, i, image);
      take(i, image.data());
    }
  }
  keys.resize(records.size() * keySize);
  const auto keyOf = [&](uint32_t k) { return keys.data() + size_t{k} * keySize; };
  std::vector<uint32_t> order(records.size());
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  // Equal keys keep slot order: the first one is the one a unique index keeps.
  // Keys without a language compare as their bytes do (reversed when the
  // index descends): sorted on their leading bytes first.
  const bool bytewise = slot != kSysTextSlot && (slot == kSysDeletedSlot || index_.LanguageId == 0) && keySize <= 65535;
  if (bytewise) {
    SortKeysBytewise(keys.data(), keySize, order, slot != kSysDeletedSlot && index_.Descending);
  } else {
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c = CompareKeys(keyOf(a), keyOf(b), keySize);
      return c != 0 ? c < 0 : a < b;
    });
  }
  std::vector<uint32_t> violations;
  for (size_t k = 1; k < order.size(); ++k) {
    const uint8_t* previous = keyOf(order[k - 1]);
    const uint8_t* key = keyOf(order[k]);
    if (bytewise ? std::memcmp(previous, key, keySize) != 0 : CompareKeys(previous, key, keySize) != 0) continue;
    if (!index_.Unique || everySlot) return false;
    if (!again && !callbacks_.HandlesKeyViolations()) RaiseKeyViolation();
    violations.push_back(order[k]);
  }
  // Key numbers ascend with the slots: reported in slot order, as key by key.
  std::sort(violations.begin(), violations.end());
  std::vector<bool> skipped(violations.empty() ? 0 : records.size());
  if (!violations.empty()) keysLeftOut_.set(slot);
  for (uint32_t k : violations) {
    if (!again) callbacks_.ReportKeyViolation(*this, records[k]);
    skipped[k] = true;
  }

  file.ReleaseSlotPagesForBuild(slot);
  TIndexBulkBuilder builder(file, *this, slot);
  // The keys go to the leaves in runs laid end to end in key order: a page's
  // room is then looked at once a run, not once a key.
  constexpr size_t kRunKeys = 256;
  std::vector<uint8_t> runKeys(kRunKeys * keySize);
  std::vector<uint32_t> runRecords(kRunKeys);
  uint32_t inRun = 0;
  for (uint32_t k : order) {
    if (!skipped.empty() && skipped[k]) continue;
    std::memcpy(runKeys.data() + size_t{inRun} * keySize, keyOf(k), keySize);
    runRecords[inRun] = records[k];
    if (++inRun == kRunKeys) {
      builder.AddRun(runKeys.data(), keySize, runRecords.data(), inRun);
      inRun = 0;
    }
  }
  builder.AddRun(runKeys.data(), keySize, runRecords.data(), inRun);
  builder.Finish();
  // Built again at a resynchronisation: the copies would last only until
  // the next change another user makes, and the walk reads the file.
  if (file.IsTemporarySlot(slot) && !again) CarryTemporaryIndexRows(order, records, skipped, keys);
  progress.Done();
  return true;
}

void TDataCursor::CarryTemporaryIndexRows(std::vector<uint32_t>& order, std::vector<uint32_t>& records,
                                          const std::vector<bool>& skipped, std::vector<uint8_t>& keys) {
  carriedRows_.Clear();
  TDataFile& data = DataFileObject();
  const size_t cacheRecords = data.RecordCacheCapacity();
  // Only where a walk would read past the cache: a walk whose records fit
  // reads them through the cache, where walking again finds them.
  if (remote_ || data.InMemory || recordSize_ != data.GetRecordSize() || order.size() <= cacheRecords) return;
  // The copies are the records as read, unscrambled: an encrypted table's
  // rows would lie in the temporary folder in the clear. Its walks read the
  // data file as before.
  if (data.IsEncrypted()) return;
  // The keys are in the tree now; their memory goes before the copy's.
  std::vector<uint8_t>().swap(keys);
  std::vector<uint32_t> inOrder;
  inOrder.reserve(order.size());
  for (uint32_t k : order) {
    if (skipped.empty() || !skipped[k]) inOrder.push_back(records[k]);
  }
  std::vector<uint32_t>().swap(order);
  std::vector<uint32_t>().swap(records);
  // Windows no larger than a walk's read-ahead ones: read from a file of
  // their own they cost one read each, whatever their size.
  const size_t window = std::max<size_t>(
      1, std::min(TCursorCarriedRows::kWindowBytes / recordSize_, TCursorSearchAhead::MostForWalk(cacheRecords)));
  carriedRows_.Build(data, *this, index_.Number, inOrder, window, DataSession().GetTempDirectory());
}

void TDataCursor::BuildIndexKeys(bool again) {
  uint32_t live = 0;
  if (BuildIndexBottomUp(!again, live, again)) return;
  const uint32_t slots = GetRecordSlotCount();
  TSlotPassProgress progress(*this, slots, !again);
  std::vector<uint8_t> image(recordSize_);
  std::vector<uint8_t> key(kMaxKeySize);
  for (uint32_t i = 1; i <= slots; ++i) {
    const bool deleted = ReadSlotImage(*this, i, image);
    if (!deleted) {
      std::fill(key.begin(), key.end(), 0);
      BuildKey(image.data(), key.data());
      if (IsKeyViolation(key.data())) {
        if (!again && !callbacks_.HandlesKeyViolations()) RaiseKeyViolation();
        keysLeftOut_.set(index_.Number);
        if (!again) callbacks_.ReportKeyViolation(*this, i);
      } else {
        InsertKey(key.data(), i);
      }
    }
    progress.At(i);
  }
  progress.Done();
}

void TDataCursor::CatchUpTemporaryIndexes() {
  // A temporary index takes the keys of the changes made through this table
  // object only. Once change detection has found another user's change, its
  // entries may name records deleted since (a walk meeting one would call
  // the index damaged), slots reused by an append (handed out twice), or keys
  // moved: every temporary index of the table is built again from the
  // records as they stand, here where the cursor resynchronises and before
  // it finds its place again by key. A walk along it goes on from its key
  // over the records as they are now.
  SharedTable().ClearTemporaryIndexesBehind();
  try {
    // The records are read under the read lock, as at the index's first
    // build. A lock taken here that finds yet another change resynchronises
    // on its own, with the flag set again, and so builds them itself.
    if (!ChangesOnlyHere() && !HoldsReadLock() && !SharedTable().WriteLockHeld() && LockTableForRead()) return;
    TIndexFile& file = IndexFileObject();
    TIndexScope scope(*this);
    for (int slot = 1; slot <= file.GetIndexCount(); ++slot) {
      if (!file.IsTemporarySlot(slot)) continue;
      SelectIndexNo(static_cast<uint8_t>(slot));
      const uint32_t root = file.GetRootPageNumber(slot);
      if (root != 0) {
        // Onto the slot's free chain, which the new build takes its pages from.
        FreeIndexPages(root);
        SetRootPage(0);
      }
      keysLeftOut_.reset(slot);
      if (carriedRows_.Holds(static_cast<uint8_t>(slot))) carriedRows_.Clear();
      // A unique one leaves out, unreported, a later record whose key
      // another user made equal to an earlier one's, as its build would
      // have under a key-violation handler.
      BuildIndexKeys(true);
    }
  } catch (...) {
    SharedTable().MarkTemporaryIndexesBehind();
    throw;
  }
}

void TDataCursor::UndoAddedIndex(uint8_t slot) {
  TIndexFile& index = IndexFileObject();
  const uint32_t root = index.GetRootPageNumber(slot);
  if (root != 0) {
    TIndexScope scope(*this);
    SelectIndexNo(slot);
    FreeIndexPages(root);
    SetRootPage(0);
    // The freed pages must reach the file: a slot that takes this free
    // chain over starts with an empty page cache.
    FlushBuffers(TFlushFlag::IndexHeader);
  }
  index.DeleteIndexDesc(slot, true);
  keysLeftOut_.reset(slot);
  if (carriedRows_.Holds(slot)) carriedRows_.Clear();
}

void TDataCursor::FreeIndexPages(uint32_t pageNumber, uint32_t depth) {
  if (depth > kMaxBTreeLevels) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
  TPage* raw = nullptr;
  if (!GetPage(pageNumber, raw)) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
  TPinnedPage page(*this, raw);
  if (!page->IsLeaf() && page->PageType() != ptParam) {
    for (uint32_t n = 1; n <= page->KeyCount(); ++n) FreeIndexPages(page->GetEntryRef(n), depth + 1);
  }
  FreePage(page.get());
}

void TDataCursor::DeleteIndex(std::string_view name, bool removeDescriptor) {
  CheckWritableExclusive();
  const int slot = FindIndexSlot(name, true);
  if (slot < 0) {
    ReportEngineError(OSTREL_INVALIDINDEXNAME,
                      {.Database = GetDatabaseName(), .Table = tableName_, .Index = name});
  }
  if (remote_) {
    remote_->DeleteIndex(name, removeDescriptor, static_cast<uint8_t>(slot));
    return;
  }
  DeleteIndexNo(static_cast<uint8_t>(slot), removeDescriptor);
  ChangeIndex(0);
  SetToBegin();
}

void TDataCursor::DeleteIndexNo(uint8_t n, bool removeDescriptor) {
  // The server deletes indexes by name only.
  RequireLocalCursor("DeleteIndexNo");
  CheckWritableExclusive();
  TIndexFile& index = IndexFileObject();
  const uint32_t root = index.GetRootPageNumber(n);
  if (root != 0) {
    TIndexScope scope(*this);
    SelectIndexNo(n);
    FreeIndexPages(root);
    SetRootPage(0);
    FlushBuffers(TFlushFlag::IndexHeader);
  }
  index.DeleteIndexDesc(n, removeDescriptor);
  keysLeftOut_.reset(n);
  if (carriedRows_.Holds(n)) carriedRows_.Clear();
}

void TDataCursor::SetIndexDesc(uint8_t n, const TIndexDesc& desc) {
  IndexFileObject().SetIndexDesc(n, desc);
  if (n == index_.Number) LoadIndexInfo();
}

void TDataCursor::UpdateIndexDesc(uint8_t n, const TIndexDesc& desc) {
  IndexFileObject().UpdateIndexDesc(n, desc);
  if (n == index_.Number) LoadIndexInfo();
}

// ---- the counted B-tree ------------------------------------------------------------------

void TDataCursor::PushPathLevel() {
  if (!path_.Push()) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
}

bool TDataCursor::KeyExists(const uint8_t* key) {
  TPage* raw = nullptr;
  bool changed = false;
  int tries = 0;
  while (!GetRootPage(raw, changed)) {
    if (!changed) return false;
    if (++tries == kPageReadTries) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
  }
  TPinnedPage page(*this, raw);
  for (uint32_t depth = 1;; ++depth) {
    uint32_t position = 0;
    const bool found = page->FindKey(*this, key, position);
    if (page->IsLeaf()) return found;
    if (depth >= kMaxBTreeLevels) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
    TPage* child = nullptr;
    if (!GetPage(page->GetEntryRef(position), child)) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
    page.Reset(child);
  }
}

bool TDataCursor::IsKeyViolation(const uint8_t* key) {
  if (!index_.Unique && index_.Number != kSysDeletedSlot && index_.Number != kSysTextSlot) return false;
  return KeyExists(key);
}

void TDataCursor::RaiseKeyViolation() const {
  const std::string_view index = index_.Name().empty() ? std::string_view("Primary") : index_.Name();
  ReportEngineError(OSTREL_KEYVIOL, {.Database = GetDatabaseName(), .Table = tableName_, .Index = index});
}

bool TDataCursor::DescendToLeaf(const uint8_t* key, bool forInsert, TPage*& leaf, TPathPins* above) {
  // Keys that arrive in ascending order (a counter, the record-state key)
  // belong after the index's last key. While an index's inserts keep going
  // there, the descent follows the last entry of every level without a
  // search and compares the key once, with the last key of the last leaf:
  // an entry above a leaf is never above the first key of its page, so a
  // key after the last one could be led nowhere else.
  const bool alongLastEntries = forInsert && insertsAtEnd_[index_.Number];
  leaf = nullptr;
  if (above != nullptr) above->Release();
  TPage* raw = nullptr;
  bool changed = false;
  int tries = 0;
  while (!GetRootPage(raw, changed)) {
    if (!changed) return false;
    if (++tries == kPageReadTries) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
  }
  // Only the levels down to the leaf are ever read, and each one the walk
  // enters is cleared by Push: clearing all 64 levels of both lists ahead
  // cost as much as a page search on every insert and delete.
  path_.SetLevel(1);
  path_.SetPage(1, raw->PageNumber());
  path_.SetKey(1, 0);
  TPinnedPage page(*this, raw);
  for (;;) {
    uint32_t position = 0;
    if (alongLastEntries) {
      position = page->KeyCount();
      if (page->IsLeaf() && (position == 0 || page->NextPage() != 0 ||
                             CompareKeys(page->GetKey(position), key, index_.KeySize) >= 0)) {
        // Not after the last key: search from the root.
        insertsAtEnd_[index_.Number] = false;
        page.Reset(nullptr);
        return DescendToLeaf(key, forInsert, leaf, above);
      }
    } else if (forInsert) {
      page->FindInsertPos(*this, key, position);
    } else {
      page->FindChildPos(*this, key, position);
    }
    if (page->IsLeaf()) {
      path_.SetCurrentKey(position);
      break;
    }
    if (position == 0) position = 1;
    path_.SetCurrentKey(position);
    const uint32_t childNumber = page->GetEntryRef(position);
    PushPathLevel();
    TPage* child = nullptr;
    if (!GetPage(childNumber, child)) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
    path_.SetPage(path_.Level(), childNumber);
    // The tree change that follows takes the page over pinned rather than
    // fetching it again.
    if (above != nullptr && above->Push(page.get())) page.Detach();
    page.Reset(child);
  }
  if (forInsert) insertsAtEnd_[index_.Number] = page->NextPage() == 0 && path_.CurrentKey() == page->KeyCount();
  leaf = page.Detach();
  return true;
}

bool TDataCursor::AppendKeyAtEnd(const uint8_t* key, uint32_t recordNumber) {
  // The common case of keys in ascending order (the record-state key of
  // every append, a counter): the key goes after the last key of the last
  // leaf, which has room. The walk down the last entries keeps each page
  // pinned, so that the counts above the leaf are raised without fetching
  // the path again and without planning splits that cannot happen. Anything
  // else (a full leaf, a key not after the last one, an unexpected page)
  // changes nothing here and is left to the general insert.
  TPage* raw = nullptr;
  bool changed = false;
  if (!GetRootPage(raw, changed)) return false;
  std::array<TPage*, kMaxBTreeLevels> pages;
  size_t depth = 0;
  pages[depth++] = raw;
  // Each page here came pinned from the index file, whose release is the
  // page's own: released directly, without finding the file again per page.
  const auto releaseAll = [&] {
    for (size_t i = 0; i < depth; ++i) pages[i]->Release();
  };
  try {
    // Each level the walk enters is cleared by Push; the levels below the
    // new depth are never read.
    path_.SetLevel(1);
    path_.SetPage(1, raw->PageNumber());
    path_.SetKey(1, 0);
    TPage* page = raw;
    if (page->PageType() != ptRoot && page->PageType() != ptRootLeaf) {
      releaseAll();
      return false;
    }
    while (!page->IsLeaf()) {
      const uint32_t last = page->KeyCount();
      if (last == 0 || depth >= kMaxBTreeLevels || (depth > 1 && page->PageType() != ptInterior)) {
        releaseAll();
        return false;
      }
      path_.SetCurrentKey(last);
      const uint32_t childNumber = page->GetEntryRef(last);
      TPage* child = nullptr;
      if (!path_.Push() || !GetPage(childNumber, child)) {
        releaseAll();
        return false;
      }
      pages[depth++] = child;
      path_.SetPage(path_.Level(), childNumber);
      page = child;
    }
    const uint32_t last = page->KeyCount();
    // The record-state key, which every append adds, orders as plain bytes.
    const auto notAfterLast = [&] {
      const uint8_t* lastKey = page->GetKey(last);
      if (lastKey == nullptr || index_.Number != kSysDeletedSlot) return CompareKeys(lastKey, key, index_.KeySize) >= 0;
      if (index_.KeySize <= 16) return CompareShortBytes(lastKey, key, index_.KeySize) >= 0;
      return std::memcmp(lastKey, key, index_.KeySize) >= 0;
    };
    if (last == 0 || last + 1u > page->GetMaxKeys() || page->IsCompressedLeaf() || page->NextPage() != 0 ||
        (depth > 1 && page->PageType() != ptLeaf) || page->KeySize() != index_.KeySize || notAfterLast()) {
      releaseAll();
      return false;
    }
    // A leaf of fixed-size entries whose new key goes after its last: the
    // entry is written in place at the end, with its record, in one step
    // (no slot opened by moving the entries after it, none of which exist).
    page->AppendEntry(key, recordNumber, 1);
    path_.SetCurrentKey(last + 1u);
    // Each page above leads to this leaf through its last entry, whose
    // subtree holds one key more now.
    for (size_t i = 0; i + 1 < depth; ++i) {
      TPage* above = pages[i];
      const uint32_t entry = above->KeyCount();
      above->SetEntryKeyCount(entry, above->GetEntryKeyCount(entry) + 1u);
    }
  } catch (...) {
    releaseAll();
    throw;
  }
  releaseAll();
  return true;
}

void TDataCursor::InsertKey(const uint8_t* key, uint32_t recordNumber) {
  if (insertsAtEnd_[index_.Number] && AppendKeyAtEnd(key, recordNumber)) return;
  TPage* leaf = nullptr;
  TPathPins above(*this);
  if (!DescendToLeaf(key, true, leaf, &above)) {
    // An empty index: the key becomes a root that is a leaf.
    TPage* root = nullptr;
    AllocatePage(root);
    TPinnedPage page(*this, root);
    page->SetPageType(ptRootLeaf);
    page->SetDirty(true);
    SetRootPage(page->PageNumber());
    path_.Clear();
    path_.SetPage(1, page->PageNumber());
    path_.SetKey(1, 0);
    page->InsertKey(*this, key, recordNumber, 1);
    return;
  }
  TPinnedPage page(*this, leaf);
  page->InsertKey(*this, key, recordNumber, 1, above.Pages(), above.Count());
}

void TDataCursor::DeleteKey(const uint8_t* key) {
  // The descent searches each level as KeyExists does, so the leaf it ends
  // on holds the key if the index does: one descent checks and deletes.
  TPage* leaf = nullptr;
  TPathPins above(*this);
  if (!DescendToLeaf(key, false, leaf, &above)) RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
  TPinnedPage page(*this, leaf);
  const uint32_t at = path_.CurrentKey();
  if (at < 1 || at > page->KeyCount() || CompareKeys(page->GetKey(at), key, index_.KeySize) != 0) {
    RaiseIndexError(OSTREL_INDEXCORRUPT, index_.Name());
  }
  page->DeleteKey(*this, above.Pages(), above.Count());
}

bool TDataCursor::PathLeadsToKey(const uint8_t* key, TPage*& leaf, TPathPins& above) {
  // Sound only if, as the pages stand now, the path begins at the index's
  // root, every page above the leaf still leads to the next through the
  // entry the path took, and the leaf holds the key at the path's slot. A
  // change through another cursor since the path was walked breaks one of
  // these, and the caller descends again.
  leaf = nullptr;
  above.Release();
  const uint32_t depth = path_.Level();
  TIndexFile& file = IndexFileObject();
  if (!path_.LevelValid() || file.GetRootPageNumber(index_.Number) != path_.Page(1)) return false;
  for (uint32_t d = 1; d <= depth; ++d) {
    const uint32_t number = path_.Page(d);
    if (number == 0 || !file.IsValidPageNumber(number)) return false;
    TPage* raw = nullptr;
    if (!GetPage(number, raw)) return false;
    TPinnedPage page(*this, raw);
    const uint32_t slot = path_.Key(d);
    if (slot < 1 || slot > page->KeyCount() || page->PageType() == ptParam) return false;
    if (d < depth) {
      if (page->IsLeaf() || page->GetEntryRef(slot) != path_.Page(d + 1)) return false;
      // Kept pinned for the tree change, which takes it over.
      if (above.Push(page.get())) page.Detach();
      continue;
    }
    if (!page->IsLeaf() || page->KeySize() != index_.KeySize ||
        CompareKeys(page->GetKey(slot), key, index_.KeySize) != 0) {
      return false;
    }
    leaf = page.Detach();
  }
  return leaf != nullptr;
}

void TDataCursor::DeleteKeyOnPath(const uint8_t* key) {
  TPage* leaf = nullptr;
  TPathPins above(*this);
  if (!PathLeadsToKey(key, leaf, above)) {
    above.Release();
    DeleteKey(key);
    return;
  }
  TPinnedPage page(*this, leaf);
  page->DeleteKey(*this, above.Pages(), above.Count());
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNumber) {
  // A missing old key fails in DeleteKey before anything changes.
  DeleteKey(oldKey);
  InsertKey(newKey, recordNumber);
}

void TDataCursor::RebuildDeletedIndex() {
  LockTableForWrite();
  try {
    SetNoPrimaryIndex(true);
    {
      TIndexScope scope(*this);
      SelectIndexNo(kSysDeletedSlot);
      uint32_t live = 0;
      if (BuildIndexBottomUp(false, live)) {
        for (uint32_t i = 0; i < live; ++i) IncRecordCount();
      } else {
        const uint32_t slots = GetRecordSlotCount();
        std::vector<uint8_t> image(recordSize_);
        std::vector<uint8_t> key(kMaxKeySize);
        for (uint32_t i = 1; i <= slots; ++i) {
          const bool deleted = ReadSlotImage(*this, i, image);
          if (!deleted) IncRecordCount();
          BuildDeletedKey(image.data(), key.data());
          InsertKey(key.data(), i);
        }
      }
    }
    FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  } catch (...) {
    UnlockTableForWrite();
    throw;
  }
  UnlockTableForWrite();
}

bool TDataCursor::BuildLiveStateKeys(std::span<const std::pair<int32_t, uint32_t>> entries) {
  if (!CanBuildBottomUp()) return false;
  // Equal or falling numbers (a wrapped counter) would not make a tree.
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i - 1].first >= entries[i].first) return false;
  }
  TIndexFile& file = IndexFileObject();
  file.ReleaseSlotPagesForBuild(kSysDeletedSlot);
  TIndexBulkBuilder builder(file, *this, kSysDeletedSlot);
  // A live record's key: the live flag (0), then its auto-increment number.
  // The keys go to the builder a batch at a time, so that a page takes
  // many at once and the memory stays that of one batch.
  constexpr size_t kBatch = 256;
  const size_t keySize = index_.KeySize;
  std::vector<uint8_t> keys(kBatch * keySize, 0);
  std::array<uint32_t, kBatch> records{};
  for (size_t at = 0; at < entries.size(); at += kBatch) {
    const size_t n = std::min(kBatch, entries.size() - at);
    for (size_t i = 0; i < n; ++i) {
      IntegerToKey(entries[at + i].first, keys.data() + i * keySize + 1);
      records[i] = entries[at + i].second;
    }
    builder.AddRun(keys.data(), keySize, records.data(), static_cast<uint32_t>(n));
  }
  builder.Finish();
  return true;
}

bool TDataCursor::BuildSequentialLiveStateKeys(uint32_t rows) {
  // Auto-increment numbers past INT32_MAX would wrap and make no tree.
  // The key holds the live flag and the number (the slot's own size, 5).
  if (rows > static_cast<uint32_t>(INT32_MAX) || index_.KeySize < 5 || !CanBuildBottomUp()) return false;
  TIndexFile& file = IndexFileObject();
  file.ReleaseSlotPagesForBuild(kSysDeletedSlot);
  TIndexBulkBuilder builder(file, *this, kSysDeletedSlot);
  // A live record's key: the live flag (0), then its auto-increment number
  // as IntegerToKey stores it (big-endian, sign bit flipped), the rest of
  // the key zero. The keys go to the builder a batch at a time, so that a
  // page takes many at once and the memory stays that of one batch.
  constexpr uint32_t kBatch = 256;
  const size_t keySize = index_.KeySize;
  std::array<uint8_t, kBatch * 8> shortKeys;
  std::vector<uint8_t> longKeys;
  uint8_t* keys = shortKeys.data();
  if (keySize > 8) {
    longKeys.resize(kBatch * keySize);
    keys = longKeys.data();
  }
  std::array<uint32_t, kBatch> records;
  for (uint32_t at = 0; at < rows; at += kBatch) {
    const uint32_t n = std::min(kBatch, rows - at);
    uint8_t* key = keys;
    for (uint32_t i = 0; i < n; ++i, key += keySize) {
      const uint32_t number = at + i + 1;
      uint32_t stored = number ^ 0x80000000u;
      if constexpr (std::endian::native == std::endian::little) stored = __builtin_bswap32(stored);
      key[0] = 0;
      std::memcpy(key + 1, &stored, 4);
      if (keySize > 5) std::memset(key + 5, 0, keySize - 5);
      records[i] = number;
    }
    builder.AddRun(keys, keySize, records.data(), n);
  }
  builder.Finish();
  return true;
}

void TDataCursor::RebuildDeletedIndexOfSortedRows(uint32_t rows) {
  bool built = false;
  LockTableForWrite();
  try {
    SetNoPrimaryIndex(true);
    {
      TIndexScope scope(*this);
      SelectIndexNo(kSysDeletedSlot);
      // Rows sorted into the emptied table: record i holds auto-increment i.
      built = BuildSequentialLiveStateKeys(rows);
      if (built && rows > 0) {
        TIndexFile& file = IndexFileObject();
        file.SetRecordCount(file.GetRecordCount() + rows);
      }
    }
    if (built) FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  } catch (...) {
    UnlockTableForWrite();
    throw;
  }
  UnlockTableForWrite();
  if (!built) RebuildDeletedIndex();
}

// ---- forwarders -------------------------------------------------------------------------------

void TDataCursor::SetRootPage(uint32_t page) {
  IndexFileObject().SetRootPage(index_.Number, page);
}

void TDataCursor::SetParamPage(uint32_t page) {
  IndexFileObject().SetParamPage(index_.Number, page);
}

void TDataCursor::AllocatePage(TPage*& page) {
  IndexFileObject().AllocatePage(*this, page);
}

void TDataCursor::FreePage(TPage* page) {
  IndexFileObject().FreePage(*this, page);
}

bool TDataCursor::GetRootPage(TPage*& page, bool& changed) {
  return IndexFileObject().GetRootPage(*this, page, changed);
}

bool TDataCursor::GetParamPage(TPage*& page) {
  bool changed = false;
  return IndexFileObject().GetParamPage(*this, page, changed);
}

bool TDataCursor::GetPage(uint32_t pageNumber, TPage*& page) {
  return IndexFileObject().GetPage(*this, pageNumber, page, false);
}

bool TDataCursor::GetCachedPage(uint32_t pageNumber, TPage*& page) {
  return IndexFileObject().GetCachedPage(*this, pageNumber, page);
}

void TDataCursor::ReleasePage(TPage* page) {
  if (page != nullptr) IndexFileObject().ReleasePage(page);
}

TPage* TDataCursor::NewPageObject() {
  return IndexFileObject().NewPageObject();
}

void TDataCursor::FreePageObject(TPage*& page) {
  IndexFileObject().FreePageObject(page);
}

void TDataCursor::IncRecordCount() {
  IndexFileObject().IncRecordCount();
}

void TDataCursor::DecRecordCount() {
  IndexFileObject().DecRecordCount();
}

TRecord* TDataCursor::NewRecordObject() {
  return DataFileObject().NewRecordObject();
}

void TDataCursor::FreeRecordObject(TRecord*& record) {
  DataFileObject().FreeRecordObject(record);
}

bool TDataCursor::GetRecord(uint32_t recordNumber, TRecord*& record, TReadHint hint) {
  // Along an index, or through the visible records of a filter, the cursor
  // says how far a group read is worth it.
  return DataFileObject().GetRecord(this, recordNumber, hint != TReadHint::None, !IsNaturalOrder() || navigateByBitmap_,
                                    hint != TReadHint::Backward, record);
}

bool TDataCursor::GetRecord(uint32_t recordNumber, TRecord*& record, uint8_t directionHint) {
  return GetRecord(recordNumber, record, static_cast<TReadHint>(directionHint));
}

void TDataCursor::ReleaseRecord(TRecord* record) {
  DataFileObject().ReleaseRecord(record);
}

uint32_t TDataCursor::GetFreeRecordNumber() {
  return DataFileObject().GetFreeRecordNumber();
}

bool TDataCursor::GetBlobBlock(uint32_t blockNumber, bool readAhead, TBlobBlock*& block,
                               uint32_t blocksWanted) {
  return BlobFileObject().GetBlock(this, blockNumber, block, blocksWanted, readAhead);
}

TBlobFile* TDataCursor::LocalBlobFile() {
  if (remote_ || table_ == nullptr || !table_->HasBlobFile()) return nullptr;
  return &BlobFileObject();
}

TBlobBlock* TDataCursor::NewBlobBlock() {
  return BlobFileObject().AllocateBlock(this);
}

void TDataCursor::ReleaseBlobBlock(TBlobBlock* block) {
  BlobFileObject().ReleaseBlock(block);
}

uint32_t TDataCursor::GetBlobBlockSize() const {
  return DataFileObject().GetBlobBlockSize();
}

uint32_t TDataCursor::GetBlobBlockDataSize() const {
  return GetBlobBlockSize() - 18;
}

uint32_t TDataCursor::BlobBlocksNeeded(uint32_t bytes) const {
  return BlobBlocksFor(bytes, GetBlobBlockDataSize());
}

bool TDataCursor::FreeBlobBlocks(uint32_t& firstBlock, uint32_t stamp, bool fixOwners) {
  if (!table_->HasBlobFile()) return true;
  return BlobFileObject().FreeBlob(this, firstBlock, fixOwners, stamp);
}

bool TDataCursor::FreeBlobChainTail(uint32_t block, uint32_t blocks, uint32_t stamp, bool fixOwners) {
  if (!table_->HasBlobFile()) return true;
  return BlobFileObject().FreeBlockChain(this, block, fixOwners, stamp, blocks);
}

}  // namespace ostrel
