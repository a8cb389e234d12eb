// TManualForm: the manual window: one of the five manuals of the Letters
// folder, chosen in Selecta, shown as rich text and printed through
// TPrintMan. The administrator's manual opens in administrator mode only.
#pragma once

#include <QComboBox>
#include <QTextEdit>

#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"

namespace mavrel {

class TMainForm;

// The five manuals in selector order: the selector text and the file name
// in the Letters folder.
struct TManualItem {
  const char* Caption;
  const char* FileName;
};
const std::vector<TManualItem>& ManualItems();
// The administrator's manual's selector index.
inline constexpr int kAdminManual = 1;
// The path of manual `item` below `programFolder` (ending in "/"): the
// Letters folder and the file matched without regard to case.
QString ManualPath(const QString& programFolder, int item);

class TManualForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  explicit TManualForm(TMainForm& mainForm);

  desktop::ui::TGradientPanel* ManHeadPanel;
  QComboBox* Selecta;
  desktop::ui::TShapeButton* PrintBtn;
  QPushButton* CloseBtn;
  QTextEdit* Manual;

  // Colours, then item 0 and its document (the window opens even when that fails).
  void FormCreate();
  // Loads the chosen manual; the administrator's outside administrator mode
  // is refused with a message and the shown document stays.
  void SelectaChange();
  // Prints the chosen manual at once.
  void PrintManBtnClick();
  void CloseBtnClick() { Close(); }

  // Reads a manual into `document`; raises std::runtime_error naming the
  // file when it is missing or unreadable.
  static void LoadManual(const QString& path, QTextDocument& document);

 private:
  TMainForm& main_;
};

}  // namespace mavrel
