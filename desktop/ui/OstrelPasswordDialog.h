// TOstrelPasswordDialog: the modal dialog in which the user adds table
// passwords to a session, or removes them, when the engine meets an
// encrypted table whose password the session does not hold.
//
// The dialog edits the session's table-password list directly (Add, Remove,
// Remove all); OK adds the edit's text as well and answers true, so that the
// engine tries the table again; Cancel answers false and keeps whatever was
// added. The edit shows "*" for every character, and its text is dropped
// when the dialog closes.
//
// Enabling: Add and Remove while the edit holds text; OK while it holds
// text or a password was added; Remove all always.
//
// Session failures inside a button's handler never leave the handler: they
// go to the program's exception handler (Guard.h), which tells them and
// follows up a session the server forgot, as for any other command.
#pragma once

#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace ostrel {
class TOstrelSession;
}

namespace desktop::ui {

class TOstrelPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TOstrelPasswordDialog(ostrel::TOstrelSession& session, QWidget* parent = nullptr);
  ~TOstrelPasswordDialog() override;

  ostrel::TOstrelSession& Session() const { return session_; }
  // Whether Add added a password since the dialog opened.
  bool PasswordAdded() const { return passwordAdded_; }

  // The controls, by the object names they carry.
  QGroupBox* GroupBox1 = nullptr;
  QLineEdit* Edit = nullptr;
  QPushButton* AddButton = nullptr;
  QPushButton* RemoveButton = nullptr;
  QPushButton* RemoveAllButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

  // The handlers, connected to the controls.
  void EditChange();
  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  void OKButtonClick();

  // Drops the edit's text whatever way the dialog closes.
  void done(int result) override;

 private:
  ostrel::TOstrelSession& session_;
  bool passwordAdded_ = false;
};

// Shows the dialog modally for the session: true when it was closed with OK.
bool ShowPasswordDialog(ostrel::TOstrelSession& session);

}  // namespace desktop::ui
