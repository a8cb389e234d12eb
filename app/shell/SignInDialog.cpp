/*
 * Builds the start-up sign-in dialog and sends every way of leaving it through ModalResult. OK,
 * Return in either edit, Cancel, Escape and Alt+F4 each end in OKBtnClick, CancelBtnClick or the
 * refused-close road, and these set mrOk or mrAbort only while the result is still mrNone. The
 * close-query handler treats a close that has no result as the window manager's: it shows the
 * refusal and then lets the window close. FormClose copies the typed ID back to the owner's
 * CurrentUserID on every close, and the constructor seeds the ID edit from that same value.
 */
#include "app/shell/SignInDialog.h"

#include <QApplication>
#include <QGridLayout>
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

TPWDlg::TPWDlg(TMainForm& owner) : TForm(&owner), owner_(owner) {
  setObjectName("PWDlg");
  SetCaption(signin_text::kCaption);
  MakeDialogFrame(*this, 360, 190);
  SetKeyPreview(true);
  auto* layout = new QVBoxLayout(Client());
  ManHead = MakeHeadPanel(Client(), "ManHead");
  PaintHeadPanel(*ManHead, owner.Settings());
  layout->addWidget(ManHead);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  Entry = new QLineEdit(Client());
  Entry->setObjectName("Entry");
  PW = new QLineEdit(Client());
  PW->setObjectName("PW");
  PW->setEchoMode(QLineEdit::Password);
  grid->addWidget(new QLabel("Enter your ID  ( Case Sensitive )", Client()), 0, 0);
  grid->addWidget(Entry, 0, 1);
  grid->addWidget(new QLabel("Enter Password  ( Case Sensitive )", Client()), 1, 0);
  grid->addWidget(PW, 1, 1);
  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  OKBtn = new QPushButton("OK", Client());
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  OKBtn->setAutoDefault(true);
  CancelBtn = new QPushButton("Cancel", Client());
  CancelBtn->setObjectName("CancelBtn");
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  connect(OKBtn, &QPushButton::clicked, this, Guard([this] { OKBtnClick(); }));
  connect(CancelBtn, &QPushButton::clicked, this, Guard([this] { CancelBtnClick(); }));
  // Return in either edit is the default button's.
  connect(Entry, &QLineEdit::returnPressed, this, Guard([this] { OKBtnClick(); }));
  connect(PW, &QLineEdit::returnPressed, this, Guard([this] { OKBtnClick(); }));
  SetOnKeyDown([this](QObject* sender, int& key, Qt::KeyboardModifiers shift) { FormKeyDown(sender, key, shift); });
  SetOnCloseQuery([this](bool& canClose) {
    // Only the dialog's own roads set a result before closing; anything
    // else is the window manager's close.
    if (ModalResult() == mrNone) RefusedClose();
    // The close is never vetoed. A refused close still ends the dialog, with mrNone as its result,
    // and ShowSignInDialog reads that as not signed in.
    canClose = true;
  });
  SetOnClose([this](TCloseAction& action) { FormClose(action); });
  // FormClose writes back whatever this edit holds, so the ID from a failed try is offered again
  // at the next showing.
  Entry->setText(owner_.CurrentUserID);
  Created();
}

void TPWDlg::OKBtnClick() {
  // Once a result is set the dialog is closing. A later click or Return must not check again or
  // replace mrOk or mrAbort.
  if (ModalResult() != mrNone) return;
  const QString id = Entry->text();
  // A fresh TSignIn for each try, so Error() describes only this attempt's query. On acceptance,
  // Names keeps the user's record current for the main window.
  TSignIn checks(owner_.Data());
  const TSignIn::TCheck check = checks.CheckSignIn(id, PW->text());
  if (check == TSignIn::TCheck::Accepted) {
    SetModalResult(mrOk);
    return;
  }
  // Only a failed query and a duplicate ID are logged. A plain refusal is not, and all three show
  // the same login-failed box.
  if (check == TSignIn::TCheck::QueryFailed) {
    owner_.LogSignInProblem("Sign-in: " + checks.Error());
    InformationBox(signin_text::CantLocate(id));
  } else if (check == TSignIn::TCheck::Duplicate) {
    owner_.LogSignInProblem("Sign-in refused: more than one contact has the ID " + id);
  }
  ErrorBox(signin_text::kLoginFailed);
  // Yes ends with mrAbort, so ShowSignInDialog answers false. No keeps the dialog open with the ID
  // kept and the password cleared for another try.
  if (MessageDlg(signin_text::kQuitNow, mtConfirmation, mbYesNo) == mrYes) {
    SetModalResult(mrAbort);
    return;
  }
  PW->clear();
  PW->setFocus();
}

void TPWDlg::CancelBtnClick() {
  if (ModalResult() != mrNone) return;
  WarningBox(signin_text::kTerminated);
  SetModalResult(mrAbort);
}

void TPWDlg::FormKeyDown(QObject*, int& key, Qt::KeyboardModifiers shift) {
  RoutePasswordDialogKey(
      key, shift,
      [this] {
        RefusedClose();
        // mrAbort is set after the refusal so that the close-query handler, seeing a result, does
        // not show the refusal a second time.
        SetModalResult(mrAbort);
      },
      [this] { CancelBtnClick(); });
}

void TPWDlg::RefusedClose() {
  QApplication::beep();
  ErrorBox(signin_text::kNotThisWay);
  InformationBox(signin_text::kFailed);
}

void TPWDlg::FormClose(TCloseAction&) { owner_.CurrentUserID = Entry->text(); }

bool ShowSignInDialog(TMainForm& form) {
  TPWDlg dialog(form);
  // Any result other than mrOk counts as not signed in, whether mrAbort from the dialog's own
  // roads or mrNone from a window-manager close.
  return dialog.ShowModal() == mrOk;
}

}  // namespace mavrel
