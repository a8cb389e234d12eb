#include "db/engine/cursor/IndexScan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "db/engine/cursor/CursorPagePin.h"
#include "db/engine/cursor/CursorPosition.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"
#include "db/storage/KeyEncoding.h"

namespace ostrel {

namespace {

// The first position in [from, to) at which `pred` turns false (to when it
// never does); pred holds on a leading run of the positions.
template <class Pred>
uint32_t FirstFailing(uint32_t from, uint32_t to, Pred&& pred) {
  while (from < to) {
    const uint32_t mid = from + (to - from) / 2;
    if (pred(mid)) {
      from = mid + 1;
    } else {
      to = mid;
    }
  }
  return from;
}

// FirstFailing for a run expected short (the keys of a range from its
// first one): the positions are tried 1, 2, 4 ... apart from `from`, and the
// search narrows inside the last step. A range of one key is found with two
// comparisons, a long one with about twice a binary search's.
template <class Pred>
uint32_t FirstFailingNear(uint32_t from, uint32_t to, Pred&& pred) {
  uint32_t step = 1;
  while (from < to) {
    const uint32_t probe = from + std::min(step - 1, to - 1 - from);
    if (!pred(probe)) return FirstFailing(from, probe, pred);
    from = probe + 1;
    step *= 2;
  }
  return from;
}

// -1, 0 or 1 as memcmp of the first `n` bytes orders them, the short keys
// of numbers and dates without a library call.
int CompareKeyBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  if (n <= 16) return CompareShortBytes(a, b, static_cast<uint16_t>(n));
  const int c = std::memcmp(a, b, n);
  return (c > 0) - (c < 0);
}

}  // namespace

void TIndexScan::TakeKeyOrder() {
  order_ = cursor_.CurrentKeyOrder();
}

int TIndexScan::Compare(const uint8_t* key, const TKeyBound& bound) {
  // CurrentKeyOrder promises the sign of CompareKeys for every pair of keys.
  switch (order_) {
    case TKeyOrder::Bytes:
      return CompareKeyBytes(key, bound.Key.data(), bound.Length);
    case TKeyOrder::BytesReversed:
      return CompareKeyBytes(bound.Key.data(), key, bound.Length);
    case TKeyOrder::Other:
      break;
  }
  return cursor_.CompareKeys(key, bound.Key.data(), bound.Length);
}

bool TIndexScan::AboveLow(const uint8_t* key, const TKeyBound& low) {
  if (low.Open) return true;
  const int c = Compare(key, low);
  return c > 0 || (c == 0 && !low.Strict);
}

bool TIndexScan::BelowHigh(const uint8_t* key, const TKeyBound& high) {
  if (high.Open) return true;
  const int c = Compare(key, high);
  return c < 0 || (c == 0 && !high.Strict);
}

// The descents of SeekStart and Rank: in each page the entry whose subtree
// may hold the first key not "before" the bound is the last entry whose first
// key is before it (keys equal to a later entry's first key may start in it).

bool TIndexScan::SeekStart(const TKeyBound& bound, bool past, TPage*& leaf, uint32_t& position,
                           bool& restart) {
  leaf = nullptr;
  TakeKeyOrder();
  const auto before = [&](const uint8_t* key) {
    if (bound.Open) return false;
    const int c = Compare(key, bound);
    return past ? c <= 0 : c < 0;
  };
  TPagePin pin(cursor_);
  bool changed = false;
  if (!cursor_.GetRootPage(pin.page, changed)) {
    pin.page = nullptr;
    restart = restart || changed;
    return false;
  }
  for (uint32_t depth = 1;; ++depth) {
    if (!pin.page->Verified() && !cursor_.VerifyIndexPage(pin.page, depth == 1)) {
      restart = true;
      return false;
    }
    TPage& page = *pin.page;
    const uint32_t keys = page.KeyCount();
    if (keys == 0) {
      if (page.IsLeaf() && depth == 1) return false;
      pin.Release();
      cursor_.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor_.CurrentIndexName());
    }
    const uint32_t first = FirstFailing(1, keys + 1, [&](uint32_t i) { return before(page.GetKey(i)); });
    if (page.IsLeaf()) {
      if (first <= keys) {
        position = first;
        leaf = pin.page;
        pin.page = nullptr;
        return true;
      }
      const uint32_t from = page.PageNumber();
      const uint32_t next = page.NextPage();
      std::array<uint8_t, kMaxKeySize> edge{};
      const uint8_t* edgeKey = LeafEdgeKey(page, true, cursor_.IndexKeySize(), edge);
      pin.Release();
      if (next == 0) return false;
      if (!cursor_.GetPage(next, pin.page)) {
        pin.page = nullptr;
        restart = true;
        return false;
      }
      cursor_.CheckLinkedLeaf(from, edgeKey, pin.page, true);
      // The whole leaf lay before the bound: the next one begins the
      // subtree whose first key the descent found not before it. A key
      // before it there is a key above its place in the level above (a
      // damaged interior key), which would bring it into the range.
      if (before(pin.page->GetKey(1))) {
        pin.Release();
        MisnamedRecord(restart);
        return false;
      }
      position = 1;
      leaf = pin.page;
      pin.page = nullptr;
      return true;
    }
    const uint32_t chosen = first > 1 ? first - 1 : 1;
    const uint32_t child = page.GetEntryRef(chosen);
    pin.Release();
    if (depth >= kMaxBTreeLevels) cursor_.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor_.CurrentIndexName());
    if (!cursor_.GetPage(child, pin.page)) {
      pin.page = nullptr;
      restart = true;
      return false;
    }
  }
}

int64_t TIndexScan::Rank(const TKeyBound& bound, bool past, bool& restart) {
  TakeKeyOrder();
  const auto before = [&](const uint8_t* key) {
    if (bound.Open) return !past;  // an open bound counts nothing (low) or everything (high)
    const int c = Compare(key, bound);
    return past ? c <= 0 : c < 0;
  };
  TPagePin pin(cursor_);
  bool changed = false;
  if (!cursor_.GetRootPage(pin.page, changed)) {
    pin.page = nullptr;
    restart = restart || changed;
    return 0;
  }
  if (!pin.page->KeepsCounts()) return -1;
  int64_t rank = 0;
  for (uint32_t depth = 1;; ++depth) {
    if (!pin.page->Verified() && !cursor_.VerifyIndexPage(pin.page, depth == 1)) {
      restart = true;
      return 0;
    }
    TPage& page = *pin.page;
    const uint32_t keys = page.KeyCount();
    if (keys == 0) {
      if (page.IsLeaf() && depth == 1) return 0;
      pin.Release();
      cursor_.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor_.CurrentIndexName());
    }
    const uint32_t first = FirstFailing(1, keys + 1, [&](uint32_t i) { return before(page.GetKey(i)); });
    if (page.IsLeaf()) {
      const int64_t at = rank + (first - 1);
      const uint32_t next = page.NextPage();
      if (first <= keys || next == 0) return at;
      // As in SeekStart: the next leaf's first key must not lie before the
      // bound, or keys before it were left uncounted.
      pin.Release();
      if (!cursor_.GetPage(next, pin.page)) {
        pin.page = nullptr;
        restart = true;
        return 0;
      }
      if (pin.page->IsLeaf() && pin.page->KeyCount() > 0 && !before(pin.page->GetKey(1))) return at;
      pin.Release();
      MisnamedRecord(restart);
      return 0;
    }
    const uint32_t chosen = first > 1 ? first - 1 : 1;
    rank += page.KeysBefore(chosen);
    const uint32_t child = page.GetEntryRef(chosen);
    pin.Release();
    if (depth >= kMaxBTreeLevels) cursor_.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor_.CurrentIndexName());
    if (!cursor_.GetPage(child, pin.page)) {
      pin.page = nullptr;
      restart = true;
      return 0;
    }
  }
}

int64_t TIndexScan::CountRange(const TKeyRange& range, bool& restart) {
  // Keys before the range's start and before the first key past its end.
  TKeyBound low = range.Low;
  const int64_t first = low.Open ? 0 : Rank(low, low.Strict, restart);
  if (restart || first < 0) return first < 0 ? -1 : 0;
  TKeyBound high = range.High;
  const int64_t last = high.Open ? Rank(high, false, restart) : Rank(high, !high.Strict, restart);
  if (restart || last < 0) return last < 0 ? -1 : 0;
  return std::max<int64_t>(0, last - first);
}

bool TIndexScan::Contains(const TKeyRange& range, const uint8_t* key) {
  TakeKeyOrder();
  return AboveLow(key, range.Low) && BelowHigh(key, range.High);
}

void TIndexScan::MisnamedRecord(bool& restart) {
  // The pages came from the cache, filled since the cursor last looked at
  // the table's change counters. Another user's change since then (a key
  // moved from a leaf not yet read to one already read) is found by the
  // read lock, and the caller builds again; without a change the pages are
  // the index as it stands.
  if (!cursor_.HoldsReadLock() && cursor_.LockTableForRead()) {
    restart = true;
    return;
  }
  cursor_.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor_.CurrentIndexName());
}

const TRecordsBitmap* TIndexScan::LiveToHoldAgainst(const TRecordsBitmap& bitmap) {
  // The deleted-records and full-text indexes key otherwise.
  if (cursor_.CurrentIndexNo() >= kSysDeletedSlot) return nullptr;
  const TRecordsBitmap& live = cursor_.LiveSet();
  const int32_t size = bitmap.Size();
  if (size <= 0 || live.Size() != size || cursor_.GetTableRecordCount() >= static_cast<uint32_t>(size))
    return nullptr;
  return &live;
}

void TIndexScan::EntryNamesDeletedSlot(uint32_t record, bool& restart) {
  if (!cursor_.HoldsReadLock() && cursor_.LockTableForRead()) {
    restart = true;
    return;
  }
  bool deleted = false;
  {
    TRecord* image = nullptr;
    if (!cursor_.DataFileObject().GetRecord(&cursor_, record, false, false, true, image)) {
      restart = true;
      return;
    }
    deleted = image->IsDeleted();
    cursor_.DataFileObject().ReleaseRecord(image);
  }
  // A deleted record keeps no key in a field index.
  if (deleted) cursor_.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor_.CurrentIndexName());
  // A live record: the deleted-records index lists it now, or the live set
  // is older than the table.
  TRecordsBitmap listed;
  listed.SetSize(cursor_.LiveSet().Size());
  ScanDeletedSlots(restart, listed, TEntryNaming::Unchecked);
  if (restart) return;
  if (listed.GetBit(static_cast<int32_t>(record))) cursor_.RaiseIndexError(OSTREL_INDEXCORRUPT, kSysDeletedName);
  restart = true;
}

void TIndexScan::AddRange(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap, TEntryNaming naming) {
  // The full-text index keys a record once per word it holds.
  if (naming == TEntryNaming::OncePerRecord && cursor_.CurrentIndexNo() == kSysTextSlot)
    naming = TEntryNaming::Unchecked;
  const TRecordsBitmap* live = LiveToHoldAgainst(bitmap);
  TPage* leaf = nullptr;
  uint32_t position = 0;
  if (!SeekStart(range.Low, range.Low.Strict, leaf, position, restart)) return;
  TPagePin pin(cursor_);
  pin.page = leaf;
  const int32_t size = bitmap.Size();
  uint32_t leaves = 1;
  const uint32_t maxLeaves = cursor_.IndexFileObject().GetPageCount();
  for (;;) {
    TPage& page = *pin.page;
    const uint32_t keys = page.KeyCount();
    const uint32_t end = range.High.Open ? keys + 1 : FirstFailingNear(position, keys + 1, [&](uint32_t i) {
      return BelowHigh(page.GetKey(i), range.High);
    });
    for (uint32_t i = position; i < end; ++i) {
      const uint32_t record = page.GetEntryRef(i);
      if (record >= 1 && record <= static_cast<uint32_t>(size)) {
        if (naming != TEntryNaming::Unchecked && bitmap.GetBit(static_cast<int32_t>(record))) {
          pin.Release();
          MisnamedRecord(restart);
          return;
        }
        if (live != nullptr && !live->GetBit(static_cast<int32_t>(record))) {
          pin.Release();
          EntryNamesDeletedSlot(record, restart);
          return;
        }
        bitmap.SetBit(static_cast<int32_t>(record));
      } else if (naming == TEntryNaming::EverySlotOnce) {
        // Left out, the slot it stands for would count as live: a deleted
        // record brought back into natural order.
        pin.Release();
        MisnamedRecord(restart);
        return;
      }
    }
    if (end <= keys) return;
    const uint32_t from = page.PageNumber();
    const uint32_t next = page.NextPage();
    std::array<uint8_t, kMaxKeySize> edge{};
    const uint8_t* edgeKey = LeafEdgeKey(page, true, cursor_.IndexKeySize(), edge);
    pin.Release();
    if (next == 0) return;
    // A chain that loops through linked-back pages visits more leaves than
    // the file has pages.
    if (++leaves > maxLeaves) cursor_.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor_.CurrentIndexName());
    if (!cursor_.GetPage(next, pin.page)) {
      pin.page = nullptr;
      restart = true;
      return;
    }
    cursor_.CheckLinkedLeaf(from, edgeKey, pin.page, true);
    position = 1;
  }
}

void TIndexScan::ScanRange(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap, TEntryNaming naming) {
  bitmap.ClearAll();
  AddRange(range, restart, bitmap, naming);
}

void TIndexScan::ScanComplement(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap) {
  bitmap.ClearAll();
  if (!range.Low.Open) {
    TKeyRange below;
    below.High = range.Low;
    below.High.Strict = !range.Low.Strict;
    AddRange(below, restart, bitmap, TEntryNaming::OncePerRecord);
    if (restart) return;
  }
  if (!range.High.Open) {
    TKeyRange above;
    above.Low = range.High;
    above.Low.Strict = !range.High.Strict;
    AddRange(above, restart, bitmap, TEntryNaming::OncePerRecord);
  }
}

void TIndexScan::BuildRangeSet(bool& restart) {
  TRecordsBitmap& set = cursor_.RangeSet();
  if (!cursor_.RangeActive() || cursor_.IsNaturalOrder()) {
    set.SetSize(0);
    return;
  }
  set.SetSize(cursor_.VisibleSet().Size());
  TKeyRange range;
  std::memcpy(range.Low.Key.data(), cursor_.RangeLowerKey().data(),
              std::min<size_t>(cursor_.RangeLowerKey().size(), range.Low.Key.size()));
  std::memcpy(range.High.Key.data(), cursor_.RangeUpperKey().data(),
              std::min<size_t>(cursor_.RangeUpperKey().size(), range.High.Key.size()));
  range.Low.Length = range.High.Length = cursor_.IndexKeySize();
  range.Low.Open = range.High.Open = false;
  const int32_t first = cursor_.RangeFirst();
  const int32_t last = cursor_.RangeLast();
  const int64_t inside = (first <= 0 || last <= 0) ? 0 : static_cast<int64_t>(last) - first + 1;
  const int64_t live = cursor_.GetTableRecordCount();
  if (inside > live - inside) {
    // Fewer keys lie outside: scan those and invert.
    ScanComplement(range, restart, set);
    if (!restart) set.Invert();
  } else {
    ScanRange(range, restart, set);
  }
}

void TIndexScan::BuildLiveSet(bool& restart) {
  TRecordsBitmap& set = cursor_.LiveSet();
  set.SetSize(cursor_.VisibleSet().Size());
  if (cursor_.GetTableRecordCount() == static_cast<uint32_t>(set.Size())) {
    set.SetAll();
    return;
  }
  ScanDeletedSlots(restart, set, TEntryNaming::EverySlotOnce);
  if (!restart) set.Invert();
}

void TIndexScan::ScanDeletedSlots(bool& restart, TRecordsBitmap& bitmap, TEntryNaming naming) {
  // The deleted-records index keys each slot by its deleted flag first: the
  // keys starting with 1 are the deleted slots.
  TIndexSelection selection(cursor_);
  selection.Select(kSysDeletedSlot);
  TKeyRange deleted;
  deleted.Low.Key[0] = 1;
  deleted.Low.Length = 1;
  deleted.Low.Open = false;
  deleted.High = deleted.Low;
  ScanRange(deleted, restart, bitmap, naming);
}

TIndexSelection::TIndexSelection(TDataCursor& cursor)
    : cursor_(cursor), previous_(cursor.CurrentIndexNo()), navigate_(cursor.NavigateByBitmap()) {}

TIndexSelection::~TIndexSelection() {
  if (cursor_.CurrentIndexNo() == previous_) return;
  try {
    cursor_.SelectIndexNo(previous_);
  } catch (...) {
    // The index descriptor was read moments ago; should it fail now, the
    // next index operation reports it.
  }
  cursor_.RestoreNavigateByBitmap(navigate_);
}

void TIndexSelection::Select(uint8_t slot) {
  if (slot != cursor_.CurrentIndexNo()) cursor_.SelectIndexNo(slot);
}

}  // namespace ostrel
