/*
 * Implements the register pages' decisions as functions of a TRegisterSpec, a TUserState and a
 * TRecordState, with no state of their own. Listed, CrossDeptCase and InRanges are the building
 * blocks. PaneViewable, ApproveRule, PageGate and MayOpenWindow combine them. AfterScroll collects
 * one record's choices into a TScrollDecision, where an unset optional leaves that control as it
 * is. PeriodCode turns a creation date and the period setting into a record's period code.
 */
#include "app/documents/RegisterRules.h"

#include <QStringList>

namespace mavrel::documents {

// The text is trimmed, then read in base 10: " 12 " gives 12 with ok true, while "12a" or an empty
// text gives 0 with ok false.
int TRegisterRules::DeptNumber(const QString& text, bool* ok) {
  bool good = false;
  const int value = text.trimmed().toInt(&good, 10);
  if (ok != nullptr) *ok = good;
  return good ? value : 0;
}

// Each comma-separated entry is trimmed before it is compared. "3, 11," splits into "3", " 11" and
// "", so "11" matches and "1" does not. A blank id is refused first, so it can never match the
// empty entry after the final comma.
bool TRegisterRules::Listed(const QString& list, const QString& id) {
  const QString wanted = id.trimmed();
  if (wanted.isEmpty()) return false;
  for (const QString& entry : list.split(','))
    if (entry.trimmed() == wanted) return true;
  return false;
}

// Only a right of exactly "n" limits the user: "y" or an empty right passes. A record of
// department 1 is open to every department.
bool TRegisterRules::CrossDeptCase(const TUserState& user, const TRecordState& rec) {
  return user.CrossDeptRight == "n" && user.Dept != rec.Dept && rec.Dept != 1;
}

// The record's department must lie in 1..99, but the user's department is bounded only below. The
// 0 that DeptNumber gives for bad text fails both tests.
bool TRegisterRules::InRanges(const TUserState& user, const TRecordState& rec) {
  return rec.Grade >= 1 && rec.Grade <= 6 && rec.Level >= 1 && rec.Level <= 6 && rec.Dept >= 1 && rec.Dept <= 99 &&
         user.Grade >= 1 && user.Grade <= 6 && user.Level >= 1 && user.Level <= 6 && user.Dept >= 1;
}

bool TRegisterRules::PaneViewable(const TRegisterSpec& spec, const TUserState& user, const TRecordState& rec) {
  if (user.ViewDenied) return false;
  if (CrossDeptCase(user, rec)) return false;
  if (!InRanges(user, rec)) return false;
  if (spec.ObsoleteHidesPane && rec.Status == "Obsolete") return false;
  return true;
}

bool TRegisterRules::ApproveRule(const TUserState& user, const TRecordState& rec) {
  return rec.Done == rec.Need && rec.Need != 0 && rec.Status == "For Review" && Listed(rec.Reviewer, user.ID);
}

// For a record not in the live status, ReplicateObsolete is false. For a live record in
// administrator mode it is true. A live record outside administrator mode leaves it unset, so the
// buttons keep their state. Reviewers and Review are plain bools and are therefore set on every
// call. For IE, an administrator gets Approve on any "For Review" record. The final Replicates
// check overrides everything else, so CI never shows the two buttons.
TScrollDecision TRegisterRules::AfterScroll(const TRegisterSpec& spec, const TUserState& user,
                                            const TRecordState& rec, bool pageActive) {
  TScrollDecision d;
  if (rec.Status != QString::fromStdString(spec.LiveStatus))
    d.ReplicateObsolete = false;
  else if (user.AdminMode)
    d.ReplicateObsolete = true;
  if (spec.Register == TRegister::Forms) d.Opener = !rec.Tipe.isEmpty();
  if (spec.Document) {
    d.Pane = user.AdminMode || PaneViewable(spec, user, rec);
    d.Reviewers = user.AdminMode && pageActive && rec.Status == "For Review" && rec.Reviewer.isEmpty();
    d.Review = rec.Status == "For Review" && Listed(rec.Reviewer, user.ID) && !Listed(rec.Reviewed, user.ID);
    d.Approve = ApproveRule(user, rec);
  } else if (spec.Register == TRegister::IE) {
    const bool forReview = rec.Status == "For Review";
    d.Approve = user.AdminMode ? forReview
                               : forReview && user.Grade >= 1 && user.Grade <= 3 && user.Level >= 1 && user.Level <= 3;
  } else if (spec.Register == TRegister::CI) {
    d.Pane = true;
  }
  // Improvement requests are opened and closed, never replicated or made obsolete.
  if (!spec.Replicates) d.ReplicateObsolete = false;
  return d;
}

// Only the OTP variant ever returns true. Its cross-department refusal is waived for an MO-flagged
// record when the user's level is above 5. NoMO and MO return nullopt even when every check
// passes, so these gates can only hide the pane. Under MO, an MO-flagged record is also hidden
// from users above level 3.
std::optional<bool> TRegisterRules::PageGate(const TRegisterSpec& spec, const TUserState& user,
                                             const TRecordState& rec) {
  switch (spec.Gate) {
    case TGateVariant::None:
      return std::nullopt;
    case TGateVariant::OTP:
      if (CrossDeptCase(user, rec) && !(MOFlag(rec) && user.Level > 5)) return false;
      if (!InRanges(user, rec)) return false;
      if (rec.Status == "Obsolete" && !user.AdminMode) return false;
      return true;
    case TGateVariant::NoMO:
    case TGateVariant::MO:
      break;
  }
  if (CrossDeptCase(user, rec)) return false;
  if (!InRanges(user, rec)) return false;
  if (spec.Gate == TGateVariant::MO && MOFlag(rec) && user.Level > 3) return false;
  if (rec.Status == "Obsolete" && !user.AdminMode) return false;
  return std::nullopt;
}

// QM never gets the MO waiver for another department's record. An "Obsolete" record is refused
// whatever the mode, because AdminMode is not consulted here.
bool TRegisterRules::MayOpenWindow(const TRegisterSpec& spec, const TUserState& user, const TRecordState& rec) {
  if (user.ViewDenied) return false;
  if (CrossDeptCase(user, rec)) {
    if (spec.Register == TRegister::QM) return false;
    if (!(MOFlag(rec) && user.Level > 5)) return false;
  }
  if (!InRanges(user, rec)) return false;
  return rec.Status != "Obsolete";
}

// Month 5 of a year ending in 07 gives "0705" under setting "1", "0702" under "3" ((5-1)/3+1 = 2),
// and "0701" under "6". An invalid date gives the empty text, as does any other setting.
QString TRegisterRules::PeriodCode(const QDate& created, const QString& periodSetting) {
  if (!created.isValid()) return {};
  const int month = created.month();
  int part = 0;
  if (periodSetting == "1")
    part = month;
  else if (periodSetting == "3")
    part = (month - 1) / 3 + 1;
  else if (periodSetting == "6")
    part = (month - 1) / 6 + 1;
  else
    return {};
  // Taking the remainder twice keeps a negative year in 0..99, so the year part always has two
  // digits.
  const int year = ((created.year() % 100) + 100) % 100;
  return QString("%1%2").arg(year, 2, 10, QChar('0')).arg(part, 2, 10, QChar('0'));
}

}  // namespace mavrel::documents
