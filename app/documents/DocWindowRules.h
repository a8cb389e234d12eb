// The decisions of the document windows, free of any window so that each can
// be tried on its own: what a user may do in the document window, whether
// the objectives window shows a record, and what the improvement-request
// window lets a user change.
#pragma once

#include <QString>

#include "app/documents/RegisterRules.h"
#include "desktop/ui/DBNavigator.h"

namespace mavrel::documents {

// The navigator's First, Prior, Next, Last, Edit, Post, Cancel and Refresh.
inline constexpr desktop::ui::TButtonSet kBrowseEditButtons = 975;

// The document window's rights (1 means denied) and what follows from them.
struct TDocWindowRights {
  int ViewDenied = 1, EditDenied = 1, ApproveDenied = 1, PrintDenied = 1, DeleteDenied = 1;
  int DocEditToolsHidden = 1;
  // The editor stays read-only (no edit and no approve right outside
  // administrator mode).
  bool ReadOnly = true;
  // Delete, Edit, Post, Cancel and Refresh, or the same without Delete.
  desktop::ui::TButtonSet Navigator = 0;
};

class TDocWindowRules {
 public:
  // `grade`: the user's grade (1 is highest); `currentView`: the register
  // page's toggle is ticked (it shows "Current" records, not the ones under
  // review); `admin`: administrator mode.
  static TDocWindowRights Rights(int grade, bool currentView, bool admin);

  // Whether the objectives window shows a record: the viewing rule of the
  // OTP page with the user's department as a number (0 when it is none),
  // and "Obsolete" refused in administrator mode too.
  static bool OTPViewable(const TUserState& user, const TRecordState& rec);
  // The objectives window: whether the five texts may be changed, and the
  // navigator's buttons.
  static bool OTPEditable(int grade, int level) { return grade <= 3 && level <= 3; }
  static desktop::ui::TButtonSet NavigatorFor(int grade) {
    return grade == 1 ? desktop::ui::nbAllButtons : kBrowseEditButtons;
  }
  // Print in the objectives and improvement-request windows: grades 1 to 3.
  static bool MayPrintRecord(int grade) { return grade >= 1 && grade <= 3; }

  // The improvement-request window: the request's fields may be changed by
  // grades 1 to 4 while its status is exactly "Open".
  static bool CIEditable(int grade, const QString& status) { return grade >= 1 && grade <= 4 && status == "Open"; }

  // The figure viewer's Print: as the opening window prints ("OTP": grades
  // 1 to 3, "Doc": 1 and 2).
  static bool ViewerMayPrint(const QString& host, int grade);
};

}  // namespace mavrel::documents
