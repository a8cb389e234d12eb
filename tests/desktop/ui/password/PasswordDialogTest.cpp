// The table-password and remote login dialogs on the offscreen platform:
// the password dialog's form, its enabling rules, what it does to the
// session's passwords, and both dialogs answering the components' requests.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "desktop/ui/ComponentDialogs.h"
#include "desktop/ui/OstrelPasswordDialog.h"
#include "desktop/ui/RemoteLoginDialog.h"
#include "tests/db/components/session/SessionFixture.h"

namespace ostrel::test {
namespace {

using desktop::ui::TOstrelPasswordDialog;
using desktop::ui::TRemoteLoginDialog;

// Runs `act` on the first modal dialog of type T once it is shown (the
// caller then runs the code that shows it modally).
template <class T>
void WhenShown(std::function<void(T&)> act) {
  // The timer has no parent and is freed by deleteLater once it has fired for a dialog; it polls
  // every 5 ms because the caller's modal call blocks the test until the dialog closes.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    // qobject_cast gives null when no modal widget is active or it is of another type, so ticks
    // keep passing until a visible T appears.
    if (dialog == nullptr || !dialog->isVisible()) return;
    // Stopping before act means act runs only once, for the first matching dialog, even while its
    // clicks let further timeouts be processed.
    timer->stop();
    timer->deleteLater();
    act(*dialog);
  });
  timer->start();
}

class PasswordDialogTest : public TSessionTest {
 protected:
  void SetUp() override {
    TSessionTest::SetUp();
    // A fatal failure in the base setup leaves no default session to take, so the pointer stays
    // null.
    if (HasFatalFailure()) return;
    session_ = &Default();
  }
  void TearDown() override {
    // Unregistering here keeps dialogs registered by one test from answering the component
    // requests of the next.
    desktop::ui::UnregisterComponentDialogs();
    TSessionTest::TearDown();
  }
  // Checks go to the engine session rather than the dialog, so they show what the dialog actually
  // did to the session's list.
  bool Has(const std::string& password) const { return session_->EngineSession()->HasPassword(password); }

  TOstrelSession* session_ = nullptr;
};

TEST_F(PasswordDialogTest, TheFormHasItsCaptionGeometryAndMaskedEdit) {
  TOstrelPasswordDialog dialog(*session_);
  EXPECT_EQ(dialog.windowTitle(), "Enter password");
  EXPECT_EQ(dialog.size(), QSize(273, 132));
  struct TControl {
    const char* name;
    QRect geometry;
    const char* caption;
  };
  const std::vector<TControl> controls = {
      {"GroupBox1", QRect(8, 8, 257, 81), "Password"},  {"Edit", QRect(16, 18, 225, 21), ""},
      {"AddButton", QRect(16, 46, 65, 25), "&Add"},      {"RemoveButton", QRect(88, 46, 65, 25), "&Remove"},
      {"RemoveAllButton", QRect(160, 46, 81, 25), "Re&move all"}, {"OKButton", QRect(109, 98, 75, 25), "&OK"},
      {"CancelButton", QRect(190, 98, 75, 25), "Cancel"},
  };
  for (const TControl& c : controls) {
    SCOPED_TRACE(c.name);
    // Controls are found by object name, so the dialog's widgets must carry exactly these names.
    auto* widget = dialog.findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.geometry);
    // Only buttons and the group box have a caption to compare; the edit's empty caption is never
    // checked.
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), c.caption);
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget)) {
      EXPECT_EQ(box->title(), c.caption);
    }
  }
  EXPECT_EQ(dialog.Edit->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(dialog.OKButton->isDefault());
  EXPECT_EQ(dialog.focusWidget(), dialog.Edit);
  // With the edit empty, Add, Remove and OK start disabled, while Remove all is enabled even when
  // nothing is listed.
  EXPECT_FALSE(dialog.AddButton->isEnabled());
  EXPECT_FALSE(dialog.RemoveButton->isEnabled());
  EXPECT_TRUE(dialog.RemoveAllButton->isEnabled());
  EXPECT_FALSE(dialog.OKButton->isEnabled());
}

TEST_F(PasswordDialogTest, EnablingRulesAndTheSessionsPasswords) {
  struct TCase {
    const char* name;
    std::function<void(TOstrelPasswordDialog&)> act;
    bool add, remove, ok;
    std::function<bool()> session;  // what the session's list must show afterwards
  };
  // The session outlives the fresh dialog of each case, so the cases depend on their order: Add
  // lists "abc", Remove then still finds "abc", and Remove all empties both.
  session_->AddTablePassword("old");
  const std::vector<TCase> cases = {
      {"typing", [](auto& d) { QTest::keyClicks(d.Edit, "abc"); }, true, true, true,
       [&] { return !Has("abc"); }},
      {"clearing what was typed",
       [](auto& d) {
         QTest::keyClicks(d.Edit, "abc");
         d.Edit->clear();
       },
       false, false, false, [] { return true; }},
      {"Add", [](auto& d) {
         QTest::keyClicks(d.Edit, "abc");
         QTest::mouseClick(d.AddButton, Qt::LeftButton);
       },
       false, false, true, [&] { return Has("abc") && Has("old"); }},
      {"Remove",
       [](auto& d) {
         QTest::keyClicks(d.Edit, "old");
         QTest::mouseClick(d.RemoveButton, Qt::LeftButton);
       },
       false, false, false, [&] { return !Has("old") && Has("abc"); }},
      {"Remove all", [](auto& d) { QTest::mouseClick(d.RemoveAllButton, Qt::LeftButton); }, false, false, false,
       [&] { return session_->EngineSession()->PasswordCount() == 0; }},
  };
  // Each case starts from a new dialog, so the button states come only from that case's actions
  // and from the session's list.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOstrelPasswordDialog dialog(*session_);
    c.act(dialog);
    EXPECT_EQ(dialog.AddButton->isEnabled(), c.add);
    EXPECT_EQ(dialog.RemoveButton->isEnabled(), c.remove);
    EXPECT_EQ(dialog.OKButton->isEnabled(), c.ok);
    EXPECT_TRUE(c.session());
    // Every action except plain typing leaves the edit empty.
    EXPECT_TRUE(dialog.Edit->text().isEmpty() || std::string(c.name) == "typing");
  }
}

TEST_F(PasswordDialogTest, OkAfterAddAnswersTrueAndCancelAfterAddAnswersFalseKeepingThePassword) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    // Clearing first keeps the password added in the OK round from raising the count checked in
    // the Cancel round.
    session_->ClearTablePasswords();
    // The handler is armed before ShowPasswordDialog because that call blocks in the modal loop
    // until the handler's click closes the dialog.
    WhenShown<TOstrelPasswordDialog>([ok](TOstrelPasswordDialog& d) {
      QTest::keyClicks(d.Edit, "added");
      QTest::mouseClick(d.AddButton, Qt::LeftButton);
      // The edit is empty now; OK stays enabled because a password was added.
      QTest::mouseClick(ok ? d.OKButton : d.CancelButton, Qt::LeftButton);
    });
    // OK answers true and Cancel false, yet in both rounds the added password stays in the
    // session.
    EXPECT_EQ(desktop::ui::ShowPasswordDialog(*session_), ok);
    EXPECT_TRUE(Has("added"));
    EXPECT_EQ(session_->EngineSession()->PasswordCount(), 1u);  // the empty text was not listed
  }
}

TEST_F(PasswordDialogTest, TheRegisteredDialogOpensAnEncryptedTable) {
  CreateEncryptedTable(*session_, "Vault", "s3cret");
  // Registering after the table exists routes the open's password request to the dialog; shown
  // proves it was asked exactly once.
  desktop::ui::RegisterComponentDialogs();
  int shown = 0;
  WhenShown<TOstrelPasswordDialog>([&](TOstrelPasswordDialog& d) {
    ++shown;
    QTest::keyClicks(d.Edit, "s3cret");
    QTest::keyClick(d.Edit, Qt::Key_Return);  // the default button
  });
  // Pressing Return in the edit presses the default OK button, so the typed password is added and
  // the open succeeds.
  EXPECT_EQ(OpenThrough(*session_, "Vault"), OSTREL_NONE);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(Has("s3cret"));
}

// Asked again after a refused password, the dialog says why; asked the
// first time, it says nothing.
TEST_F(PasswordDialogTest, TheRemoteLoginDialogSaysWhyItAsksAgain) {
  desktop::ui::RegisterComponentDialogs();
  // why is a copy, so the lambda captures its own string for each round.
  for (const std::string why : {"", "The user name or password was wrong."}) {
    SCOPED_TRACE(why);
    // The refusal is set on the session before the request, and the dialog reads it from there
    // when it is shown.
    session_->SetRemoteLoginRefusal(why);
    std::string user = "alice";
    std::string password;
    WhenShown<TRemoteLoginDialog>([why](TRemoteLoginDialog& d) {
      EXPECT_EQ(d.RefusalLabel->isVisible(), !why.empty());
      EXPECT_EQ(d.RefusalLabel->text().toStdString(), why);
      QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    });
    // Cancelling makes the request answer false in both rounds.
    EXPECT_FALSE(TOstrelSession::RemoteLoginRequest(session_, user, 255, password, 255));
  }
}

TEST_F(PasswordDialogTest, TheRemoteLoginDialogAnswersTheLoginRequest) {
  desktop::ui::RegisterComponentDialogs();
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    // The user name is filled in beforehand to show that the dialog starts from the caller's text.
    std::string user = "alice";
    std::string password;
    WhenShown<TRemoteLoginDialog>([ok](TRemoteLoginDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Remote Login");
      EXPECT_EQ(d.UserNameEdit->text(), "alice");
      EXPECT_EQ(d.PasswordEdit->echoMode(), QLineEdit::Password);
      d.UserNameEdit->setText("bob");
      QTest::keyClicks(d.PasswordEdit, "pw");
      QTest::mouseClick(ok ? d.OKButton : d.CancelButton, Qt::LeftButton);
      // The password text is cleared as the dialog closes, whichever button closed it.
      EXPECT_TRUE(d.PasswordEdit->text().isEmpty());  // dropped on close
    });
    EXPECT_EQ(TOstrelSession::RemoteLoginRequest(session_, user, 255, password, 255), ok);
    // The texts come back either way; a cancelled dialog leaves them as they were.
    EXPECT_EQ(user, ok ? "bob" : "alice");
    EXPECT_EQ(password, ok ? "pw" : "");
  }
}

}  // namespace
}  // namespace ostrel::test
