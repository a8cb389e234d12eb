// Envelopes, address labels and letters to the contacts of the Clients page.
#pragma once

namespace mavrel::reports {

// Registers this group's report factories with the launcher.
void RegisterStationery();

}  // namespace mavrel::reports
