// TRemoteLoginDialog: the small "Remote Login" dialog a remote session shows
// when it has no login event of its own: a user name and a masked password.
//
// The texts are handed in and out as engine text; the password is masked
// while typed and dropped from the edit when the dialog closes.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace desktop::ui {

class TRemoteLoginDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TRemoteLoginDialog(QWidget* parent = nullptr);
  ~TRemoteLoginDialog() override;

  // Why the dialog asks again (hidden on the first asking).
  QLabel* RefusalLabel = nullptr;
  QLineEdit* UserNameEdit = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

  // Shows why the server refused the last sign-in; empty: nothing shown.
  void SetRefusal(const std::string& why);
  void SetUserName(const std::string& userName);
  std::string UserName() const;
  void SetPassword(const std::string& password);
  std::string Password() const;

  // Drops the password's text whatever way the dialog closes.
  void done(int result) override;

 private:
  // What OK accepted, kept for the caller after the edit was cleared.
  std::string acceptedPassword_;
};

// Shows the dialog with the texts given, and `refusal` (why the server
// refused the last sign-in) above them when not empty: true when closed
// with OK, the texts then hold what the user entered (unchanged otherwise).
bool RemoteLoginDialog(std::string& userName, std::string& password, const std::string& refusal = {});

}  // namespace desktop::ui
