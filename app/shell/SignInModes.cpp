// The administrator and president modes and the change of one's own password.
#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "app/shell/MainForm.h"
#include "app/shell/ModePasswordDialogs.h"
#include "app/shell/SignIn.h"
#include "app/shell/SignInDialog.h"
#include "platform/data/Variant.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Controls of the Office page, the diary and the contacts page that the
// administrator mode unlocks. They belong to other pages and may not have
// been built: each is looked up by name and skipped when absent.
template <class T>
T* ControlNamed(QObject& form, const char* name) {
  // findChild searches all descendants by default and answers null when none has that name, which
  // lets callers skip controls of unbuilt pages.
  return form.findChild<T*>(name);
}

// The Office details are writable in administrator mode only.
void SetOfficeDetailsWritable(QObject& form, bool writable) {
  for (const char* name : {"ABN", "Co", "CoDet"}) {
    // A name may belong to a data-aware edit or a plain line edit. TDBEdit is tried first, and a
    // name that matches neither is skipped.
    if (auto* d = ControlNamed<TDBEdit>(form, name))
      d->SetReadOnly(!writable);
    else if (auto* e = ControlNamed<QLineEdit>(form, name))
      e->setReadOnly(!writable);
  }
}

}  // namespace

void TMainForm::LogSignInProblem(const QString& message) { WriteLog(message); }

void TMainForm::AdminBtnClick() {
  LocateUserSurname();
  TSignIn checks(Data());
  // ReadUser runs its own query, so this check neither moves the Names grid nor changes its
  // current record.
  const TUserRecord user = checks.ReadUser(CurrentUserID);
  // A failed query stops here with the locate box. PresBtnClick instead only logs it and falls
  // through to its no-level error.
  if (user.Count < 0) {
    WriteLog("Administrator mode: " + user.Error);
    InformationBox(signin_text::CantLocate(CurrentUserID));
    return;
  }
  // Duplicates are logged here and then refused by the Unique() test below, together with missing
  // records.
  if (user.Count > 1) WriteLog("Administrator mode refused: more than one contact has the ID " + CurrentUserID);
  if (!user.Unique() || !user.LevelAssigned) {
    InformationBox("Sorry " + UserFirstName + ",  Administrator Access Denied - You have not been assigned a Level.");
    return;
  }
  // Only Levels 1 and 2 reach the administrator password dialog. For example, an assigned Level 3
  // is told "too low" without being asked for a password.
  if (user.Level != 1 && user.Level != 2) {
    InformationBox("Sorry " + UserFirstName +
                   ",  Administrator Access was Denied - Your assigned Level is too low.");
    return;
  }
  {
    TPassAdmin dialog(*this);
    dialog.ShowModal();
  }
  // Checked once the modal dialog has returned and been destroyed, so a termination stops the mode
  // change before any control is touched.
  if (terminated_) return;
  // Both must hold: AdminMode is "y" and no cancel was recorded.
  if (AdminMode != "y" || AdminLoginCancelled != 0) {
    InformationBox("Sorry " + UserFirstName + ",  Access Denied - You do not have Administrator Rights.");
    return;
  }
  // Each change below has a counterpart in AdminOffBtnClick that undoes it.
  if (auto* b = ControlNamed<QWidget>(*this, "AdminBtn")) b->setVisible(false);
  TabAdmin->SetTabVisible(true);
  Admin1->menuAction()->setVisible(true);
  // Administrator mode adds Delete to the diary navigator. AdminOffBtnClick sets the same buttons
  // without it.
  if (auto* n = ControlNamed<TDBNavigator>(*this, "DiaryNavigator"))
    n->SetVisibleButtons(NavButton(nbFirst) | NavButton(nbLast) | NavButton(nbDelete) | NavButton(nbPost) |
                         NavButton(nbCancel) | NavButton(nbRefresh));
  PageControl->SetActivePage(TabAdmin);
  for (QAction* a : {Program1, CopyData1, CopyForms1, CopyImages1}) a->setVisible(true);
  SetOfficeDetailsWritable(*this, true);
  if (auto* b = ControlNamed<QWidget>(*this, "RepeatNameBtn")) b->setVisible(true);
  ApplyClipboardMenus();
}

void TMainForm::AdminOffBtnClick() {
  // Nothing is checked when switching off. The president tab is hidden here too.
  AdminMode = "n";
  TabAdmin->SetTabVisible(false);
  TabPres->SetTabVisible(false);
  Admin1->menuAction()->setVisible(false);
  // The diary page is made active because the administrator and president pages have just been
  // hidden.
  PageControl->SetActivePage(TabDiary);
  if (auto* n = ControlNamed<TDBNavigator>(*this, "DiaryNavigator"))
    n->SetVisibleButtons(NavButton(nbFirst) | NavButton(nbLast) | NavButton(nbPost) | NavButton(nbCancel) |
                         NavButton(nbRefresh));
  if (auto* b = ControlNamed<QWidget>(*this, "AdminBtn")) b->setVisible(true);
  for (QAction* a : {Program1, CopyData1, CopyForms1, CopyImages1}) a->setVisible(false);
  SetOfficeDetailsWritable(*this, false);
  if (auto* b = ControlNamed<QWidget>(*this, "RepeatNameBtn")) b->setVisible(false);
  ApplyClipboardMenus();
}

void TMainForm::PresBtnClick() {
  TSignIn checks(Data());
  const TUserRecord user = checks.ReadUser(CurrentUserID);
  // A failed query is only logged. Count -1 is not Unique(), so it ends in the no-level error
  // below.
  if (user.Count < 0) WriteLog("President mode: " + user.Error);
  if (user.Count > 1) WriteLog("President mode refused: more than one contact has the ID " + CurrentUserID);
  if (!user.Unique() || !user.LevelAssigned) {
    ErrorBox(signin_text::kNoLevelForPres);
    return;
  }
  // Only Level 1 gets the president password dialog. Level 2, which may enter administrator mode,
  // is refused here.
  if (user.Level == 1) {
    TPassPres dialog(*this);
    dialog.ShowModal();
    if (terminated_) return;
  } else {
    ErrorBox("Sorry " + UserFirstName + ", President Access Denied - Your assigned Level is too low" +
             " or the Password was incorrect.");
  }
  // This is reached after the refusal as well, so a PresMode of "y" granted earlier shows and
  // activates the tab again.
  if (PresMode == "y" && PresLoginCancelled == 0) {
    TabPres->SetTabVisible(true);
    PageControl->SetActivePage(TabPres);
  }
}

void TMainForm::Change1Click() {
  TSignIn checks(Data());
  // QueryNames re-queries Names for this ID, leaving its record current for CurrentPasswordIs and
  // StorePassword below. The grid then shows only that result.
  const int count = checks.QueryNames(CurrentUserID);
  if (count < 0) WriteLog("Password change: " + checks.Error());
  if (count > 1) WriteLog("Password change refused: more than one contact has the ID " + CurrentUserID);
  // Zero records, several records and a failed query all end in the same locate box. Only the last
  // two are logged.
  if (count != 1) {
    InformationBox(signin_text::CantLocate(CurrentUserID));
    return;
  }
  // An empty answer never matches, because CurrentPasswordIs refuses an empty stored password and
  // a typed empty one cannot equal a non-empty one.
  const QString current = PasswordBox("Enter Your Current Password", "Enter (Case Sensitive) Password");
  if (!checks.CurrentPasswordIs(current)) {
    InformationBox(signin_text::kIncorrect);
    return;
  }
  const QString password = PasswordBox("Enter New (case sensitive) Password", "Enter New Password");
  const QString confirmed = PasswordBox("Confirm (case sensitive) New Password", "Re-Enter New Password");
  // Mismatch covers different entries, an empty password and one that cannot be encoded. TooLong
  // covers more encoded bytes than the Password field's size.
  switch (checks.CheckNewPassword(password, confirmed)) {
    case TSignIn::TChange::Mismatch: InformationBox(signin_text::kNotChanged); return;
    case TSignIn::TChange::TooLong:
      InformationBox(QString(signin_text::kNotChanged) + signin_text::kTooLong);
      return;
    case TSignIn::TChange::Stored: break;
  }
  // StorePassword raises when the post fails, so the success box appears only after the record was
  // posted.
  checks.StorePassword(password);
  InformationBox(signin_text::kChanged);
}

}  // namespace mavrel
