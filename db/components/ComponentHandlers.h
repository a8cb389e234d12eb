// The seam through which the user-interface layer lends the component layer
// its dialogs.
//
// The component layer shows no window itself: when a session has no event
// of its own for a table password or a remote login, it calls the handler
// registered here. The user-interface layer registers its dialogs at
// start-up (desktop/ui/ComponentDialogs.h); tools and tests without one get
// "no": a missing password handler answers false (the engine gives up on the
// table), a missing login handler answers false (the login is cancelled).
//
// Registration and the calls are thread-safe; a handler runs on the caller's
// thread, outside any lock of this unit. Failures of a handler pass on to
// the caller.
#pragma once

#include <functional>
#include <string>

namespace ostrel {

class TOstrelSession;

// Shows the table-password dialog for the session: true when closed with OK.
using TPasswordDialogHandler = std::function<bool(TOstrelSession& session)>;
// Shows the remote login dialog with the texts given; true when closed with
// OK, the texts then hold what the user entered.
using TRemoteLoginHandler = std::function<bool(TOstrelSession& session, std::string& userName, std::string& password)>;

// Installs (or, with an empty handler, removes) a handler.
void SetPasswordDialogHandler(TPasswordDialogHandler handler);
void SetRemoteLoginHandler(TRemoteLoginHandler handler);
bool HasPasswordDialogHandler();
bool HasRemoteLoginHandler();

// The registered handler's answer; false when none is registered.
bool ShowPasswordDialog(TOstrelSession& session);
bool ShowRemoteLoginDialog(TOstrelSession& session, std::string& userName, std::string& password);

}  // namespace ostrel
