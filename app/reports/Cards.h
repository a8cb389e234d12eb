// Business cards and ID cards.
#pragma once

namespace mavrel::reports {

// Registers this group's report factories with the launcher.
void RegisterCards();

}  // namespace mavrel::reports
