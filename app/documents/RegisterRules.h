// TRegisterRules: the decisions of the register pages, free of any window or
// dataset so that each can be tried on its own: which cycle buttons a record
// shows, whether its document pane may show, whether the full window may
// open, and the period code of a record.
#pragma once

#include <QDate>
#include <QString>
#include <optional>

#include "app/documents/RegisterSpec.h"

namespace mavrel::documents {

// The signed-in user as the rules see it.
struct TUserState {
  QString ID;
  int Grade = 0;
  int Level = 0;
  int Dept = 0;  // 0: the department text was not a whole number
  bool AdminMode = false;
  QString CrossDeptRight;  // "y", "n" or empty
  bool ViewDenied = false;
};

// The current record of a register.
struct TRecordState {
  QString Status, Reviewer, Reviewed, MO, Tipe;
  int Need = 0, Done = 0;
  int Grade = 0, Level = 0, Dept = 0;  // the document's access class
};

// What a record-scroll decides; an empty optional leaves the control as it is.
struct TScrollDecision {
  std::optional<bool> ReplicateObsolete;
  std::optional<bool> Pane;
  bool Reviewers = false;
  bool Review = false;
  std::optional<bool> Approve;
  std::optional<bool> Opener;  // Forms: the file-opener button
};

class TRegisterRules {
 public:
  // The department text as a whole number; 0 (which no department test
  // passes) when it is not one.
  static int DeptNumber(const QString& text, bool* ok = nullptr);

  // Whether `id` is one of the comma-terminated IDs of `list` (a whole
  // entry, never part of one: "1" is not in "11,").
  static bool Listed(const QString& list, const QString& id);

  // The record-scroll decisions of a register for a non-empty view.
  // `pageActive`: the register's page is the main window's active page.
  static TScrollDecision AfterScroll(const TRegisterSpec& spec, const TUserState& user, const TRecordState& rec,
                                     bool pageActive);

  // Whether the record's pane may show on a scroll outside administrator
  // mode (rights, department, ranges, and "Obsolete" where it hides).
  static bool PaneViewable(const TRegisterSpec& spec, const TUserState& user, const TRecordState& rec);

  // The gate a page applies on entry: false hides the pane, true shows it,
  // nothing leaves it (only the objectives page's gate ever shows it).
  static std::optional<bool> PageGate(const TRegisterSpec& spec, const TUserState& user, const TRecordState& rec);

  // Whether the full document window may open (the pane's double click).
  static bool MayOpenWindow(const TRegisterSpec& spec, const TUserState& user, const TRecordState& rec);

  // The Approve rule: a "For Review" record whose nominated reviewers have
  // all signed off, the user being one of them.
  static bool ApproveRule(const TUserState& user, const TRecordState& rec);

  // The four-character period code of a record created on `created` under
  // the period setting ("1" monthly, "3" quarterly, "6" half-yearly; any
  // other setting gives the empty text). The year is the calendar year mod 100.
  static QString PeriodCode(const QDate& created, const QString& periodSetting);

 private:
  static bool CrossDeptCase(const TUserState& user, const TRecordState& rec);
  static bool InRanges(const TUserState& user, const TRecordState& rec);
  static bool MOFlag(const TRecordState& rec) { return rec.MO == "y" || rec.MO == "Y"; }
};

}  // namespace mavrel::documents
