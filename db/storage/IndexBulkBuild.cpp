/*
 * Builds an index tree bottom-up from keys that arrive in ascending order, filling pages in turn
 * instead of inserting. Add and AddRun append to the leaf level; when a page is full, Push links a
 * new page after it and holds the full one back until the next fills. Emit then writes it and
 * pushes its first key, page number and key count one level up, adding levels as needed. Finish
 * evens out the last two pages of each level, emits them and makes the single page left on the top
 * level the root.
 */
#include "db/storage/IndexBulkBuild.h"

#include <algorithm>
#include <cstring>

#include "db/base/EngineErrors.h"

namespace ostrel {

namespace {

// The file limits the index file keeps to when it hands out a new page.
constexpr uint32_t kLastPageNumber = 2000000000u;
// StartPage refuses a new page number above kLastPageNumber, or one whose end would lie beyond
// kLargestIndexFile bytes, with OSTREL_TABLEFULL.
constexpr int64_t kLargestIndexFile = 4000000000LL;

}  // namespace

TIndexBulkBuilder::TIndexBulkBuilder(TIndexFile& file, IStorageCursor& cursor, uint8_t slot)
    : file_(file),
      cursor_(cursor),
      slot_(slot),
      desc_(file.GetIndexDesc(slot)),
      keySize_(desc_.KeySize()),
      format_{desc_.KeySize(), desc_.Unique(), desc_.Compression()},
      lastKey_(desc_.KeySize()) {
  // The key size sizes lastKey_ and every key copy, so a zero or oversized one fails as corruption
  // before any page is taken.
  if (keySize_ == 0 || keySize_ > kMaxKeySize) file_.Fail(OSTREL_INDEXCORRUPT);
}

TIndexBulkBuilder::~TIndexBulkBuilder() {
  FreePages();
}

// Releases only pages still held on a level; Emit nulls the pointers it hands off, so no page is
// freed twice.
void TIndexBulkBuilder::FreePages() {
  for (TLevel& level : levels_) {
    if (level.Current != nullptr) file_.FreePageObject(level.Current);
    if (level.Previous != nullptr) file_.FreePageObject(level.Previous);
    level.Current = level.Previous = nullptr;
  }
}

// True for the first key, then only for a key strictly after the last one by the cursor's
// comparison, so duplicates are refused; Add and AddRun do not check this themselves.
bool TIndexBulkBuilder::Accepts(const uint8_t* key) {
  return keys_ == 0 || cursor_.CompareKeys(lastKey_.data(), key, keySize_) < 0;
}

void TIndexBulkBuilder::Add(const uint8_t* key, uint32_t recordNumber) {
  if (finished_) file_.Fail(OSTREL_INDEXCORRUPT);
  Push(0, key, recordNumber, 1);
  std::memcpy(lastKey_.data(), key, keySize_);
  ++keys_;
}

// Keys lie stride bytes apart. Example, uncompressed, capacity 10, page holding 7, count 5: three
// keys go in one AppendLeafEntries call, the fourth takes the Push path and starts a new page, and
// the fifth is appended there.
void TIndexBulkBuilder::AddRun(const uint8_t* keys, size_t stride, const uint32_t* records, uint32_t count) {
  if (finished_) file_.Fail(OSTREL_INDEXCORRUPT);
  if (count == 0) return;
  const bool compressed = format_.Compression != TKeyCompression::None;
  uint32_t i = 0;
  while (i < count) {
    TLevel* lv = levels_.empty() ? nullptr : &levels_[0];
    uint32_t n = 0;
    uint32_t packed = 0;
    if (lv != nullptr && lv->Current != nullptr) {
      TPage& page = *lv->Current;
      if (compressed) {
        // What Fits finds key by key: each entry's stored size after the
        // one before it.
        packed = lv->PackedSize;
        // The first key of the run is measured against the page's last key (keys count from 1), or
        // against none on an empty page.
        const uint8_t* previous = page.KeyCount() > 0 ? page.GetKey(page.KeyCount()) : nullptr;
        for (uint32_t j = i; j < count; ++j) {
          const uint8_t* key = keys + size_t{j} * stride;
          uint8_t prefix = 0, trailing = 0;
          ComputeEntryCounts(format_, previous, key, prefix, trailing);
          const uint32_t size = packed + static_cast<uint32_t>(PackedEntrySize(format_, prefix, trailing));
          // Stops at the first key whose entry would overflow the page; packed keeps the size up
          // to the last key that fits.
          if (size > kPageDataSize) break;
          packed = size;
          previous = key;
          ++n;
        }
      } else if (page.KeyCount() < lv->Capacity) {
        n = std::min<uint32_t>(count - i, lv->Capacity - page.KeyCount());
      }
    }
    if (n == 0) {
      // No page yet, or the page is full: the one-key path starts the next.
      Push(0, keys + size_t{i} * stride, records[i], 1);
      ++i;
      continue;
    }
    lv->Current->AppendLeafEntries(keys + size_t{i} * stride, stride, records + i, n);
    if (compressed) lv->PackedSize = packed;
    i += n;
  }
  // The run's last key becomes the comparison point for Accepts.
  std::memcpy(lastKey_.data(), keys + size_t{count - 1} * stride, keySize_);
  keys_ += count;
}

TPage* TIndexBulkBuilder::StartPage(size_t level) {
  // The slot's freed pages first, so that rebuilding an index does not grow the file.
  uint32_t number = file_.TakeFreePageForBuild(slot_);
  if (number == 0) {
    number = file_.GetNextPageNumber(slot_);
    // A page number counts as occupying bytes up to (number + 1) page sizes, so the file size
    // check covers the page's end.
    if (number > kLastPageNumber ||
        (static_cast<int64_t>(number) + 1) * static_cast<int64_t>(kIndexPageSize) > kLargestIndexFile) {
      file_.Fail(OSTREL_TABLEFULL);
    }
    file_.SetNextPageNumber(slot_, number + 1);
  }
  TPage* page = file_.NewPageObject();
  page->Bind(slot_, desc_);
  page->Clear();
  page->SetPageNumber(number);
  // Every page starts as leaf or interior; Emit turns the top one into a root.
  page->SetPageType(level == 0 ? ptLeaf : ptInterior);
  return page;
}

// For a compressed leaf, the stored size with the key is reported in packedSize and checked
// against the page data size; every other page counts keys against Capacity and leaves packedSize
// as given.
bool TIndexBulkBuilder::Fits(size_t level, const uint8_t* key, uint32_t& packedSize) const {
  const TLevel& lv = levels_[level];
  const TPage& page = *lv.Current;
  if (level == 0 && format_.Compression != TKeyCompression::None) {
    uint8_t prefix = 0, trailing = 0;
    ComputeEntryCounts(format_, page.KeyCount() > 0 ? page.GetKey(page.KeyCount()) : nullptr, key, prefix,
                       trailing);
    packedSize = lv.PackedSize + static_cast<uint32_t>(PackedEntrySize(format_, prefix, trailing));
    return packedSize <= kPageDataSize;
  }
  return page.KeyCount() < lv.Capacity;
}

void TIndexBulkBuilder::Push(size_t level, const uint8_t* key, uint32_t reference, uint32_t count) {
  // Levels grow one at a time, since Emit only ever pushes to the level just above.
  if (level == levels_.size()) levels_.emplace_back();
  if (levels_[level].Current == nullptr) {
    levels_[level].Current = StartPage(level);
    levels_[level].PackedSize = 0;
    levels_[level].Capacity = levels_[level].Current->GetMaxKeys();
  }
  uint32_t packed = 0;
  if (!Fits(level, key, packed)) {
    // The full page waits as the previous one until the next fills too, so
    // that the last two can still be evened out.
    if (levels_[level].Previous != nullptr) Emit(level, levels_[level].Previous, false);
    // The level is looked up again after Emit, since Emit's push to the level above can add a
    // level and move levels_.
    TLevel& lv = levels_[level];
    TPage* next = StartPage(level);
    lv.Previous = lv.Current;
    lv.Current = next;
    lv.Previous->SetNextPage(next->PageNumber());
    next->SetPrevPage(lv.Previous->PageNumber());
    lv.PackedSize = 0;
    // Measures the key again against the new, empty page, so that PackedSize counts this key
    // alone.
    Fits(level, key, packed);
  }
  TLevel& lv = levels_[level];
  lv.Current->AppendEntry(key, reference, count);
  lv.PackedSize = packed;
}

// Non-root pages are written, and their first key, page number and total key count are pushed into
// the parent, which can cascade upward.
void TIndexBulkBuilder::Emit(size_t level, TPage*& page, bool root) {
  if (root) page->SetPageType(level == 0 ? ptRootLeaf : ptRoot);
  page->ComputeCompression();
  if (root && file_.KeepsBuiltPages(slot_)) {
    // The root stays cached, unwritten, where the file allows it.
    const uint32_t number = page->PageNumber();
    file_.Table().SetTableChanged();
    file_.CacheBuiltPage(slot_, page);
    page = nullptr;
    file_.SetRootPage(slot_, number);
    return;
  }
  WritePage(*page);
  const uint32_t number = page->PageNumber();
  const uint32_t total = page->GetTotalKeys();
  // The first key is copied out before FreePageObject releases the page it points into.
  const std::vector<uint8_t> first(page->GetKey(1), page->GetKey(1) + keySize_);
  file_.FreePageObject(page);
  page = nullptr;
  if (root) {
    file_.SetRootPage(slot_, number);
  } else {
    Push(level + 1, first.data(), number, total);
  }
}

void TIndexBulkBuilder::Balance(TPage& left, TPage& right) {
  const auto moveOne = [](TPage& from, TPage& to) {
    const uint32_t last = from.KeyCount();
    uint32_t position = 0;
    to.InsertEntry(from.GetKey(last), position);
    to.SetEntryRef(position, from.GetEntryRef(last));
    to.SetEntryKeyCount(position, from.GetEntryKeyCount(last));
    uint32_t removed = last;
    from.RemoveEntry(removed);
  };
  const auto moveBack = [](TPage& from, TPage& to) {
    uint32_t position = to.KeyCount();
    to.InsertEntry(from.GetKey(1), position);
    to.SetEntryRef(position, from.GetEntryRef(1));
    to.SetEntryKeyCount(position, from.GetEntryKeyCount(1));
    uint32_t removed = 1;
    from.RemoveEntry(removed);
  };
  if (left.IsCompressedLeaf()) {
    // By stored size: entries move while the right page is the smaller one
    // and still fits.
    left.ComputeCompression();
    right.ComputeCompression();
    // If a move leaves the right page overfull, the entry goes back and balancing stops.
    while (left.KeyCount() > 1 && right.PackedSize() < left.PackedSize()) {
      moveOne(left, right);
      left.ComputeCompression();
      right.ComputeCompression();
      if (right.IsOverfull()) {
        moveBack(right, left);
        left.ComputeCompression();
        right.ComputeCompression();
        break;
      }
    }
    return;
  }
  const uint32_t total = left.KeyCount() + right.KeyCount();
  while (right.KeyCount() < total / 2) moveOne(left, right);
}

void TIndexBulkBuilder::WritePage(TPage& page) {
  // Taken at the first write: a one-page tree kept in the cache writes none.
  if (buffer_.empty()) buffer_.resize(kIndexPageSize);
  page.StoreToBuffer(buffer_.data());
  file_.WriteBuiltPage(slot_, page.PageNumber(), buffer_.data());
  file_.Table().SetTableChanged();
}

void TIndexBulkBuilder::Finish() {
  if (finished_) return;
  finished_ = true;
  // A level's emits can add the level above while the loop runs, so the loop indexes levels_ and
  // checks its size each pass; with no keys it does nothing and sets no root.
  for (size_t level = 0; level < levels_.size(); ++level) {
    if (levels_[level].Current == nullptr) break;
    // A top level holding one page becomes the root; with two, both are emitted and the next pass
    // reaches the level they filled.
    if (level + 1 == levels_.size() && levels_[level].Previous == nullptr) {
      Emit(level, levels_[level].Current, true);
      break;
    }
    if (levels_[level].Previous != nullptr) {
      Balance(*levels_[level].Previous, *levels_[level].Current);
      Emit(level, levels_[level].Previous, false);
    }
    Emit(level, levels_[level].Current, false);
  }
}

}  // namespace ostrel
