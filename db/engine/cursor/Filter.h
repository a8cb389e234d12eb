// TFilter: one filter of a cursor, and the record bitmap of the records that
// pass it.
//
// A filter is either an expression filter (a checked, normalised expression
// tree over the table's columns) or a callback filter (a routine the cursor
// asks about each record). The cursor keeps its filters in a list
// (TDataCursor::AddFilter and friends) and combines the bitmaps of the
// active ones with the records inside its range and the live records into
// the set of records it visits.
//
// Every filter keeps its own bitmap so that activating, deactivating or
// dropping one filter only recombines bitmaps; a record written through the
// cursor updates one bit per filter instead of a rebuild.
//
// A filter belongs to its cursor and is used from the cursor's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/IndexScan.h"
#include "db/engine/sets/RecordsBitmap.h"
#include "db/engine/tables/CursorIndex.h"

namespace ostrel {

class TExpToken;

class TFilter {
 public:
  // With a callback: a callback filter without a tree (level 0). Without:
  // an expression filter over `tree`, which the filter frees when `ownsTree`
  // is set; its optimisation level is worked out at once (the cursor's
  // indexes decide) and its AND chains are put in the order that narrows the
  // candidates fastest. Every filter starts inactive with an empty bitmap
  // from the process pool. The cursor must be open.
  TFilter(TDataCursor& cursor, TFilterCallback callback, void* userData, const TFilterOptions& options,
          TExpToken* tree);
  // Frees the tree when owned and gives the bitmap back to the pool.
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  // Makes `bitmap` (the candidate records on entry) the records that pass:
  // from the index where the tree allows it, record by record elsewhere.
  // `restart` is set, and the bitmap is then meaningless, when a read found
  // the table changed by another user; the caller starts again.
  void FilterBitmap(TRecordsBitmap& bitmap, bool& restart);
  // After the cursor wrote record n (image given): the bitmap grows to n
  // when smaller, and n is a member exactly when the record passes.
  void UpdateFilterRecord(uint32_t recordNumber, const uint8_t* image);
  // After record n was deleted: n is no member.
  void ClearFilterRecord(uint32_t recordNumber);
  // Takes a new tree (freeing the old one when owned) and works out its
  // level again, without estimates. The tree it holds is taken again as it
  // stands (its constants changed in place).
  void ReplaceTree(TExpToken* tree);

  TDataCursor& Cursor() const { return cursor_; }
  TExpToken* Tree() const { return tree_; }
  bool OwnsTree() const { return options_.OwnsTree; }
  TFilterCallback Callback() const { return callback_; }
  void* UserData() const { return userData_; }
  bool IsCallback() const { return callback_ != nullptr; }
  const TFilterOptions& Options() const { return options_; }
  bool Active() const { return active_; }
  void SetActive(bool value) { active_ = value; }
  // 0 none, 1 partial, 2 the whole filter comes from indexes.
  uint8_t OptimizationLevel() const { return level_; }
  TRecordsBitmap& Bitmap() { return *bitmap_; }
  // A remote cursor's filter lives on the server: its handle there (0:
  // none yet) and the level the server worked out.
  int32_t RemoteHandle() const { return remoteHandle_; }
  void SetRemote(int32_t handle, uint8_t level) {
    remoteHandle_ = handle;
    level_ = level;
  }

  // What the optimiser learnt of a tree that is one equality of a column
  // with a constant of the column's own type, answered by a unique index of
  // that column alone (TFilterOptimizer::KeyEqualityRange): the nodes, the
  // column and the index. A filter built again with a new value in the
  // constant (a statement run again) then makes its key without analysing
  // the tree and searching the indexes anew. The optimiser checks it
  // against the tree and the index before each use; a new tree forgets it.
  struct TKeyEqualityPlan {
    const TExpToken* Root = nullptr;  // none while null
    const TExpToken* Value = nullptr;
    uint16_t Field = 0;
    TFieldTypeCode Type = fldUnknown;
    // Text: the longest value the column holds (a key would cut a longer one).
    uint32_t Size = 0;
    uint8_t IndexSlot = 0;
  };
  // A cache of the optimiser's: it changes neither what the filter is nor
  // which records pass.
  TKeyEqualityPlan& KeyPlan() const { return keyPlan_; }

  // The key ranges of an index that the last build took records from, for
  // a condition every passing record must meet (joined to the rest by AND
  // alone) or must fail (under a NOT, or a condition the build inverts).
  // The build reads no record: an index entry that names another record
  // than the one its key was made from lets the wrong record pass and the
  // right one fail, and only the record, once read, tells. The cursor holds
  // every record it hands out against them (TDataCursor::FilterRangeMisfit).
  // A key lies inside when it lies in one of the ranges (an IN list's are
  // several).
  struct TRangeCheck {
    TCursorIndex Index;  // as the build used it, the cursor's collation included
    std::vector<TKeyRange> Ranges;
    bool Outside = false;  // the passing records' keys lie outside the ranges
    // Where the ranges bound the first key field alone and it is a 32-bit
    // number compared as bytes (integers, dates, times, the usual case):
    // its offset in the record, its key part made in place without
    // building the key; -1 otherwise. Reversed: a descending index.
    int32_t NumberOffset = -1;
    bool Reversed = false;
    // The ranges for that way, each worked out once (NoteNumberRanges) as
    // the key parts it holds: Low .. Low + Span, an empty range a Low above
    // every part. A record then costs a subtraction and a compare a range.
    struct TNumberRange {
      uint64_t Low = 0;
      uint64_t Span = 0;
    };
    std::vector<TNumberRange> NumberRanges;

    // Works NumberRanges out of Ranges (Reversed set): once a build, not
    // for every record.
    void NoteNumberRanges();
    // The record's 5-byte key part of the number at `stored` as IntegerToKey
    // orders it: the NULL byte, then big-endian with the sign bit flipped.
    static uint64_t NumberPart(const uint8_t* stored) {
      return (uint64_t{stored[0] & 1u} << 32) | (static_cast<uint32_t>(LoadValue<int32_t>(stored + 1)) ^ 0x80000000u);
    }
    // Whether the record passes the number way: its key part inside one of
    // the ranges (outside all of them with Outside). Inline: it is made for
    // every record a checked walk hands out.
    bool NumberFits(const uint8_t* image) const {
      const uint64_t part = NumberPart(image + NumberOffset);
      bool inside = false;
      for (const TNumberRange& range : NumberRanges) {
        if (part - range.Low <= range.Span) {
          inside = true;
          break;
        }
      }
      return inside != Outside;
    }
  };
  std::vector<TRangeCheck>& RangeChecks() const { return rangeChecks_; }

 private:
  TDataCursor& cursor_;
  TExpToken* tree_ = nullptr;
  void* userData_ = nullptr;
  TFilterCallback callback_ = nullptr;
  TFilterOptions options_;
  std::unique_ptr<TRecordsBitmap> bitmap_;
  bool active_ = false;
  uint8_t level_ = 0;
  int32_t remoteHandle_ = 0;
  mutable TKeyEqualityPlan keyPlan_;
  // Rebuilt with the bitmap: what a build learnt, not what the filter is.
  mutable std::vector<TRangeCheck> rangeChecks_;
};

inline const std::string* TDataCursor::FilterRangeMisfit(uint32_t n, const uint8_t* image, bool visible) {
  if (!sets_.RangeChecked() || !navigateByBitmap_) return nullptr;
  // Every other case (no kept filter, an inactive one, a record not
  // visible, several checks, a key built) the way out of line.
  if (const TFilter* only = sets_.CheckedFilter(); only != nullptr && n != 0 && only->Active()) {
    const std::vector<TFilter::TRangeCheck>& checks = only->RangeChecks();
    if (checks.size() == 1 && checks[0].NumberOffset >= 0 &&
        (visible || sets_.Visible().GetBit(static_cast<int32_t>(n))))
      return checks[0].NumberFits(image) ? nullptr : &checks[0].Index.Name();
  }
  return CheckedFilterRangeMisfit(n, image, visible);
}

// Registers TEXTSEARCH and TEXTOCCURS of filter expressions with the
// expression evaluator (a filter's column nodes name their cursor as
// source); hooks registered before are kept. Engine start-up calls it.
void RegisterCursorTextSearch();

}  // namespace ostrel
