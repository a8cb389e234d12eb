// TIndexScan: key ranges of a cursor's current index turned into record
// numbers and counts, and the two sets every filtered cursor needs (the
// records inside its range, the records not deleted).
//
// A range is given by two bounds. A bound compares only the first `Length`
// bytes of a key with the cursor's key comparison (TDataCursor::CompareKeys),
// so a bound on the first key field alone (or on its NULL byte, or on a
// leading part of a string) selects every key that agrees there, whatever
// the later fields hold. A strict bound excludes the keys equal to it. Since
// the index is sorted by the full comparison, whose first bytes decide
// first, the keys within two bounds are one run of the index: the scan
// descends to its start once and walks the leaves to its end without reading
// any record.
//
// "Restart" is the report of a page read that found the table changed by
// another user: every operation stops at once and the caller starts its whole
// build again.
#pragma once

#include <array>
#include <cstdint>

#include "db/engine/sets/RecordsBitmap.h"
#include "db/storage/IndexHeader.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

class TDataCursor;
class TPage;

struct TKeyBound {
  std::array<uint8_t, kMaxKeySize> Key{};
  uint32_t Length = 0;  // bytes compared; 0 with Open
  bool Strict = false;  // keys equal to the bound are outside
  bool Open = true;     // no bound: the range runs to the index's end
};

struct TKeyRange {
  TKeyBound Low;
  TKeyBound High;
};

// What a scan may take for granted of the record numbers of the keys it
// walks. Each record has one entry in an index keyed by its fields, so
// within one walk of such an index (OncePerRecord) a record named twice is
// named by an entry that belongs to another: a damaged index. The
// deleted-records index lists every slot of the data file once
// (EverySlotOnce): a key naming no slot of the bitmap is damage too.
enum class TEntryNaming : uint8_t { Unchecked, OncePerRecord, EverySlotOnce };

class TIndexScan {
 public:
  explicit TIndexScan(TDataCursor& cursor) : cursor_(cursor) {}

  // Number of keys of the current index within the range, from two
  // descents through the subtree counts; -1 when the index keeps no counts.
  int64_t CountRange(const TKeyRange& range, bool& restart);
  // The bitmap becomes the record numbers of the keys within the range
  // (numbers beyond its size, written meanwhile by another user, are left
  // out: the change detection rebuilds anyway). A record named against
  // `naming` is a corrupt index (OSTREL_INDEXCORRUPT), once the table's
  // read lock shows that no other user's change came between the pages
  // read (a change found so ends the scan with a restart).
  void ScanRange(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap,
                 TEntryNaming naming = TEntryNaming::OncePerRecord);
  // Adds the records of the keys within the range (the bitmap is not
  // cleared; OncePerRecord only where its bits the range may name are
  // clear).
  void AddRange(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap,
                TEntryNaming naming = TEntryNaming::Unchecked);
  // The bitmap becomes every record numbered by a key outside the range.
  void ScanComplement(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap);
  // Whether a key of the current index lies within the range, as the scans
  // judge it.
  bool Contains(const TKeyRange& range, const uint8_t* key);

  // The cursor's range set: empty (size 0) without an active range, else the
  // records whose key lies inside it, sized like the visible set; a range
  // holding more than half of the keys is scanned by its complement.
  void BuildRangeSet(bool& restart);
  // The cursor's live set, sized like the visible set: every slot when no
  // record is deleted, else the slots the deleted-records index does not
  // mark deleted.
  void BuildLiveSet(bool& restart);
  // The bitmap becomes the slots the deleted-records index marks deleted.
  void ScanDeletedSlots(bool& restart, TRecordsBitmap& bitmap, TEntryNaming naming);

 private:
  // Keys before the first key at or after the bound (after it when `past`
  // is set); -1 without counts.
  int64_t Rank(const TKeyBound& bound, bool past, bool& restart);
  // Descends to the leaf entry of the first key at or after (past) the
  // bound; false at the index's end or on a restart. The leaf stays pinned.
  bool SeekStart(const TKeyBound& bound, bool past, TPage*& leaf, uint32_t& position, bool& restart);
  // -1, 0, 1: the key against the bound, in the order taken by the
  // descent that began the operation (TakeKeyOrder).
  int Compare(const uint8_t* key, const TKeyBound& bound);
  // How the current index compares, asked once per operation: byte-ordered
  // keys (numbers, text without a language) are compared here, without the
  // cursor's comparison walking the key fields for every key passed.
  void TakeKeyOrder();
  // Within the bound seen from below / from above.
  bool AboveLow(const uint8_t* key, const TKeyBound& low);
  bool BelowHigh(const uint8_t* key, const TKeyBound& high);
  // A record named against the rules of the scan, or keys out of their
  // order across pages: damage when the pages read are the table's present
  // state under its read lock (raises), else a restart.
  void MisnamedRecord(bool& restart);
  // The live set the walks of a field index hold their entries against:
  // the cursor's, when it is built for this bitmap's slots and some record
  // is deleted; null otherwise (nothing to tell).
  const TRecordsBitmap* LiveToHoldAgainst(const TRecordsBitmap& bitmap);
  // A field index entry names a record the live set calls deleted: one of
  // the two indexes is damaged, and the record's own deleted flag tells
  // which (raises, naming it). A live set built before another user's
  // change (the record's slot reused, a delete undone) is a restart.
  void EntryNamesDeletedSlot(uint32_t record, bool& restart);

  TDataCursor& cursor_;
  TKeyOrder order_ = TKeyOrder::Other;
};

// Keeps the cursor's current index for a scope: whatever index is selected
// meanwhile (here or by SelectIndexNo), the one current at the start is made
// current again at its end, also on failure (with the cursor's
// navigate-by-bitmap flag as it was).
class TIndexSelection {
 public:
  explicit TIndexSelection(TDataCursor& cursor);
  ~TIndexSelection();
  TIndexSelection(const TIndexSelection&) = delete;
  TIndexSelection& operator=(const TIndexSelection&) = delete;
  void Select(uint8_t slot);

 private:
  TDataCursor& cursor_;
  uint8_t previous_;
  bool navigate_;
};

}  // namespace ostrel
