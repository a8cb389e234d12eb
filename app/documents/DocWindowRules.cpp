/*
 * Turns grades, levels, departments, status strings and administrator mode into the document
 * windows' permissions, with no window involved. The results cover the document window's rights,
 * whether the objectives window shows a record, and whether the figure viewer prints.
 */
#include "app/documents/DocWindowRules.h"

namespace mavrel::documents {

using desktop::ui::NavButton;

// Administrator mode lifts only the edit denial. For example, grade 3 with the toggle ticked and
// no admin is denied edit and approve and stays ReadOnly. The same grade on the review view may
// edit and approve.
TDocWindowRights TDocWindowRules::Rights(int grade, bool currentView, bool admin) {
  TDocWindowRights r;
  r.ViewDenied = grade >= 1 && grade <= 5 ? 0 : 1;
  r.EditDenied = admin || (grade >= 1 && grade <= 4 && !currentView) ? 0 : 1;
  r.DocEditToolsHidden = r.EditDenied;
  r.ApproveDenied = grade >= 1 && grade <= 3 && !currentView ? 0 : 1;
  r.PrintDenied = grade == 1 || grade == 2 ? 0 : 1;
  r.DeleteDenied = grade == 1 ? 0 : 1;
  r.ReadOnly = r.EditDenied == 1 && r.ApproveDenied == 1 && !admin;
  // Edit, Post, Cancel and Refresh are always present. Delete is added only for grade 1.
  r.Navigator = NavButton(desktop::ui::nbEdit) | NavButton(desktop::ui::nbPost) |
                NavButton(desktop::ui::nbCancel) | NavButton(desktop::ui::nbRefresh);
  if (r.DeleteDenied == 0) r.Navigator |= NavButton(desktop::ui::nbDelete);
  return r;
}

bool TDocWindowRules::OTPViewable(const TUserState& user, const TRecordState& rec) {
  // A record marked "y" or "Y" in MO passes the department check for users above level 5.
  const bool moException = (rec.MO == "y" || rec.MO == "Y") && user.Level > 5;
  // Refused when the user lacks the cross-department right ("n"), the record is another
  // department's, and that department is not 1.
  if (user.CrossDeptRight == "n" && user.Dept != rec.Dept && rec.Dept != 1 && !moException) return false;
  const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (!in(rec.Grade, 1, 6) || !in(rec.Level, 1, 6) || !in(rec.Dept, 1, 99) || !in(user.Grade, 1, 6) ||
      !in(user.Level, 1, 6) || user.Dept < 1)
    return false;
  return rec.Status != "Obsolete";
}

// Grades below 1 and any host other than "OTP" or "Doc" never print.
bool TDocWindowRules::ViewerMayPrint(const QString& host, int grade) {
  if (grade < 1) return false;
  if (host == "OTP") return grade <= 3;
  if (host == "Doc") return grade <= 2;
  return false;
}

}  // namespace mavrel::documents
