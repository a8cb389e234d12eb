#include "db/engine/cursor/CursorFilterSets.h"

#include "db/engine/cursor/Filter.h"
#include "db/engine/sets/RecordsBitmapStack.h"

namespace ostrel {

TCursorFilterSets::TCursorFilterSets()
    : visible_(PopRecordsBitmap()), range_(PopRecordsBitmap()), live_(PopRecordsBitmap()) {}

TCursorFilterSets::~TCursorFilterSets() {
  for (TFilter* filter : filters_) delete filter;
  filters_.clear();
  PushRecordsBitmap(visible_);
  PushRecordsBitmap(range_);
  PushRecordsBitmap(live_);
}

}  // namespace ostrel
