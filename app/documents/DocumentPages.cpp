/*
 * Builds the register pages of one main window and gives them the signed-in user and the document
 * rights. The constructor pairs each register spec, by position, with a dataset, data source and
 * tab sheet of the window and makes one page for each. The object is a named child of the form,
 * which is how Of finds it again and how the window's lifetime covers it. User reads the form's
 * sign-in fields on every call and caches only the department conversion; ComputeRights writes
 * rights into the form and into the state it is given.
 */
#include "app/documents/DocumentPages.h"

#include "app/documents/DocumentRights.h"
#include "app/shell/MainForm.h"

namespace mavrel::documents {

// The QObject parent ties this object to the window, and the object name set next is the one Of
// searches for.
TDocumentPages::TDocumentPages(TMainForm& form) : QObject(&form), form_(form) {
  setObjectName("DocumentPages");
  TMainData& d = form.Data();
  struct TPlace {
    TAppQuery* dataSet;
    platform::data::TDataSource* source;
    desktop::ui::TTabSheet* sheet;
  };
  // The order of this table must match RegisterSpecs(), because entry i is paired with spec i.
  const TPlace places[] = {{d.QM, d.QMSource, form.TabQM},       {d.Proc, d.ProcSource, form.TabProc},
                           {d.WI, d.WISource, form.TabWI},       {d.QP, d.QPSource, form.TabQP},
                           {d.Formz, d.FormzSource, form.TabForms}, {d.OTP, d.OTPSource, form.TabOTP},
                           {d.CI, d.CISource, form.TabCI},       {d.IE, d.IEsource, form.TabIE},
                           {d.MR, d.MRSource, form.TabMR}};
  const std::vector<TRegisterSpec>& specs = RegisterSpecs();
  for (size_t i = 0; i < specs.size(); ++i)
    pages_[i] = new TRegisterPage(*this, form, specs[i], places[i].dataSet, places[i].source, places[i].sheet);
}

TDocumentPages* TDocumentPages::Of(TMainForm& form) {
  return form.findChild<TDocumentPages*>("DocumentPages", Qt::FindDirectChildrenOnly);
}

// Uses at(), so a register value of 9 or more raises std::out_of_range instead of reading past the
// array.
TRegisterPage& TDocumentPages::Page(TRegister reg) const { return *pages_.at(static_cast<size_t>(reg)); }

TUserState TDocumentPages::User() {
  // The department is converted once for each signed-in user: a text that
  // is not a number is logged the first time and counts as no department.
  // Before anyone signs in there is no department to speak of.
  const bool signedIn = form_.UserGrade >= 1;
  // Converts again when the text changes or the sign-in state flips. For example, the text "abc"
  // seen before sign-in (grade 0) is not logged, but after signing in at grade 2 the flip forces a
  // new conversion and the log line.
  if (!deptKnown_ || deptText_ != form_.UserDept || deptSignedIn_ != signedIn) {
    deptKnown_ = true;
    deptSignedIn_ = signedIn;
    deptText_ = form_.UserDept;
    bool ok = false;
    deptNumber_ = TRegisterRules::DeptNumber(deptText_, &ok);
    if (!ok && signedIn)
      form_.LogLine("Department \"" + deptText_ + "\" of user " + form_.CurrentUserID +
                    " is not a whole number: document panes stay hidden.");
  }
  TUserState u;
  u.ID = form_.CurrentUserID;
  u.Grade = form_.UserGrade;
  u.Level = form_.UserLevel;
  u.Dept = deptNumber_;
  // Only the exact text "y" turns the mode on.
  u.AdminMode = form_.AdminMode == "y";
  u.CrossDeptRight = form_.CrossDeptRight;
  u.ViewDenied = form_.ViewDenied != 0;
  return u;
}

// Takes grade and level from the form, not from `user`; only the cross-department flag and the
// view denial reach `user`, while the other denials live only on the form.
void TDocumentPages::ComputeRights(TUserState& user) {
  const TDocumentRights r = ComputeDocumentRights(form_.UserGrade, form_.UserLevel);
  form_.CrossDeptRight = r.CrossDeptRight;
  form_.ViewDenied = r.ViewDenied;
  form_.EditDenied = r.EditDenied;
  form_.ApproveDenied = r.ApproveDenied;
  form_.PrintDenied = r.PrintDenied;
  form_.DeleteDenied = r.DeleteDenied;
  user.CrossDeptRight = r.CrossDeptRight;
  user.ViewDenied = r.ViewDenied != 0;
}

void InstallRegisterPages() {
  // The page object is parented to the form in its constructor, so the form frees it.
  TMainForm::SetRegisterPagesHook([](TMainForm& form) { new TDocumentPages(form); });
}

}  // namespace mavrel::documents
