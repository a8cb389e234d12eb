// mavrel: the program's entry. Starts the database components, runs the
// main window's start-up and, unless that ended the application, shows the
// window and runs the message loop.
#include <QPointer>
#include <cstdio>

#include "app/documents/DocumentPages.h"
#include "app/shell/MainForm.h"
#include "db/components/OstrelSessionList.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv) {
  platform::ui::TApplication app(argc, argv);
  QApplication::setApplicationName("Mavrel");
  QApplication::setApplicationDisplayName("Mavrel");
  ostrel::TComponentLayerScope components;
  mavrel::documents::InstallRegisterPages();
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
