// The record cache of the data file: getting, allocating and freeing records,
// group reads, write-back in runs, trimming and the deleted-record chain.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "db/base/EngineErrors.h"
#include "db/storage/DataFile.h"

namespace ostrel {

namespace {
// What one cached record costs besides its block (object and image): its
// place in the number index (8-byte slots, kept at most half full) and in
// the list (a pointer, the list's room at most twice its count). Counted so
// that the cache's memory, not only its images, stays within the record
// buffer bytes.
constexpr uint32_t kRecordIndexBytes = 2 * 2 * 8 + 2 * 8;
}  // namespace

uint32_t TDataFile::RecordCost() const {
  return static_cast<uint32_t>(TRecord::HeldBytes(header_.RecordSize())) + kRecordIndexBytes;
}

uint32_t TDataFile::CacheTarget() const {
  const TStorageSessionSettings& s = Settings();
  const uint32_t size = header_.RecordSize();
  if (size == 0) return s.RecordBufferCount;
  const size_t bytes = budget_ != nullptr ? shareBytes_ : s.RecordBufferBytes;
  // Never less than one group read (8192 bytes of images), whose records
  // would otherwise evict one another as they arrive.
  const uint32_t group = std::max<uint32_t>(1, 8192 / size);
  const size_t fit = std::max<size_t>(bytes / RecordCost(), group);
  return static_cast<uint32_t>(std::min<size_t>(fit, s.RecordBufferCount));
}

void TDataFile::SetCacheBudget(TCacheBudget* budget) {
  if (budget_ != nullptr) budget_->Leave(this);
  budget_ = budget;
  askState_ = {};
  cache_.SetUseClock(budget != nullptr ? budget->Clock() : nullptr);
  blocks_.SetBudget(budget, budget != nullptr ? this : nullptr);
  if (budget == nullptr) return;
  budget->Join(this);
  shareBytes_ = Settings().RecordBufferBytes;
}

size_t TDataFile::SpareShareBytes() const {
  return Spare(shareBytes_, cache_.Count() * size_t{RecordCost()});
}

bool TDataFile::OldestUse(uint32_t& stamp) const {
  return StampOf(cache_.MruTail(), stamp);
}

size_t TDataFile::GiveShare(size_t bytes, size_t floor) {
  const size_t given = Shrink(shareBytes_, bytes, floor);
  const uint32_t target = CacheTarget();
  while (cache_.Count() > target) {
    TRecord* victim = FindOrMakeVictim();
    if (victim == nullptr) break;
    if (!cache_.Remove(victim)) Raise(OSTREL_FILECORRUPT);
    ReturnToPool(victim);
  }
  cache_.SetCapacity(std::max<size_t>({cache_.Count(), size_t{target}, size_t{1}}));
  return given;
}

bool TDataFile::TakeShare() {
  if (budget_ == nullptr || cache_.Count() >= Settings().RecordBufferCount) return false;
  // Taken a few records at a time, so that a full cache does not ask at
  // every miss.
  const size_t got = budget_->Take(*this, size_t{RecordCost()} * 16, &askState_);
  if (got == 0) return false;
  shareBytes_ += got;
  // The bytes taken are room for as many more records as they pay for,
  // also where the cache already holds more than its share (a group read's
  // worth is kept whatever the share): else another cache gave them up for
  // nothing and a record of this one is evicted all the same.
  const size_t paid = std::min<size_t>(cache_.Count() + std::max<size_t>(1, got / RecordCost()),
                                       Settings().RecordBufferCount);
  cache_.SetCapacity(std::max<size_t>({cache_.Capacity(), CacheTarget(), paid}));
  return cache_.Count() < cache_.Capacity();
}

TRecord* TDataFile::FindOrMakeVictim() {
  TRecord* victim = cache_.FindVictim();
  if (victim == nullptr && (InTransaction() ? SpillRecords() : FlushRecords())) victim = cache_.FindVictim();
  return victim;
}

uint64_t TDataFile::NewImageGenerationRange() {
  static std::atomic<uint64_t> ranges{0};
  return (ranges.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}

void TDataFile::SetUpCache() {
  imageGeneration_ = NewImageGenerationRange();
  const uint32_t size = header_.RecordSize();
  readGroup_ = size == 0 ? 1 : std::max<uint32_t>(1, 8192 / size);
  cache_.SetCapacity(std::max<uint32_t>(1, CacheTarget()));
  // A memory table's file is memory already: a block would only copy it.
  blocks_.SetLayout(InMemory ? 0 : size, DataAreaOffset(header_.FieldCount()));
  windowFirst_ = windowCount_ = 0;
  stats_ = {};
}

bool TDataFile::InWindow(uint32_t recordNumber) const {
  return windowCount_ != 0 && recordNumber >= windowFirst_ && recordNumber - windowFirst_ < windowCount_;
}

void TDataFile::ReturnToPool(TRecord* record) {
  record->ClearRefs();
  pool_.Push(record);
}

TRecord* TDataFile::GetCacheSlot(uint32_t recordNumber, bool loadsImage) {
  TRecord* record = nullptr;
  // A new record is written once and rarely read again soon: it takes no
  // share from the index pages, which a later change would need.
  const bool appended = recordNumber >= header_.NextRecord();
  if (cache_.Count() < cache_.Capacity() || (!appended && TakeShare())) {
    record = pool_.Pop();
  } else {
    TRecord* victim = FindOrMakeVictim();
    if (victim != nullptr) {
      if (!cache_.Remove(victim)) Raise(OSTREL_FILECORRUPT);
      if (loadsImage && victim->RecordSize() == header_.RecordSize()) {
        // What Reset does but for clearing the image: bytes past the record
        // size were never written, the rest is about to be.
        victim->ClearRefs();
        victim->Dirty = false;
      } else {
        victim->Reset();
      }
      record = victim;
    } else {
      // Nothing can leave until the transaction ends. Grow in proportion to
      // the cache, so that the search for a victim that just failed over
      // every cached record is not repeated every few records.
      const size_t limit = MaxCachedBytes / std::max<size_t>(1, header_.RecordSize());
      const size_t step = std::max(kCacheGrowth, cache_.Capacity() / 8);
      const size_t capacity = std::min(cache_.Capacity() + step, limit);
      if (capacity <= cache_.Count()) {
        Raise(OSTREL_OSENOMEM, "the record cache reached its limit inside a transaction");
      }
      cache_.SetCapacity(capacity);
      record = pool_.Pop();
    }
  }
  record->Number = recordNumber;
  return record;
}

bool TDataFile::GetRecord(IStorageCursor* cursor, uint32_t recordNumber, bool readAhead, bool alongIndex,
                          bool forward, TRecord*& record) {
  record = nullptr;
  if (recordNumber == 0 || !Opened()) Raise(OSTREL_FILECORRUPT);
  // The caller may change the record it gets.
  ++imageGeneration_;
  const uint32_t next = header_.NextRecord();
  const uint16_t size = header_.RecordSize();
  if (recordNumber == next) {
    if (next > kMaxRecordCount ||
        DataAreaOffset(header_.FieldCount()) + int64_t{next} * size > kMaxFileBytes) {
      Raise(OSTREL_TABLEFULL);
    }
    TRecord* added = GetCacheSlot(recordNumber);
    added->SetRecordNumber(recordNumber);
    if (!cache_.Insert(added)) {
      ReturnToPool(added);
      Raise(OSTREL_FILECORRUPT);
    }
    header_.SetNextRecord(next + 1);
    headerDirty_ = true;
    added->AddRef();
    record = added;
    return true;
  }

  TRecord* found = cache_.Find(recordNumber, kMruProbe);
  if (found != nullptr) {
    ++stats_.CacheHits;
    found->AddRef();
    record = found;
    return true;
  }

  // A block's stored slots are as trusted as the clean records above, which
  // are taken without the read lock: both were read under the lock and the
  // change check of an earlier miss, and both are dropped at the same points
  // (DiscardRecordCache: every resync after another process's or file
  // object's change, close, emptying, trimming to the header; SetUpCache at
  // open), while each write and truncation of this file object drops the
  // blocks it overlaps (BeforeBytesChange). Records changed here stay in
  // front of the blocks (found above, or laid over from the spill file). So
  // the check comes before the lock, which would cost more than the read.
  // A read ahead in slot order (a scan) reads its group as before: a group
  // read loads many records at one lock, cheaper than taking them one by one.
  if (!blocks_.Empty() && (!readAhead || alongIndex)) {
    if (TRecord* fromBlock = RecordFromBlock(recordNumber, false)) {
      fromBlock->AddRef();
      record = fromBlock;
      return true;
    }
  }

  if (cursor != nullptr && (!Settings().StrictChangeDetection || cursor->DefersReadLock()) &&
      cursor->LockTableForRead()) {
    return false;
  }

  const uint32_t slots = GetPhysicalRecordCount();
  uint32_t count = 1;
  if (readAhead) {
    if (alongIndex && cursor != nullptr) {
      count = std::clamp<uint32_t>(cursor->CountConsecutiveRecords(readGroup_, forward), 1, readGroup_);
    } else {
      count = readGroup_;
    }
    // Never beyond the slots the header knows, in either direction.
    const uint32_t room = forward ? (recordNumber <= slots ? slots - recordNumber + 1 : 1) : recordNumber;
    count = std::min(count, room);
  }
  if (readAhead && alongIndex && cursor != nullptr && !Exclusive && !InTransaction())
    ReadRecordsAhead(*cursor, recordNumber, forward);
  // A lone record's block is read only where its neighbours are likely to
  // be looked up while it is kept (WorthReadingFor); the read ahead above
  // has read it already where the batch has records in it. Inside a
  // transaction a record is read mostly to be changed, and its write-back
  // would drop the block at once: no block is read there (the blocks
  // already read still answer).
  if (count == 1 && blocks_.Enabled() && !InTransaction()) {
    TRecord* fromBlock = RecordFromBlock(recordNumber, false);
    if (fromBlock == nullptr && blocks_.WorthReadingFor(recordNumber, slots)) fromBlock = RecordFromBlock(recordNumber, true);
    if (fromBlock != nullptr) {
      fromBlock->AddRef();
      record = fromBlock;
      return true;
    }
  }
  ReadRecordGroup(recordNumber, count, forward);

  found = cache_.Lookup(recordNumber);
  if (found == nullptr) Raise(OSTREL_FILECORRUPT);
  cache_.Touch(found);
  found->AddRef();
  record = found;
  return true;
}

uint32_t TDataFile::CopyCachedRecords(const uint32_t* numbers, uint32_t count, uint32_t highest, uint16_t size,
                                      uint8_t* out) {
  if (!Opened()) return 0;
  // The next record number is an append, which only GetRecord makes.
  const uint32_t next = header_.NextRecord();
  highest = std::min(highest, next > 0 ? next - 1 : 0);
  // The hits go to the MRU head a run at a time, in their order: a run that
  // was touched in that order before (a walk repeated) moves in one step.
  constexpr uint32_t kRun = 64;
  TRecord* hits[kRun];
  uint32_t copied = 0;
  while (copied < count) {
    const uint32_t run = std::min(count - copied, kRun);
    uint32_t found = 0;
    for (; found < run; ++found) {
      const uint32_t n = numbers[copied + found];
      if (n == 0 || n > highest) break;
      TRecord* record = cache_.Lookup(n);
      if (record == nullptr || record->RecordSize() < size) break;
      std::memcpy(out + size_t{copied + found} * size, record->GetImage(), size);
      hits[found] = record;
    }
    cache_.TouchInOrder({hits, found});
    copied += found;
    if (found < run) break;
  }
  stats_.CacheHits += copied;
  // As a GetRecord and a release would: images were handed out.
  if (copied > 0) ++imageGeneration_;
  return copied;
}

TRecord* TDataFile::RecordFromBlock(uint32_t recordNumber, bool readBlock, bool ahead) {
  const uint16_t size = header_.RecordSize();
  const uint8_t* stored = blocks_.Find(recordNumber, size);
  if (stored != nullptr) {
    if (!ahead) {
      ++stats_.BlockHits;
      blocks_.CountLookup(true);
    }
  } else {
    if (!readBlock) return nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
    TDataBlock* block = blocks_.Prepare(recordNumber, GetPhysicalRecordCount(), first, count);
    if (block == nullptr) return nullptr;
    int32_t read = 0;
    try {
      read = ReadAt(DataAreaOffset(header_.FieldCount()) + int64_t{first - 1} * size, block->Bytes,
                    count * size, true);
    } catch (...) {
      blocks_.Keep(block, 0);
      throw;
    }
    ++stats_.BlockReads;
    // A file shorter than the header says leaves a short block: the slots
    // past its end are read as without blocks, which reports them.
    blocks_.Keep(block, read < 0 ? 0 : static_cast<uint32_t>(read) / size);
    stored = blocks_.Find(recordNumber, size);
    if (stored == nullptr) return nullptr;
  }
  // Copied first: taking a cache slot may write records back, which drops
  // the blocks the write overlaps, or give the blocks' share away.
  blockImage_.assign(stored, stored + size);
  // A transaction's spilled image is newer than the file's.
  if (!spill_.Empty()) spill_.Overlay(recordNumber, 1, blockImage_.data());
  TRecord* slot = GetCacheSlot(recordNumber, true);
  slot->LoadImage(blockImage_.data());
  // Not cached (looked up by the caller); taking the slot evicted another.
  cache_.InsertAbsent(slot);
  return slot;
}

void TDataFile::ReadRecordGroup(uint32_t recordNumber, uint32_t count, bool forward) {
  ++stats_.GroupReads;
  const uint32_t size = header_.RecordSize();
  uint32_t first = recordNumber;
  if (!forward) {
    first = recordNumber >= count ? recordNumber - count + 1 : 1;
    count = recordNumber - first + 1;
  }
  const uint32_t bytes = count * size;
  windowFirst_ = first;
  windowCount_ = count;
  struct TWindowGuard {
    TDataFile& file;
    ~TWindowGuard() { file.windowFirst_ = file.windowCount_ = 0; }
  } guard{*this};

  uint8_t* buffer = ReadBuffer(bytes);
  const int64_t offset = DataAreaOffset(header_.FieldCount()) + int64_t{first - 1} * size;
  const int32_t read = ReadAt(offset, buffer, bytes, true);
  uint32_t loaded = read < 0 ? 0 : static_cast<uint32_t>(read) / size;
  if (!spill_.Empty()) loaded = OverlaySpilled(first, count, loaded, buffer);
  if (loaded != count) {
    // Appended records may still be only in this process's cache.
    const bool shortAllowed = (Exclusive || InTransaction()) && table_.TableChanged();
    if (!shortAllowed) Raise(OSTREL_READERR);
  }
  if (loaded == count) ++stats_.CompletedGroupReads;
  if (loaded == 0) return;

  // The wanted record is merged last, so it ends at the head of the MRU list
  // and no slot taken for its neighbours can evict it.
  const uint32_t last = first + loaded - 1;
  auto merge = [&](uint32_t number) {
    uint8_t* image = buffer + size_t{number - first} * size;
    TRecord* cached = cache_.Lookup(number);
    if (cached != nullptr) {
      if (!cached->Dirty && !cached->Pinned()) cached->LoadImage(image);
      cache_.Touch(cached);
      return;
    }
    TRecord* slot = GetCacheSlot(number, true);
    slot->LoadImage(image);
    // Not cached (looked up above); taking the slot evicted another number.
    cache_.InsertAbsent(slot);
  };
  if (forward) {
    for (uint32_t n = last; n >= recordNumber && n >= first; --n) merge(n);
  } else {
    for (uint32_t n = first; n <= std::min(last, recordNumber); ++n) merge(n);
  }
}

void TDataFile::ReleaseRecord(TRecord* record) {
  if (record != nullptr) record->Release();
  ++imageGeneration_;
}

uint32_t TDataFile::GetFreeRecordNumber() {
  const uint32_t head = header_.DeletedHead();
  if (head == 0 || table_.NoPrimaryIndex()) return header_.NextRecord();
  return head;
}

bool TDataFile::AllocateRecord(IStorageCursor* cursor, TRecord*& record) {
  record = nullptr;
  const uint32_t slot = GetFreeRecordNumber();
  const bool fromChain = slot != header_.NextRecord();
  TRecord* r = nullptr;
  if (!GetRecord(cursor, slot, false, false, true, r)) return false;
  if (fromChain) {
    // A chain that leads to a live record or outside the file would hand out
    // a slot twice and overwrite a record.
    const uint32_t link = r->GetNextDeleted();
    if (!r->IsDeleted() || link == slot || link > GetPhysicalRecordCount()) {
      ReleaseRecord(r);
      Raise(OSTREL_FILECORRUPT, "the deleted-record chain is damaged");
    }
    SetDeletedHead(link);
  } else {
    SetDeletedHead(r->GetNextDeleted());
  }
  record = r;
  return true;
}

void TDataFile::FreeRecord(TRecord* record) {
  if (record == nullptr || record->IsDeleted()) return;
  ++imageGeneration_;
  const uint32_t free = GetFreeRecordNumber();
  record->SetDeleted(true);
  record->SetNextDeleted(free == header_.NextRecord() ? 0 : free);
  SetDeletedHead(record->Number);
}

void TDataFile::SetDeletedHead(uint32_t slot) {
  if (header_.DeletedHead() == slot) return;
  header_.SetDeletedHead(slot);
  headerDirty_ = true;
}

TRecord* TDataFile::NewRecordObject() {
  return pool_.Pop();
}

void TDataFile::FreeRecordObject(TRecord*& record) {
  if (record == nullptr) return;
  record->ClearRefs();
  pool_.Push(record);
}

uint32_t TDataFile::OverlaySpilled(uint32_t first, uint32_t count, uint32_t fromFile, uint8_t* buffer) {
  // A spilled image is newer than the stored one, and the only one of a slot
  // past the file's end.
  spill_.Overlay(first, count, buffer);
  uint32_t loaded = 0;
  while (loaded < count && (loaded < fromFile || spill_.Contains(first + loaded))) ++loaded;
  return loaded;
}

bool TDataFile::SpillRecords() {
  // A memory table's file is as much memory as its cache: nothing to gain.
  if (cache_.Empty() || !Opened() || InMemory) return false;
  flushList_.clear();
  cache_.CollectDirty(flushList_, [this](const TRecord& r) { return !InWindow(r.Number); });
  if (flushList_.empty()) return false;
  const uint32_t size = header_.RecordSize();
  const std::string directory = table_.Session().GetTempDirectory();
  std::vector<TRecord*> list;
  list.swap(flushList_);
  // As at a write-back, records a few slots apart go in one span, with what
  // the spill file holds between them.
  std::vector<uint32_t> numbers;
  ForEachJoinedSpan(list, JoinGap(), JoinSpan(), kJoinRuns, [&](size_t first, size_t end, bool joined) {
    const uint32_t from = list[first]->Number;
    const uint32_t count = list[end - 1]->Number - from + 1;
    uint8_t* buffer = WriteBuffer(size_t{count} * size);
    if (joined) spill_.ReadSpan(from, count, size, buffer);
    numbers.clear();
    for (size_t k = first; k < end; ++k) {
      list[k]->StoreImage(buffer + size_t{list[k]->Number - from} * size);
      numbers.push_back(list[k]->Number);
    }
    spill_.WriteSpan(directory, from, buffer, count, size, numbers);
    for (size_t k = first; k < end; ++k) list[k]->Dirty = false;
    ++writeBacks_;
    return true;
  });
  list.clear();
  flushList_.swap(list);
  return true;
}

void TDataFile::WriteSpilledRecords() {
  const uint32_t size = header_.RecordSize();
  const int64_t base = DataAreaOffset(header_.FieldCount());
  spill_.ForEachRun(size_t{256} << 10, [&](uint32_t first, const uint8_t* images, uint32_t count) {
    WriteAt(base + int64_t{first - 1} * size, images, count * size);
    table_.SetTableChanged();
    ++stats_.WriteBackRuns;
  });
  spill_.Clear();
}

bool TDataFile::FlushRecords() {
  if (!Opened()) return false;
  // Bytes held back (HoldWrite) are the oldest writes of all.
  const bool held = WriteHeldBytes();
  // A transaction's spilled records reach the file with its commit, before
  // the cached ones, which may be newer images of the same slots.
  const bool spilled = !spill_.Empty() && !InTransaction();
  if (spilled) WriteSpilledRecords();
  if (cache_.Empty()) return spilled || held;
  flushList_.clear();
  cache_.CollectDirty(flushList_, [this](const TRecord& r) { return !InWindow(r.Number); });
  if (flushList_.empty()) return spilled || held;
  std::vector<TRecord*> list;
  list.swap(flushList_);
  const size_t runs = WriteRecordList(list);
  list.clear();
  flushList_.swap(list);
  return runs > 0 || spilled || held;
}

size_t TDataFile::WriteRecordList(const std::vector<TRecord*>& list) {
  const uint32_t size = header_.RecordSize();
  const int64_t base = DataAreaOffset(header_.FieldCount());
  // Records a few slots apart (changes in random order) are written together
  // with the stored slots between them, which go back as they are stored.
  return ForEachJoinedSpan(list, JoinGap(), JoinSpan(), kJoinRuns, [&](size_t first, size_t end, bool joined) {
    const uint32_t from = list[first]->Number;
    const uint32_t bytes = (list[end - 1]->Number - from + 1) * size;
    uint8_t* buffer = WriteBuffer(bytes);
    // Slots past the file's end (appended, not yet written) have no stored
    // bytes to keep: such a span is written run by run.
    if (joined && ReadAt(base + int64_t{from - 1} * size, buffer, bytes, true) != static_cast<int32_t>(bytes)) {
      return false;
    }
    for (size_t k = first; k < end; ++k) list[k]->StoreImage(buffer + size_t{list[k]->Number - from} * size);
    WriteAt(base + int64_t{from - 1} * size, buffer, bytes);
    for (size_t k = first; k < end; ++k) list[k]->Dirty = false;
    ++writeBacks_;
    // A spilled image of a slot written now is older: it must not follow.
    if (!spill_.Empty()) {
      for (size_t k = first; k < end; ++k) spill_.Forget(list[k]->Number);
    }
    table_.SetTableChanged();
    ++stats_.WriteBackRuns;
    return true;
  });
}

uint32_t TDataFile::JoinGap() const {
  return static_cast<uint32_t>(kJoinGapBytes / std::max<uint16_t>(1, header_.RecordSize()));
}

uint32_t TDataFile::JoinSpan() const {
  return static_cast<uint32_t>(kJoinSpanBytes / std::max<uint16_t>(1, header_.RecordSize()));
}

size_t TDataFile::DiscardRecordCache() {
  ++imageGeneration_;
  size_t dropped = 0;
  cache_.TakeAll([&](TRecord* record) {
    if (record->Dirty) ++dropped;
    ReturnToPool(record);
  });
  cache_.SetCapacity(std::max<uint32_t>(1, CacheTarget()));
  blocks_.Drop();
  spill_.Clear();
  recordsDirtied_ = false;
  return dropped;
}

void TDataFile::ClearRecordCache() {
  if (cache_.AnyDirty() || !spill_.Empty()) {
    if (InTransaction()) Raise(OSTREL_FILECORRUPT, "dirty records cannot be written inside a transaction");
    FlushRecords();
    if (cache_.AnyDirty()) Raise(OSTREL_FILECORRUPT, "a pinned record holds unwritten changes");
  }
  DiscardRecordCache();
}

bool TDataFile::DropLruRecord() {
  TRecord* victim = cache_.FindVictim();
  if (victim == nullptr && !InTransaction()) {
    FlushRecords();
    victim = cache_.FindVictim();
  }
  if (victim == nullptr) return false;
  if (!cache_.Remove(victim)) Raise(OSTREL_FILECORRUPT);
  ReturnToPool(victim);
  return true;
}

void TDataFile::TrimRecordCache() {
  const uint32_t target = CacheTarget();
  while (cache_.Count() > target) {
    if (!DropLruRecord()) break;
  }
  cache_.SetCapacity(std::max<size_t>({cache_.Count(), size_t{target}, size_t{1}}));
}

}  // namespace ostrel
