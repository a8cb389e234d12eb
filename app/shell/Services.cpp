// The File menu's folder copies, the outside programs (calculator, upgrade),
// the help topics, the manuals and the about window.
#include "app/shell/MainForm.h"

namespace mavrel {

void TMainForm::ConnectServicesMenus() {}

}  // namespace mavrel
