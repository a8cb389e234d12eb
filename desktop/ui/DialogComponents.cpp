/*
 * File, font, colour and folder dialogs hand a copy of their settings to the Responder and write
 * the chosen value back only when it returns true, so cancelling leaves fileName, font, color or
 * path unchanged.
 */
#include "desktop/ui/DialogComponents.h"

#include "desktop/ui/Responder.h"

namespace desktop::ui {

bool TOpenDialog::Execute() {
  TFileRequest request{save_, title, filter, initialDir, fileName, defaultExt};
  QString chosen;
  if (!Responder().FileDialog(request, chosen)) return false;
  fileName = chosen;
  return true;
}

bool TFontDialog::Execute() {
  QFont chosen = font;
  if (!Responder().FontDialog(chosen)) return false;
  font = chosen;
  return true;
}

bool TColorDialog::Execute() {
  QColor chosen = color;
  if (!Responder().ColorDialog(chosen)) return false;
  color = chosen;
  return true;
}

// No copy here: the printer object is handed straight to the responder.
bool TPrintDialog::Execute(QPrinter& printer) { return Responder().PrintDialog(printer); }

bool TFolderDialog::Execute() {
  QString chosen = path;
  if (!Responder().FolderDialog(TFolderRequest{title, path, allowCreate}, chosen)) return false;
  path = chosen;
  return true;
}

}  // namespace desktop::ui
