#include "desktop/ui/ComponentDialogs.h"

#include <string>

#include "db/components/ComponentHandlers.h"
#include "db/components/OstrelSession.h"
#include "desktop/ui/OstrelPasswordDialog.h"
#include "desktop/ui/RemoteLoginDialog.h"

namespace platform::ui {

void RegisterComponentDialogs() {
  ostrel::SetPasswordDialogHandler([](ostrel::TOstrelSession& session) { return platform::ui::ShowPasswordDialog(session); });
  ostrel::SetRemoteLoginHandler([](ostrel::TOstrelSession&, std::string& userName, std::string& password) {
    return RemoteLoginDialog(userName, password);
  });
}

void UnregisterComponentDialogs() {
  ostrel::SetPasswordDialogHandler({});
  ostrel::SetRemoteLoginHandler({});
}

}  // namespace platform::ui
