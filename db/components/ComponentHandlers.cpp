/*
 * Holds the password and login dialog handlers in one function-local record behind one mutex. The
 * setters replace a handler under the lock. The Show functions copy the handler under the lock and
 * call the copy after releasing it, so a dialog that stays open long does not block other threads,
 * and a handler that registers a handler does not deadlock. With nothing registered they answer
 * false.
 */
#include "db/components/ComponentHandlers.h"

#include <mutex>
#include <utility>

namespace ostrel {
namespace {

struct THandlers {
  std::mutex lock;
  TPasswordDialogHandler password;
  TRemoteLoginHandler login;
};

THandlers& Handlers() {
  // Function-local so that it exists before the first registration
  // whatever the order of start-up; it holds no resources to free.
  static THandlers handlers;
  return handlers;
}

}  // namespace

void SetPasswordDialogHandler(TPasswordDialogHandler handler) {
  THandlers& h = Handlers();
  std::lock_guard lock(h.lock);
  h.password = std::move(handler);
}

void SetRemoteLoginHandler(TRemoteLoginHandler handler) {
  THandlers& h = Handlers();
  std::lock_guard lock(h.lock);
  h.login = std::move(handler);
}

bool HasPasswordDialogHandler() {
  THandlers& h = Handlers();
  std::lock_guard lock(h.lock);
  // An empty std::function converts to false, so an empty handler passed to a setter counts as
  // none.
  return static_cast<bool>(h.password);
}

bool HasRemoteLoginHandler() {
  THandlers& h = Handlers();
  std::lock_guard lock(h.lock);
  return static_cast<bool>(h.login);
}

bool ShowPasswordDialog(TOstrelSession& session) {
  TPasswordDialogHandler handler;
  {
    THandlers& h = Handlers();
    std::lock_guard lock(h.lock);
    handler = h.password;
  }
  // The call runs on a copy, so a concurrent setter replacing the handler cannot destroy the
  // function while the dialog runs.
  return handler ? handler(session) : false;
}

bool ShowRemoteLoginDialog(TOstrelSession& session, std::string& userName, std::string& password) {
  TRemoteLoginHandler handler;
  {
    THandlers& h = Handlers();
    std::lock_guard lock(h.lock);
    handler = h.login;
  }
  // With no handler the texts are left exactly as the caller passed them.
  return handler ? handler(session, userName, password) : false;
}

}  // namespace ostrel
