/*
 * Builds the password dialog shared by TPassAdmin and TPassPres and handles its answers. The two
 * differ only in object name and in which of the owner's flags they are handed. The dialog writes
 * its mode flag and cancel flag through those references, so results land directly on the main
 * window. The OK button, Return in the password edit, Cancel and the key routing all lead into
 * OKBtnClick, CancelBtnClick or RefusedClose. The first two return at once if a modal result is
 * already set, so a press after closing does nothing.
 */
#include "app/shell/ModePasswordDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/DialogLook.h"
#include "app/shell/MainForm.h"
#include "app/shell/SignIn.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"

namespace mavrel {

using namespace desktop::ui;

TModePasswordDialog::TModePasswordDialog(TMainForm& owner, const char* name, QString& modeFlag, int& cancelFlag)
    : TForm(&owner), owner_(owner), modeFlag_(modeFlag), cancelFlag_(cancelFlag) {
  setObjectName(name);
  SetCaption(signin_text::kCaption);
  MakeDialogFrame(*this, 320, 170);
  SetKeyPreview(true);
  auto* layout = new QVBoxLayout(Client());
  ManHead = MakeHeadPanel(Client(), "ManHead");
  PaintHeadPanel(*ManHead, owner.Settings());
  layout->addWidget(ManHead);
  Applicant = new QLabel(Client());
  Applicant->setObjectName("Applicant");
  layout->addWidget(Applicant);
  PasswordInfo = new QLineEdit(Client());
  PasswordInfo->setObjectName("PasswordInfo");
  PasswordInfo->setEchoMode(QLineEdit::Password);
  SetHint(PasswordInfo, "Enter your case sensitive Password");
  layout->addWidget(PasswordInfo);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  OKBtn = new QPushButton("OK", Client());
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", Client());
  CancelBtn->setObjectName("CancelBtn");
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  connect(OKBtn, &QPushButton::clicked, this, Guard([this] { OKBtnClick(); }));
  connect(CancelBtn, &QPushButton::clicked, this, Guard([this] { CancelBtnClick(); }));
  connect(PasswordInfo, &QLineEdit::returnPressed, this, Guard([this] { OKBtnClick(); }));
  SetOnKeyDown([this](QObject* sender, int& key, Qt::KeyboardModifiers shift) { FormKeyDown(sender, key, shift); });
  SetOnCloseQuery([this](bool& canClose) {
    // No modal result means the close came from the system or the window manager, not from a
    // button. That is treated as a refused close, which terminates the program, and the close is
    // then let through.
    if (ModalResult() == mrNone) {
      RefusedClose();
      SetModalResult(mrAbort);
    }
    canClose = true;
  });
  // Each new dialog starts with its cancel flag cleared; the mode flag keeps its old value until
  // an answer is given.
  cancelFlag_ = 0;
  Applicant->setText("Password for " + owner_.UserFullName);
  Created();
}

void TModePasswordDialog::OKBtnClick() {
  if (ModalResult() != mrNone) return;
  cancelFlag_ = 0;
  TSignIn checks(owner_.Data());
  // The password is checked against CurrentUserID's record, not against whatever record the
  // contacts grid shows.
  if (checks.PasswordMatches(owner_.CurrentUserID, PasswordInfo->text())) {
    modeFlag_ = "y";
    SetModalResult(mrOk);
    return;
  }
  // A sign-in error, as distinct from a plain mismatch, is logged before the user is told the
  // password was wrong.
  if (!checks.Error().isEmpty()) owner_.LogSignInProblem("Mode password: " + checks.Error());
  modeFlag_ = "n";
  WarningBox(signin_text::kWrongModePassword);
  // A wrong password keeps the dialog open with an emptied edit, ready for another try.
  PasswordInfo->clear();
}

void TModePasswordDialog::CancelBtnClick() {
  if (ModalResult() != mrNone) return;
  cancelFlag_ = 1;
  ErrorBox(signin_text::kFailed);
  SetModalResult(mrCancel);
}

void TModePasswordDialog::FormKeyDown(QObject*, int& key, Qt::KeyboardModifiers shift) {
  // The first action is the refused close, the second the cancel.
  RoutePasswordDialogKey(
      key, shift,
      [this] {
        RefusedClose();
        SetModalResult(mrAbort);
      },
      [this] { CancelBtnClick(); });
}

void TModePasswordDialog::RefusedClose() {
  QApplication::beep();
  ErrorBox(signin_text::kNotThisWay);
  InformationBox(signin_text::kFailed);
  modeFlag_ = "n";
  cancelFlag_ = 1;
  owner_.Terminate();
}

TPassAdmin::TPassAdmin(TMainForm& owner)
    : TModePasswordDialog(owner, "PassAdmin", owner.AdminMode, owner.AdminLoginCancelled) {}

TPassPres::TPassPres(TMainForm& owner)
    : TModePasswordDialog(owner, "PassPres", owner.PresMode, owner.PresLoginCancelled) {}

}  // namespace mavrel
