// ComputeDocumentRights: what a signed-in user may do with the controlled
// documents, from the user's grade and level alone.
//
// Grade 1 is the widest grade: each grade below it loses one more right, in
// the order delete, print, approve, edit. Levels 1 to 3 may see documents of
// every department; level 4 and every level below it (5, 6, ...) only their
// own department's and department 1's. A grade outside 1 to 5 (which the
// sign-in refuses) is denied everything. The routine never touches the
// administrator or president mode: only signing in and the mode buttons do.
#pragma once

#include <QString>

namespace mavrel::documents {

struct TDocumentRights {
  QString CrossDeptRight;  // "y" or "n"
  int ViewDenied = 1;
  int EditDenied = 1;
  int ApproveDenied = 1;
  int PrintDenied = 1;
  int DeleteDenied = 1;
};

TDocumentRights ComputeDocumentRights(int userGrade, int userLevel);

}  // namespace mavrel::documents
