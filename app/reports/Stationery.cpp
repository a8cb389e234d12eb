// Envelopes, address labels and letters to the contacts of the Clients page.
#include "app/reports/Stationery.h"

#include "app/reports/ReportLauncher.h"

namespace mavrel::reports {

void RegisterStationery() {}

}  // namespace mavrel::reports
