// TCursorFilterSets: the record sets and the filters of one cursor.
//
// A cursor that navigates by bitmap visits the records of its visible set:
// the range set (records whose key lies inside the active range) AND the
// live set (records not deleted) AND the bitmap of every active filter. This
// class owns the three sets (taken from the process's bitmap pool for the
// cursor's life and given back at its end) and the filters (freed by the
// cursor's filter operations, and at the latest here). The cursor's filter,
// navigation and record code keep them current; no other collaborator of
// the cursor touches them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "db/engine/sets/RecordsBitmap.h"

namespace ostrel {

class TFilter;

// Most filters of a cursor.
inline constexpr size_t kMaxCursorFilters = 64;

class TCursorFilterSets {
 public:
  TCursorFilterSets();
  // Frees the filters still held and gives the sets back to the pool.
  ~TCursorFilterSets();
  TCursorFilterSets(const TCursorFilterSets&) = delete;
  TCursorFilterSets& operator=(const TCursorFilterSets&) = delete;

  TRecordsBitmap& Visible() { return *visible_; }
  TRecordsBitmap& Range() { return *range_; }
  TRecordsBitmap& Live() { return *live_; }
  // The filters in evaluation order (those that stay behind the others
  // last). Each pointer is owned here until the cursor's filter code
  // removes and frees it. The list handed out for change (adding,
  // dropping, activating a filter) forgets the checked filter below; a
  // look goes through the const list.
  std::vector<TFilter*>& Filters() {
    checkedFilter_ = nullptr;
    return filters_;
  }
  const std::vector<TFilter*>& Filters() const { return filters_; }

  // Records read and evaluated by filters since the cursor was created.
  uint64_t RecordReads() const { return recordReads_; }
  void CountRecordReads(uint64_t reads) { recordReads_ += reads; }
  // Re-entry guard of the set builds: a build that reads records may make
  // the cursor resynchronise, which must not start another build.
  bool Building() const { return building_; }
  bool& BuildingFlag() { return building_; }
  // Re-entry guard of the cursor's recompute after a table change (range
  // bounds, then the sets rebuilt and combined): the rebuild may resynchronise
  // the cursor, which must not start the recompute again.
  bool Recomputing() const { return recomputing_; }
  bool& RecomputingFlag() { return recomputing_; }
  // Whether a filter may hold the records it passes against key ranges
  // (TFilter::RangeChecks): every build that keeps a check says so, and
  // the filters' combination says again which active ones hold any. False
  // lets a record read skip the check (most statements read no range).
  bool RangeChecked() const { return rangeChecked_; }
  // `only`: the one active filter that holds checks, when the combination
  // found just one; the record check then looks at it alone. Any later
  // change that could give another filter checks or make it active
  // forgets it (a build that keeps a check says so here again, the list
  // handed out for change), so that the check goes through every filter
  // until the next combination.
  void NoteRangeChecked(bool value, TFilter* only = nullptr) {
    rangeChecked_ = value;
    checkedFilter_ = value ? only : nullptr;
  }
  TFilter* CheckedFilter() const { return checkedFilter_; }

 private:
  std::unique_ptr<TRecordsBitmap> visible_;
  std::unique_ptr<TRecordsBitmap> range_;
  std::unique_ptr<TRecordsBitmap> live_;
  std::vector<TFilter*> filters_;
  uint64_t recordReads_ = 0;
  bool building_ = false;
  bool recomputing_ = false;
  bool rangeChecked_ = false;
  TFilter* checkedFilter_ = nullptr;
};

}  // namespace ostrel
