// The windows a register page opens on its document pane: the document
// window (QM, Proc, WI, QP, Forms), the objectives window (OTP) and the
// improvement-request window (CI). They are made by a factory so that the
// pages do not depend on them; until the windows are installed the stand-in
// tells the user that the full view is not available.
#pragma once

#include <functional>

#include "app/documents/RegisterSpec.h"

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

// Shows the register's full window modally over `form` on the current
// record and frees it when it closes.
using TDocumentWindowFactory = std::function<void(TMainForm& form, TRegister reg)>;

// Installs the factory (empty: the stand-in); answers the previous one.
TDocumentWindowFactory SetDocumentWindowFactory(TDocumentWindowFactory factory);
void ShowDocumentWindow(TMainForm& form, TRegister reg);

// Installs the real windows: the document window (QM, Proc, WI, QP, Forms),
// the objectives window (OTP) and the improvement-request window (CI).
void InstallDocumentWindows();

}  // namespace mavrel::documents
