// TDataCursor: which records a cache miss may read ahead for the cursor,
// and the window of records a walk of key searches reads ahead.
#include <algorithm>
#include <cstring>

#include "db/engine/cursor/CursorPagePin.h"
#include "db/engine/cursor/CursorPosition.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"

namespace ostrel {

void TDataCursor::CollectRecordsAhead(uint32_t maximum, bool forward, std::vector<uint32_t>& out) {
  out.clear();
  if (maximum == 0 || remote_ || bof_ || eof_ || gapSide_ != 0 || currentRecord_ == 0) return;
  const TRecordsBitmap& visible = sets_.Visible();
  if (IsNaturalOrder()) {
    // Without a filter the walk reads consecutive slots, which group reads
    // already take together.
    if (!navigateByBitmap_) return;
    int32_t r = BitmapPosition();
    int32_t ordinal = 0;  // the walk's count is not wanted
    while (out.size() < maximum && (forward ? visible.FindNext(r, 1, ordinal) : visible.FindPrior(r, 1, ordinal)))
      out.push_back(static_cast<uint32_t>(r));
    return;
  }
  const uint32_t pageNumber = path_.CurrentPage();
  const uint32_t slot = path_.CurrentKey();
  if (pageNumber == 0 || !IndexFileObject().IsValidPageNumber(pageNumber)) return;
  TPagePin pin(*this);
  if (!GetPage(pageNumber, pin.page) || pin.page == nullptr) {
    pin.page = nullptr;
    return;
  }
  const TPage& page = *pin.page;
  const uint32_t keys = page.KeyCount();
  // Only where the path still leads to the cursor's own entry; a compressed
  // leaf holds no keys to compare with the range.
  if (!page.IsLeaf() || page.IsCompressedLeaf() || slot < 1 || slot > keys ||
      page.GetEntryRef(slot) != currentRecord_)
    return;
  const uint8_t* bound = nullptr;
  if (rangeActive_) bound = forward ? upperKey_.data() : lowerKey_.data();
  for (uint32_t s = slot; out.size() < maximum;) {
    if (forward ? s >= keys : s <= 1) break;
    s = forward ? s + 1 : s - 1;
    // Keys only grow (shrink) along the walk: past the range's far end
    // nothing more is read.
    if (bound != nullptr) {
      const int side = CompareKeys(page.GetKey(s), bound, index_.KeySize);
      if (forward ? side > 0 : side < 0) break;
    }
    const uint32_t ref = page.GetEntryRef(s);
    if (navigateByBitmap_ && !visible.GetBit(static_cast<int32_t>(ref))) continue;
    out.push_back(ref);
  }
}

bool TDataCursor::CollectWantedRecords(uint32_t maximum, std::vector<uint32_t>& out) {
  out.clear();
  if (wantedAfterMiss_.empty()) return false;
  out.assign(wantedAfterMiss_.begin(), wantedAfterMiss_.begin() + std::min<size_t>(maximum, wantedAfterMiss_.size()));
  return true;
}

void TDataCursor::CollectEntriesAhead(uint32_t maximum, std::vector<uint32_t>& out) {
  out.clear();
  if (maximum == 0 || remote_ || bof_ || eof_ || gapSide_ != 0 || currentRecord_ == 0 || IsNaturalOrder()) return;
  TIndexFile& file = IndexFileObject();
  uint32_t pageNumber = path_.CurrentPage();
  uint32_t slot = path_.CurrentKey();
  if (pageNumber == 0 || !file.IsValidPageNumber(pageNumber)) return;
  const TRecordsBitmap& visible = sets_.Visible();
  const uint8_t* bound = rangeActive_ ? upperKey_.data() : nullptr;
  // Only records are taken from the walk, never a position: a link that
  // looks wrong just ends it (the searches find their own entries).
  const uint32_t maxLeaves = file.GetPageCount();
  uint32_t previous = 0;
  for (uint32_t leaves = 0; leaves <= maxLeaves && out.size() < maximum; ++leaves) {
    TPagePin pin(*this);
    // The first leaf is the search's own (cached); the next ones are what
    // its links name.
    const bool pinned = leaves == 0 ? GetCachedPage(pageNumber, pin.page) : GetPage(pageNumber, pin.page);
    if (!pinned || pin.page == nullptr) {
      pin.page = nullptr;
      return;
    }
    const TPage& page = *pin.page;
    const uint32_t keys = page.KeyCount();
    if (!page.IsLeaf() || page.KeySize() != index_.KeySize || keys == 0) return;
    if (leaves > 0 && page.PrevPage() != previous) return;
    if (leaves == 0) {
      // The path must still lead to the cursor's own entry.
      if (slot < 1 || slot > keys || page.GetEntryRef(slot) != currentRecord_) return;
      out.push_back(currentRecord_);
    }
    for (uint32_t s = slot + 1; s <= keys && out.size() < maximum; ++s) {
      if (bound != nullptr && CompareKeys(page.GetKey(s), bound, index_.KeySize) > 0) return;
      const uint32_t ref = page.GetEntryRef(s);
      if (navigateByBitmap_ && !visible.GetBit(static_cast<int32_t>(ref))) continue;
      out.push_back(ref);
    }
    const uint32_t next = page.NextPage();
    if (next == 0 || !file.IsValidPageNumber(next)) return;
    previous = pageNumber;
    pageNumber = next;
    slot = 0;
  }
}

bool TDataCursor::ReadSearchAhead(uint32_t n, bool& restart, bool walk) {
  restart = false;
  if (remote_ || bof_ || eof_ || gapSide_ != 0 || currentRecord_ != n || IsNaturalOrder()) return false;
  TDataFile& data = DataFileObject();
  const size_t cacheRecords = data.RecordCacheCapacity();
  const uint32_t wanted = searchAhead_.WindowWanted(
      path_.CurrentPage(), path_.CurrentKey(),
      walk ? TCursorSearchAhead::MostForWalk(cacheRecords)
           : TCursorSearchAhead::MostForSearches(recordSize_, cacheRecords));
  if (wanted == 0) return false;
  std::vector<uint32_t>& entries = aheadEntries_;
  entries.reserve(wanted);
  CollectEntriesAhead(wanted, entries);
  if (entries.empty() || entries.front() != n) return false;
  if (!searchAhead_.Fill(data, *this, entries, recordSize_, restart)) return false;
  // A leaf read on the way may have found another user's change and moved
  // the cursor: it is asked again.
  if (currentRecord_ != n || bof_ || eof_) {
    restart = true;
    return false;
  }
  const uint8_t* image = searchAhead_.Image(data, n);
  if (image == nullptr) return false;
  std::memcpy(recordBuffer_.data(), image, recordSize_);
  return true;
}

bool TDataCursor::ReadWalkAhead(uint32_t n, bool& restart) {
  restart = false;
  if (remote_ || IsNaturalOrder()) return false;
  TDataFile& data = DataFileObject();
  if (const uint8_t* image = searchAhead_.Image(data, n)) {
    std::memcpy(recordBuffer_.data(), image, recordSize_);
    return true;
  }
  const int32_t named = GetRecordCount();
  if (named <= 0 || static_cast<size_t>(named) <= data.RecordCacheCapacity()) return false;
  if (carriedRows_.Holds(index_.Number) && ReadCarriedRow(n, restart)) return true;
  if (restart) return false;
  return ReadSearchAhead(n, restart, true);
}

bool TDataCursor::ReadCarriedRow(uint32_t n, bool& restart) {
  restart = false;
  // Where the walk stands in the index: counted once when a search left it
  // uncounted and no window of the copies is at hand yet.
  if (ordinal_ == kUnknownOrdinal && !carriedRows_.Loaded()) {
    KnownOrdinal();
    // The count's descent may have found another user's change and moved
    // the cursor: it is asked again.
    if (currentRecord_ != n || bof_ || eof_) {
      restart = true;
      return false;
    }
    // An index that keeps no counts cannot say where its entries stand:
    // the copies are of no use to it, and asking at every record would
    // cost a descent each.
    if (ordinal_ == kUnknownOrdinal) {
      carriedRows_.Clear();
      return false;
    }
  }
  // Another window of the copies is read instead of the data file, after
  // the look a read of the data file makes there.
  const bool look = !sessionSettings_.StrictChangeDetection || DefersReadLock();
  const uint8_t* image = carriedRows_.Image(DataFileObject(), *this, look, n, ordinal_, restart);
  if (image == nullptr) return false;
  std::memcpy(recordBuffer_.data(), image, recordSize_);
  return true;
}

}  // namespace ostrel
