// The Clients page: the contacts register and its grid.
#include "app/shell/MainForm.h"

namespace mavrel {

void TMainForm::BuildClientsPage() {}

}  // namespace mavrel
