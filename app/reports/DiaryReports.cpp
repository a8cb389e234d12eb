// The diary, to-do and president's log reports.
#include "app/reports/DiaryReports.h"

#include "app/reports/ReportLauncher.h"

namespace mavrel::reports {

void RegisterDiaryReports() {}

}  // namespace mavrel::reports
