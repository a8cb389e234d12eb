// The sign-in step used until the sign-in dialog exists: asks the ID
// (starting from the last one) and the password in two boxes, the password
// masked, and makes the matching Names record current. Both must match
// exactly (case-sensitive) and the password must not be empty.
#pragma once

namespace mavrel {

class TMainForm;

// True with the user's record current; false when cancelled or refused.
bool SignInStandIn(TMainForm& form);

}  // namespace mavrel
