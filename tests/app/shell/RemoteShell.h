// Taking the main window to a server on 127.0.0.1 as a user does, through
// the remote-data menu, for the shell and register page tests.
#pragma once

#include <cstdint>
#include <string>

#include "db/components/ComponentHandlers.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {

// Signs in to the server as ann/secret whenever the program asks, while it
// lives; the handler is cleared after.
class TRemoteLoginScope {
 public:
  TRemoteLoginScope() {
    ostrel::SetRemoteLoginHandler([](ostrel::TOstrelSession&, std::string& user, std::string& password) {
      user = "ann";
      password = "secret";
      return true;
    });
  }
  ~TRemoteLoginScope() { ostrel::SetRemoteLoginHandler({}); }
  TRemoteLoginScope(const TRemoteLoginScope&) = delete;
  TRemoteLoginScope& operator=(const TRemoteLoginScope&) = delete;
};

// Answers the menu's questions up to the address "127.0.0.1:`port`"; with
// `quitAsked`, also the refusal and "Do you wish to Quit ?" (No).
inline void AnswerRemoteMenu(TShellTest& test, uint16_t port, bool quitAsked) {
  test.responder_.Clear();
  test.responder_.AnswerMessage(desktop::ui::mrOk);   // current address
  test.responder_.AnswerMessage(desktop::ui::mrYes);  // change it?
  test.AnswerText("127.0.0.1:" + QString::number(port));
  test.responder_.AnswerMessage(desktop::ui::mrOk);  // Reminder
  if (!quitAsked) return;
  test.responder_.AnswerMessage(desktop::ui::mrOk);  // Sorry, Nobody Home
  test.responder_.AnswerMessage(desktop::ui::mrNo);  // Do you wish to Quit ?
}

// Closes the window's local tables and runs the menu, which aims the
// session at `port`; the sign-in is what a TRemoteLoginScope (or the test)
// answers.
inline void SwitchToServer(TShellTest& test, TMainForm& form, uint16_t port, bool quitAsked = false) {
  form.Data().CloseDatabase();
  AnswerRemoteMenu(test, port, quitAsked);
  form.RemoteIPAddress1->trigger();
}

}  // namespace mavrel::test
