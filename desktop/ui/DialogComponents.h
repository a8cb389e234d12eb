// The dialog components a form keeps (an open dialog with its filter and
// folder, a font dialog with its font, ...). Each keeps its settings between
// uses and asks through the responder when executed; Execute answers false
// when the user cancelled, leaving the settings as they were.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPrinter;

namespace desktop::ui {

class TOpenDialog {
 public:
  // Filters in the program's form: "Text|*.Txt|All|*.*".
  QString filter, fileName, initialDir, defaultExt, title;
  bool Execute();

 protected:
  bool save_ = false;
};

class TSaveDialog : public TOpenDialog {
 public:
  TSaveDialog() { save_ = true; }
};

class TFontDialog {
 public:
  QFont font;
  bool Execute();
};

class TColorDialog {
 public:
  QColor color = Qt::black;
  bool Execute();
};

class TPrintDialog {
 public:
  bool Execute(QPrinter& printer);
};

// The folder dialog of the pack: a title, the folder it starts in (and
// answers), and whether new folders may be made in it.
class TFolderDialog {
 public:
  QString title, path;
  bool allowCreate = true;
  bool Execute();
};

}  // namespace desktop::ui
