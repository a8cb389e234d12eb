// The approval notice as a message between users: MessageNoticeSender makes
// the sender the review cycle hands its notice to. It delivers through the
// message send's unattended road (no dialog) to the one addressee, by `Ref`, and
// leaves the contacts page as it found it: no contact's `Tag` changes, and
// the contacts view (statement, parameters, current record) is put back.
#pragma once

#include "app/documents/DocumentCycle.h"

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

// The message type of the notice: item 4 of the type box, "For Information".
inline constexpr int kNoticeType = 4;

// A sender that raises when the message could not be delivered.
TNoticeSender MessageNoticeSender(TMainForm& form);

}  // namespace mavrel::documents
