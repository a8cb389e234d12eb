/*
 * Installs lambdas as the ostrel password-dialog and remote-login handlers, forwarding to the
 * desktop dialogs; the login handler also passes the session's RemoteLoginRefusal. Unregistering
 * sets both handlers to empty functions.
 */
#include "desktop/ui/ComponentDialogs.h"

#include <string>

#include "db/components/ComponentHandlers.h"
#include "db/components/OstrelSession.h"
#include "desktop/ui/OstrelPasswordDialog.h"
#include "desktop/ui/RemoteLoginDialog.h"

namespace desktop::ui {

void RegisterComponentDialogs() {
  ostrel::SetPasswordDialogHandler([](ostrel::TOstrelSession& session) { return desktop::ui::ShowPasswordDialog(session); });
  ostrel::SetRemoteLoginHandler([](ostrel::TOstrelSession& session, std::string& userName, std::string& password) {
    return RemoteLoginDialog(userName, password, session.RemoteLoginRefusal());
  });
}

void UnregisterComponentDialogs() {
  ostrel::SetPasswordDialogHandler({});
  ostrel::SetRemoteLoginHandler({});
}

}  // namespace desktop::ui
