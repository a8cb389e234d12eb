// The wait cursor for a scope: shown at construction, the default cursor put
// back at destruction, also when the work in between fails.
#pragma once

#include "desktop/ui/Application.h"

namespace mavrel {

class TWaitCursor {
 public:
  TWaitCursor() { desktop::ui::Screen().SetCursor(desktop::ui::crHourGlass); }
  ~TWaitCursor() { desktop::ui::Screen().SetCursor(desktop::ui::crDefault); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace mavrel
