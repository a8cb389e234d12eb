/*
 * Builds the login dialog and moves its texts between engine text and Qt strings through the
 * ostrel conversions. The password leaves the edit in done, whichever way the dialog closes. On OK
 * its converted copy is kept in acceptedPassword_ for Password and the RemoteLoginDialog helper,
 * and that copy is wiped again on the next done and in the destructor.
 */
#include "desktop/ui/RemoteLoginDialog.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "db/storage/Locale.h"

namespace desktop::ui {
namespace {

std::string EngineText(const QString& text) {
  return ostrel::Utf8ToLanguageText(0, 0, text.toStdString());
}

QString ShownText(const std::string& text) {
  return QString::fromStdString(ostrel::LanguageTextToUtf8(0, 0, text));
}

void Wipe(std::string& secret) {
  // The bytes are overwritten before clearing, so the old secret's characters do not stay in the
  // string's buffer.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

TRemoteLoginDialog::TRemoteLoginDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("RemoteLoginDialog"));
  setWindowTitle(QStringLiteral("Remote Login"));

  RefusalLabel = new QLabel(this);
  RefusalLabel->setObjectName(QStringLiteral("RefusalLabel"));
  RefusalLabel->setWordWrap(true);
  // The label stays hidden until SetRefusal gets a non-empty reason.
  RefusalLabel->hide();
  UserNameEdit = new QLineEdit(this);
  UserNameEdit->setObjectName(QStringLiteral("UserNameEdit"));
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
  PasswordEdit->setEchoMode(QLineEdit::Password);

  OKButton = new QPushButton(QStringLiteral("&OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  // Enter in either edit presses OK.
  OKButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));

  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("&User name:"), UserNameEdit);
  fields->addRow(QStringLiteral("&Password:"), PasswordEdit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(RefusalLabel);
  layout->addLayout(fields);
  layout->addLayout(buttons);

  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  UserNameEdit->setFocus();
}

TRemoteLoginDialog::~TRemoteLoginDialog() {
  PasswordEdit->clear();
  Wipe(acceptedPassword_);
}

void TRemoteLoginDialog::SetRefusal(const std::string& why) {
  RefusalLabel->setText(ShownText(why));
  RefusalLabel->setVisible(!why.empty());
}

void TRemoteLoginDialog::SetUserName(const std::string& userName) {
  UserNameEdit->setText(ShownText(userName));
}

std::string TRemoteLoginDialog::UserName() const {
  return EngineText(UserNameEdit->text());
}

void TRemoteLoginDialog::SetPassword(const std::string& password) {
  PasswordEdit->setText(ShownText(password));
  // With a password prefilled, the focus moves to the password edit; otherwise it stays on the
  // user name, as set in the constructor.
  if (!password.empty()) PasswordEdit->setFocus();
}

std::string TRemoteLoginDialog::Password() const {
  // After OK the edit is already empty, so the text kept by done is returned.
  if (result() == QDialog::Accepted) return acceptedPassword_;
  return EngineText(PasswordEdit->text());
}

void TRemoteLoginDialog::done(int result) {
  // Wiping first keeps an earlier acceptance from surviving a later cancel.
  Wipe(acceptedPassword_);
  if (result == QDialog::Accepted) acceptedPassword_ = EngineText(PasswordEdit->text());
  PasswordEdit->clear();
  QDialog::done(result);
}

bool RemoteLoginDialog(std::string& userName, std::string& password, const std::string& refusal) {
  TRemoteLoginDialog dialog(QApplication::activeWindow());
  dialog.SetRefusal(refusal);
  dialog.SetUserName(userName);
  dialog.SetPassword(password);
  // On cancel, the caller's strings are left untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  userName = dialog.UserName();
  // The caller's old password is overwritten before the new one replaces it.
  Wipe(password);
  password = dialog.Password();
  return true;
}

}  // namespace desktop::ui
