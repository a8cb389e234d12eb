// The footer the program's own printouts share: the report's title on the
// left, "Page n" in the middle and "Printed " with the time on the right.
#pragma once

#include "desktop/report/Report.h"

namespace mavrel {

void AddTitlePageTimeFooter(desktop::report::TReport& report);

}  // namespace mavrel
