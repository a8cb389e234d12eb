// A pinned index page that is unpinned when the scope ends, also on failure.
#pragma once

#include "db/engine/cursor/DataCursor.h"

namespace ostrel {

class TPagePin {
 public:
  explicit TPagePin(TDataCursor& cursor) : cursor_(cursor) {}
  ~TPagePin() { Release(); }
  TPagePin(const TPagePin&) = delete;
  TPagePin& operator=(const TPagePin&) = delete;
  void Release() {
    if (page != nullptr) cursor_.ReleasePage(page);
    page = nullptr;
  }
  TPage* page = nullptr;

 private:
  TDataCursor& cursor_;
};

}  // namespace ostrel
