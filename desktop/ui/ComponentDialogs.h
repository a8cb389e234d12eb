// Lends the database components their dialogs: the table-password dialog
// and the remote login dialog, shown when a session has no event of its own.
//
// The program calls RegisterComponentDialogs once at start-up, after the
// QApplication exists and before the first session starts; tests that show
// the dialogs do the same. UnregisterComponentDialogs takes them back (the
// components then answer "no" to both questions).
#pragma once

namespace desktop::ui {

void RegisterComponentDialogs();
void UnregisterComponentDialogs();

}  // namespace desktop::ui
