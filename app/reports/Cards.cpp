// Business cards and ID cards.
#include "app/reports/Cards.h"

#include "app/reports/ReportLauncher.h"

namespace mavrel::reports {

void RegisterCards() {}

}  // namespace mavrel::reports
