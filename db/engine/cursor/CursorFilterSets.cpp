#include "db/engine/cursor/CursorFilterSets.h"

#include "db/engine/cursor/Filter.h"
#include "db/engine/sets/RecordsBitmapStack.h"

namespace ostrel {

TCursorFilterSets::TCursorFilterSets()
    : visible_(PopRecordsBitmap()), range_(PopRecordsBitmap()), live_(PopRecordsBitmap()) {}

TCursorFilterSets::~TCursorFilterSets() {
  for (TFilter* filter : filters_) delete filter;
  filters_.clear();
  // In the reverse order of taking: the pool gives back the last one in
  // first, so the next cursor's visible set is this one's, whose storage a
  // filtered cursor has written (the live and range sets mostly hold all or
  // none without storage).
  PushRecordsBitmap(live_);
  PushRecordsBitmap(range_);
  PushRecordsBitmap(visible_);
}

}  // namespace ostrel
