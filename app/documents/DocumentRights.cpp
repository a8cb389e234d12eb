/*
 * Maps a user's grade and level to document rights, where each denial flag is 1 for denied and 0
 * for allowed.
 */
#include "app/documents/DocumentRights.h"

namespace mavrel::documents {

TDocumentRights ComputeDocumentRights(int userGrade, int userLevel) {
  TDocumentRights r;
  r.CrossDeptRight = userLevel >= 1 && userLevel <= 3 ? "y" : "n";
  if (userGrade < 1 || userGrade > 5) return r;
  r.ViewDenied = 0;
  // For example, grade 3 may edit and approve but may not print or delete.
  r.EditDenied = userGrade >= 5 ? 1 : 0;
  r.ApproveDenied = userGrade >= 4 ? 1 : 0;
  r.PrintDenied = userGrade >= 3 ? 1 : 0;
  r.DeleteDenied = userGrade >= 2 ? 1 : 0;
  return r;
}

}  // namespace mavrel::documents
