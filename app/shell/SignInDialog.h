// TPWDlg: the sign-in dialog of the start-up. It asks the user's ID
// (starting from the last one used) and password, both case-sensitive, the
// password masked, and checks them through TSignIn.
//
// It ends in one of two ways: signed in (ShowModal answers mrOk, the user's
// record is the current record of Names) or the application is to end
// (anything else: Cancel or Escape, "Do you wish to quit now ?" answered
// Yes, Alt+F4 or a close by the window manager). A wrong ID or password keeps
// it open for another try. Whichever way it closes, the main window's
// CurrentUserID takes the typed ID.
#pragma once

#include "desktop/ui/Form.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace desktop::ui {
class TGradientPanel;
}

namespace mavrel {

class TMainForm;

class TPWDlg : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // Owned by `owner`, whose signed-in user state it reads and sets.
  explicit TPWDlg(TMainForm& owner);

  desktop::ui::TGradientPanel* ManHead;
  QLineEdit* Entry;
  QLineEdit* PW;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  // Checks the typed ID and password: closes with mrOk when they sign the
  // user in; otherwise says so and asks whether to quit.
  void OKBtnClick();
  // "Login terminated by user.", then the dialog closes for the end.
  void CancelBtnClick();
  // Alt+F4 alone takes the refused-close road; Escape takes Cancel's.
  void FormKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);
  void FormClose(desktop::ui::TCloseAction& action);

 private:
  // The window may not be closed except by the dialog's own buttons.
  void RefusedClose();

  TMainForm& owner_;
};

// The start-up's sign-in step: shows TPWDlg modally over the hidden main
// window and answers whether the user signed in.
bool ShowSignInDialog(TMainForm& form);

}  // namespace mavrel
