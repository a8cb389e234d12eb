// mavrel: the program's entry. Starts the database components, runs the
// main window's start-up and, unless that ended the application, shows the
// window and runs the message loop.
#include <QPointer>
#include <cstdio>
#include <string>

#include "app/documents/DocumentPages.h"
#include "app/documents/DocumentWindows.h"
#include "app/reports/ReportLauncher.h"
#include "app/shell/MainForm.h"
#include "db/components/ComponentHandlers.h"
#include "db/components/OstrelSessionList.h"
#include "desktop/ui/Application.h"
#include "desktop/ui/RemoteLoginDialog.h"

int main(int argc, char** argv) {
  desktop::ui::TApplication app(argc, argv);
  QApplication::setApplicationName("Mavrel");
  QApplication::setApplicationDisplayName("Mavrel");
  ostrel::TComponentLayerScope components;
  mavrel::documents::InstallRegisterPages();
  mavrel::documents::InstallDocumentWindows();
  mavrel::reports::TReportLauncher::Install();
  // Remote data asks who signs in to the server; without the dialog the
  // login would end silently as if declined.
  ostrel::SetRemoteLoginHandler([](ostrel::TOstrelSession& session, std::string& user, std::string& password) {
    return desktop::ui::RemoteLoginDialog(user, password, session.RemoteLoginRefusal());
  });
  int result = 0;
  {
    QPointer<mavrel::TMainForm> form = new mavrel::TMainForm();
    if (!form->Terminated()) {
      form->Show();
      result = QApplication::exec();
    }
    // The close box frees the window itself; File > Exit leaves it to us.
    delete form.data();
  }
  return result;
}
