/*
 * Builds a fixed-size dialog by hand and connects each control to a handler run inside Guarded, so
 * a session failure goes to the program's exception handler rather than out of the slot. Add,
 * Remove and Remove all change the session's table-password list at once; OK adds the edit's text
 * and accepts. Each close passes through done, which clears the edit.
 */
#include "desktop/ui/OstrelPasswordDialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <string>

#include "db/components/OstrelSession.h"
#include "db/storage/Locale.h"
#include "desktop/ui/Guard.h"

namespace desktop::ui {
namespace {

// Table passwords are engine text: bytes of the default code page.
std::string EngineText(const QString& text) {
  // toStdString gives UTF-8, which is converted here before it reaches the session.
  return ostrel::Utf8ToLanguageText(0, 0, text.toStdString());
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  // Off for every button, so Enter fires only OK, made the default below, whichever button has
  // focus.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TOstrelPasswordDialog::TOstrelPasswordDialog(ostrel::TOstrelSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
  setObjectName(QStringLiteral("OstrelPasswordDialog"));
  setWindowTitle(QStringLiteral("Enter password"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(273, 132);

  GroupBox1 = new QGroupBox(QStringLiteral("Password"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 8, 257, 81);

  Edit = new QLineEdit(GroupBox1);
  Edit->setObjectName(QStringLiteral("Edit"));
  Edit->setGeometry(16, 18, 225, 21);
  Edit->setEchoMode(QLineEdit::Password);
  Edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"

  AddButton = MakeButton(GroupBox1, "AddButton", QStringLiteral("&Add"), QRect(16, 46, 65, 25));
  RemoveButton = MakeButton(GroupBox1, "RemoveButton", QStringLiteral("&Remove"), QRect(88, 46, 65, 25));
  RemoveAllButton = MakeButton(GroupBox1, "RemoveAllButton", QStringLiteral("Re&move all"), QRect(160, 46, 81, 25));
  OKButton = MakeButton(this, "OKButton", QStringLiteral("&OK"), QRect(109, 98, 75, 25));
  OKButton->setDefault(true);
  CancelButton = MakeButton(this, "CancelButton", QStringLiteral("Cancel"), QRect(190, 98, 75, 25));

  // Matches what EditChange gives for an empty edit with nothing added; Remove all starts enabled.
  AddButton->setEnabled(false);
  RemoveButton->setEnabled(false);
  OKButton->setEnabled(false);

  connect(Edit, &QLineEdit::textChanged, this, [this] { Guarded([this] { EditChange(); }); });
  connect(AddButton, &QPushButton::clicked, this, [this] { Guarded([this] { AddButtonClick(); }); });
  connect(RemoveButton, &QPushButton::clicked, this, [this] { Guarded([this] { RemoveButtonClick(); }); });
  connect(RemoveAllButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { RemoveAllButtonClick(); }); });
  connect(OKButton, &QPushButton::clicked, this, [this] { Guarded([this] { OKButtonClick(); }); });
  // Cancel and the title bar's close button both end in done, which clears the edit.
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centred on the primary screen's free area; with no screen, the dialog stays where Qt places
    // it.
    move(screen->availableGeometry().center() - rect().center());
  }
  Edit->setFocus();
}

TOstrelPasswordDialog::~TOstrelPasswordDialog() {
  if (Edit != nullptr) Edit->clear();
}

void TOstrelPasswordDialog::EditChange() {
  const bool hasText = !Edit->text().isEmpty();
  AddButton->setEnabled(hasText);
  RemoveButton->setEnabled(hasText);
  // Once a password was added, OK stays on with an empty edit, so the user can accept without
  // typing another.
  OKButton->setEnabled(hasText || passwordAdded_);
}

void TOstrelPasswordDialog::AddButtonClick() {
  session_.AddTablePassword(EngineText(Edit->text()));
  // Set only after the session took the password, and before clear, whose textChanged reruns
  // EditChange with OK kept on.
  passwordAdded_ = true;
  Edit->clear();
  EditChange();
  Edit->setFocus();
}

void TOstrelPasswordDialog::RemoveButtonClick() {
  // passwordAdded_ is left as it is, so OK stays enabled after a removal.
  session_.DropTablePassword(EngineText(Edit->text()));
  Edit->clear();
  Edit->setFocus();
}

void TOstrelPasswordDialog::RemoveAllButtonClick() {
  session_.ClearTablePasswords();
  Edit->setFocus();
}

void TOstrelPasswordDialog::OKButtonClick() {
  // Also an empty edit: the session ignores an empty password.
  session_.AddTablePassword(EngineText(Edit->text()));
  accept();
}

void TOstrelPasswordDialog::done(int result) {
  Edit->clear();
  QDialog::done(result);
}

bool ShowPasswordDialog(ostrel::TOstrelSession& session) {
  // Created on the stack with the active window as parent; exec blocks until the dialog closes.
  TOstrelPasswordDialog dialog(session, QApplication::activeWindow());
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace desktop::ui
