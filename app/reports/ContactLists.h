// The contact list reports of the Clients and Admin pages.
#pragma once

namespace mavrel::reports {

// Registers this group's report factories with the launcher.
void RegisterContactLists();

}  // namespace mavrel::reports
