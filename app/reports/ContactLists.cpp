// The contact list reports of the Clients and Admin pages.
#include "app/reports/ContactLists.h"

#include "app/reports/ReportLauncher.h"

namespace mavrel::reports {

void RegisterContactLists() {}

}  // namespace mavrel::reports
