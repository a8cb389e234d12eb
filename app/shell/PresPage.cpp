// The Pres page: the president's log.
#include "app/shell/MainForm.h"

namespace mavrel {

void TMainForm::BuildPresPage() {}

}  // namespace mavrel
