/*
 * Asks for the ID and then the masked password in two input boxes, cancelling either answers
 * false. It then walks Names from the first record and stops at the first record whose ID and
 * password both equal the typed ones. That record stays current, and the ID becomes CurrentUserID.
 */
#include "app/shell/SignInStandIn.h"

#include "app/shell/MainForm.h"
#include "platform/ui/Responder.h"

namespace mavrel {

using namespace platform::ui;

bool SignInStandIn(TMainForm& form) {
  QString id = form.CurrentUserID;
  if (!InputQuery(" Password  Required", "Enter your ID  ( Case Sensitive )", id)) return false;
  TInputRequest request;
  request.caption = " Password  Required";
  request.prompt = "Enter Password  ( Case Sensitive )";
  request.masked = true;
  QString password;
  if (!Responder().InputQuery(request, password)) return false;
  auto* names = form.Data().Names;
  if (!names->Active()) return true;  // no user record: the access check refuses
  for (names->First(); !names->Eof(); names->Next()) {
    if (!password.isEmpty() && QString::fromStdString(names->FieldByName("ID")->AsString()) == id &&
        QString::fromStdString(names->FieldByName("Password")->AsString()) == password) {
      form.CurrentUserID = id;
      return true;
    }
  }
  // Reached at Eof, after every record was compared.
  ErrorBox("Invalid ID or password.");
  return false;
}

}  // namespace mavrel
