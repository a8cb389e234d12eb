// The diary, to-do and president's log reports.
#pragma once

namespace mavrel::reports {

// Registers this group's report factories with the launcher.
void RegisterDiaryReports();

}  // namespace mavrel::reports
