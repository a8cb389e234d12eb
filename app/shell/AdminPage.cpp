// The Admin page: grades and levels, shown in administrator mode only.
#include "app/shell/MainForm.h"

namespace mavrel {

void TMainForm::BuildAdminPage() {}

}  // namespace mavrel
