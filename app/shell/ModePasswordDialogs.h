// TPassAdmin and TPassPres: the password dialogs that open the
// administrator mode and the president mode. Twins: each asks the signed-in
// user's password (masked) and sets its own mode flag and cancel flag on the
// main window.
//
// OK with the user's own password (read by ID, whatever record the contacts
// grid shows) sets the mode flag to "y" and closes with mrOk; a wrong one
// sets it to "n", says so and keeps the dialog open. Cancel or Escape sets
// the cancel flag, says "Login Failed" and closes. Alt+F4 and a close by the
// window manager are refused as in the sign-in dialog and end the program.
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

class TModePasswordDialog : public desktop::ui::TForm {
  Q_OBJECT

 public:
  desktop::ui::TGradientPanel* ManHead;
  QLabel* Applicant;
  QLineEdit* PasswordInfo;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  void OKBtnClick();
  void CancelBtnClick();
  void FormKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);

 protected:
  // `modeFlag` and `cancelFlag` are the owner's members this dialog sets.
  TModePasswordDialog(TMainForm& owner, const char* name, QString& modeFlag, int& cancelFlag);

 private:
  void RefusedClose();

  TMainForm& owner_;
  QString& modeFlag_;
  int& cancelFlag_;
};

// Sets AdminMode and AdminLoginCancelled.
class TPassAdmin : public TModePasswordDialog {
  Q_OBJECT

 public:
  explicit TPassAdmin(TMainForm& owner);
};

// Sets PresMode and PresLoginCancelled.
class TPassPres : public TModePasswordDialog {
  Q_OBJECT

 public:
  explicit TPassPres(TMainForm& owner);
};

}  // namespace mavrel
