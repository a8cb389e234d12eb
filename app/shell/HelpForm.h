// TMsgForm: the help viewer. It shows the main window's HelpText as it stood
// when the viewer opened, with the text's first line blinking as the
// heading; the text can be copied to the clipboard (by anyone: it is help,
// not register data) and printed at once through TPrintMsgForm.
#pragma once

#include <QTextEdit>

#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"

namespace desktop::ui {
class TBlinkingLabel;
}

namespace mavrel {

class TMainForm;

class TMsgForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // A viewer owned by `owner` (the main window when null) over
  // `mainForm`'s HelpText.
  explicit TMsgForm(TMainForm& mainForm, QWidget* owner = nullptr);

  desktop::ui::TGradientPanel* HeadPanel;
  desktop::ui::TBlinkingLabel* FlashHelp;
  desktop::ui::TShapeButton *CopyBtn, *PrintBtn;
  QPushButton* CloseBtn;
  QTextEdit* HMsg;

  void FormCreate();
  // Appends HelpText and puts its first line into the heading.
  void FormShow();
  void CloseBtnClick() { Close(); }
  // The whole text onto the clipboard.
  void CopyBtnClick();
  // Prints the text at once; a failed print (no printer) is told in a message.
  void PrintBtnClick();

 private:
  TMainForm& main_;
};

// Creates the viewer over `mainForm`'s HelpText, shows it modally and frees it.
void ShowHelpForm(TMainForm& mainForm, QWidget* owner = nullptr);

}  // namespace mavrel
