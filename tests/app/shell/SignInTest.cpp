// Signing in through the sign-in dialog: which typed IDs and passwords sign
// a user in, what a refusal says, and the ways out that end the program.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/shell/SignIn.h"
#include "desktop/ui/Registry.h"
#include "tests/app/shell/DialogScript.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrNo;
using desktop::ui::mrOk;
using desktop::ui::mrYes;
namespace text = signin_text;

// Fixture for signing in through TPWDlg; MakeUsers adds contacts that the start-up sign-in as
// record 1 does not depend on.
class SignInTest : public TShellTest {
 protected:
  // Contacts whose IDs trip up a matching that is not exact.
  void MakeUsers() {
    MakeData();
    KnownOwner();
    // Record 2's ID "cab" ends in record 3's "ab", record 4's ID holds a double quote, records 5
    // and 6 share the ID "dup" with one password, and record 7 has no stored password.
    const std::vector<std::tuple<int, std::string, std::string>> users = {
        {2, "cab", "c1"}, {3, "ab", "a1"}, {4, "q\"x", "q1"}, {5, "dup", "d1"}, {6, "dup", "d1"}, {7, "nopw", ""}};
    for (const auto& [ref, id, password] : users) {
      SetContact(ref, "ID", id);
      // An empty password leaves the Password field unwritten, so "nopw" keeps whatever MakeData
      // gave it.
      if (!password.empty()) SetContact(ref, "Password", password);
    }
  }
  // Reads the Ref of the Names row that the sign-in left current, which is how a case tells which
  // record was signed in.
  int CurrentRef(TMainForm& form) { return form.Data().Names->FieldByName("Ref")->AsInteger(); }
};

TEST_F(SignInTest, OnlyTheExactIDAndItsOwnNonEmptyPasswordSignIn) {
  struct TCase {
    const char* name;
    QString id, password;
    int ref;  // the signed-in record; 0: refused (then "quit now?" is answered Yes)
  };
  const std::vector<TCase> cases = {
      {"ab behind cab", "ab", "a1", 3},
      {"cab itself", "cab", "c1", 2},
      {"AB is not ab", "AB", "a1", 0},
      {"wrong password", "ab", "c1", 0},
      {"empty stored password", "nopw", "", 0},
      {"empty typed password", "admin", "", 0},
      {"a quote in the ID", "q\"x", "q1", 4},
      {"a quote that would widen the query", "x\" OR ID LIKE \"%", "a1", 0},
      {"two records with one ID", "dup", "d1", 0},
      {"unknown ID", "nobody", "pw", 0},
  };
  MakeUsers();
  // Starting as record 1 builds the form once, and every case below reopens the dialog on that
  // same form.
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears the responder, so Messages() and Asked() hold only that case's answers.
    responder_.Clear();
    // A refusal shows the failure message, answered Ok, and then the quit question, answered Yes,
    // so both answers are queued in that order.
    if (c.ref == 0) {
      responder_.AnswerMessage(mrOk);
      responder_.AnswerMessage(mrYes);
    }
    // The script runs when the dialog shows, and Seen counts how often it did.
    TOnDialog<TPWDlg> typing([&](TPWDlg& d) {
      EXPECT_EQ(d.PW->echoMode(), QLineEdit::Password);
      d.Entry->setText(c.id);
      d.PW->setText(c.password);
      d.OKBtn->click();
    });
    const bool signedIn = ShowSignInDialog(form);
    EXPECT_EQ(typing.Seen, 1);
    EXPECT_EQ(signedIn, c.ref != 0);
    // The typed ID is kept in CurrentUserID even when the sign-in is refused.
    EXPECT_EQ(form.CurrentUserID, c.id);
    if (c.ref != 0) {
      EXPECT_TRUE(Messages().empty());
      EXPECT_EQ(CurrentRef(form), c.ref);
    } else {
      EXPECT_EQ(Messages(), (std::vector<std::string>{text::kLoginFailed, text::kQuitNow}));
      EXPECT_EQ(responder_.Asked()[0].type, desktop::ui::mtError);
    }
  }
  // The "dup" case must also leave a log line, so a refusal for a shared ID is recorded and not
  // just shown.
  EXPECT_NE(ReadFile(home_ + "mavrel.Log").find("more than one contact has the ID dup"), std::string::npos);
}

TEST_F(SignInTest, AfterARefusalAndNoTheDialogStaysForAnotherTry) {
  MakeUsers();
  TMainForm& form = Start(As(1));
  responder_.Clear();
  responder_.AnswerMessage(mrOk);
  // No to the quit question keeps the dialog open instead of ending the program.
  responder_.AnswerMessage(mrNo);
  TOnDialog<TPWDlg> typing([](TPWDlg& d) {
    d.Entry->setText("admin");
    d.PW->setText("wrong");
    // OKBtnClick is called directly, so the refusal and its questions run inside the script while
    // the dialog is still showing.
    d.OKBtnClick();
    EXPECT_TRUE(d.isVisible());
    // The refused password is cleared, and "pw" is then typed fresh, which signs in as record 1.
    EXPECT_TRUE(d.PW->text().isEmpty());
    d.PW->setText("pw");
    d.OKBtnClick();
  });
  EXPECT_TRUE(ShowSignInDialog(form));
  EXPECT_EQ(Messages(), (std::vector<std::string>{text::kLoginFailed, text::kQuitNow}));
  EXPECT_EQ(CurrentRef(form), 1);
}

TEST_F(SignInTest, CancelEscapeAltF4AndTheCloseBoxEndTheProgram) {
  struct TCase {
    const char* name;
    std::function<void(TPWDlg&)> leave;
    std::vector<std::string> messages;
  };
  const std::vector<TCase> cases = {
      {"Cancel", [](TPWDlg& d) { d.CancelBtn->click(); }, {text::kTerminated}},
      {"Escape", [](TPWDlg& d) { QTest::keyClick(d.PW, Qt::Key_Escape); }, {text::kTerminated}},
      {"Alt+F4", [](TPWDlg& d) { QTest::keyClick(d.Entry, Qt::Key_F4, Qt::AltModifier); },
       {text::kNotThisWay, text::kFailed}},
      {"window manager's close", [](TPWDlg& d) { d.QWidget::close(); }, {text::kNotThisWay, text::kFailed}},
  };
  MakeUsers();
  TMainForm& form = Start(As(1));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.Clear();
    for (size_t i = 0; i < c.messages.size(); ++i) responder_.AnswerMessage(mrOk);
    TOnDialog<TPWDlg> leaving([&](TPWDlg& d) {
      d.Entry->setText("ab");
      c.leave(d);
    });
    EXPECT_FALSE(ShowSignInDialog(form));
    EXPECT_EQ(leaving.Seen, 1);
    EXPECT_EQ(Messages(), c.messages);
    // The ID typed before leaving still becomes CurrentUserID.
    EXPECT_EQ(form.CurrentUserID.toStdString(), "ab");
  }
}

TEST_F(SignInTest, TheStartUpSignsInThroughTheDialogAndRemembersTheID) {
  MakeUsers();
  {
    TMainForm& form = Start(Typing("admin", "pw"));
    ASSERT_FALSE(form.Terminated());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.CurrentUserID.toStdString(), "admin");
    EXPECT_EQ(form.UserFullName.toStdString(), "Mavrel Administrator");
    EXPECT_EQ(form.UserLevel, 1);
    // Freeing the window lets the second Start below build a new form.
    delete form_.data();
  }
  // The next start offers the last ID; a refusal answered Yes ends it.
  responder_.Clear();
  responder_.AnswerMessage(mrOk);
  responder_.AnswerMessage(mrYes);
  QString offered;
  // Start runs this step in place of As(...), so the dialog and its answers belong to the second
  // start.
  TSignInStep step = [&](TMainForm& form) {
    TOnDialog<TPWDlg> typing([&](TPWDlg& d) {
      offered = d.Entry->text();
      d.PW->setText("nope");
      d.OKBtnClick();
    });
    return ShowSignInDialog(form);
  };
  TMainForm& form = Start(step);
  // The dialog offers the ID the first start signed in with.
  EXPECT_EQ(offered.toStdString(), "admin");
  EXPECT_TRUE(form.Terminated());
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace mavrel::test
