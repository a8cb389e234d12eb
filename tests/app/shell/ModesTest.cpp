// The administrator and president modes and the change of one's own
// password, as a signed-in user meets them.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/shell/ModePasswordDialogs.h"
#include "app/shell/SignIn.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBNavigator.h"
#include "tests/app/shell/DialogScript.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;
namespace text = signin_text;

// Fixture for the mode tests: it builds demo data with known passwords, signs in, and checks
// everything administrator mode shows.
class ModesTest : public TShellTest {
 protected:
  // Signed in as the contact with that Ref and ID (demo: 1 admin level 1,
  // 2 ann level 2, 3 daniel level 3), every box answered OK.
  TMainForm& SignedIn(int ref, const QString& id) {
    MakeData();
    KnownOwner();
    // Contacts 2 and 3 get pw2 and pw3. Contact 1 keeps its own password, which the tests below
    // type as pw.
    for (int r : {2, 3}) SetContact(r, "Password", "pw" + std::to_string(r));
    TMainForm& form = Start(As(ref));
    form.CurrentUserID = id;
    // The Office page's company edit, when that page has not built one.
    if (form.findChild<QLineEdit*>("Co") == nullptr) {
      auto* co = new QLineEdit(form.TabOffice);
      co->setObjectName("Co");
      co->setReadOnly(true);
    }
    // Cleared so each test counts only the messages raised by its own actions.
    responder_.Clear();
    return form;
  }
  // Queues one OK for each message box the next step is expected to show.
  void AnswerOk(int boxes) {
    for (int i = 0; i < boxes; ++i) responder_.AnswerMessage(mrOk);
  }
  // True only when the Admin tab, its menu and all four menu items are visible and the company
  // edit accepts typing.
  bool AdminShown(TMainForm& form) {
    return form.TabAdmin->TabVisible() && form.Admin1->menuAction()->isVisible() && form.Program1->isVisible() &&
           form.CopyData1->isVisible() && form.CopyForms1->isVisible() && form.CopyImages1->isVisible() &&
           !form.findChild<QLineEdit*>("Co")->isReadOnly();
  }
};

TEST_F(ModesTest, AdministratorModeOpensWithTheRightPasswordAndClosesAgain) {
  TMainForm& form = SignedIn(1, "admin");
  // Set beforehand so the end of the test can check that leaving administrator mode keeps it.
  form.PresMode = "y";
  // One OK for the wrong-password box.
  AnswerOk(1);
  // The first try goes through OKBtnClick and must leave the dialog open. The right password then
  // goes through the real button.
  TOnDialog<TPassAdmin> typing([](TPassAdmin& d) {
    EXPECT_EQ(d.Applicant->text().toStdString(), "Password for Mavrel Administrator");
    EXPECT_EQ(d.PasswordInfo->echoMode(), QLineEdit::Password);
    d.PasswordInfo->setText("wrong");
    d.OKBtnClick();
    EXPECT_TRUE(d.isVisible());
    d.PasswordInfo->setText("pw");
    d.OKBtn->click();
  });
  form.AdminBtnClick();
  EXPECT_EQ(typing.Seen, 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{text::kWrongModePassword});
  EXPECT_EQ(form.AdminMode.toStdString(), "y");
  EXPECT_TRUE(AdminShown(form));
  EXPECT_EQ(form.PageControl->ActivePage(), form.TabAdmin);
  // The heading reads whole beside its buttons.
  QCoreApplication::processEvents();
  auto* grade = form.GradeHead->findChild<QLabel*>("AdminHead1Caption");
  ASSERT_NE(grade, nullptr);
  EXPECT_EQ(grade->text().toStdString(), "GRADE   ( Authority )");
  // The caption must neither overlap the off button nor be narrower than its text needs.
  EXPECT_FALSE(grade->geometry().intersects(form.AdminOffBtn->geometry()));
  EXPECT_GE(grade->width(), grade->sizeHint().width());
  EXPECT_EQ(form.GradeGrid->DataSource(), form.Data().GradeSource);
  EXPECT_EQ(form.LevelGrid->DataSource(), form.Data().LevelSource);
  // The tables take the page's height; their navigators stay one row of buttons.
  for (desktop::ui::TDBNavigator* nav : {form.DBNavigator2, form.DBNavigator3}) {
    EXPECT_LE(nav->height(), nav->sizeHint().height()) << nav->objectName().toStdString();
    EXPECT_GT(nav->height(), 0) << nav->objectName().toStdString();
  }
  // The grid must be more than four navigator heights tall, so the table, not its navigator, fills
  // the page.
  EXPECT_GT(form.GradeGrid->height(), 4 * form.DBNavigator2->height());

  // Leaving the mode also hides the President tab even though PresMode stays y, and it returns to
  // the Diary page.
  form.AdminOffBtn->click();
  EXPECT_EQ(form.AdminMode.toStdString(), "n");
  EXPECT_EQ(form.PresMode.toStdString(), "y") << "leaving administrator mode keeps the president mode";
  EXPECT_FALSE(form.TabAdmin->TabVisible());
  EXPECT_FALSE(form.TabPres->TabVisible());
  EXPECT_FALSE(form.Program1->isVisible());
  EXPECT_TRUE(form.findChild<QLineEdit*>("Co")->isReadOnly());
  EXPECT_EQ(form.PageControl->ActivePage(), form.TabDiary);
}

TEST_F(ModesTest, AdministratorModeRefusals) {
  struct TCase {
    const char* name;
    int ref;
    QString id;
    std::function<void(TPassAdmin&)> act;  // empty: no dialog may show
    std::vector<std::string> messages;
  };
  const std::vector<TCase> cases = {
      {"level 3", 3, "daniel", {},
       {"Sorry Daniel,  Administrator Access was Denied - Your assigned Level is too low."}},
      {"Cancel", 1, "admin", [](TPassAdmin& d) { d.CancelBtn->click(); },
       {text::kFailed, "Sorry Mavrel,  Access Denied - You do not have Administrator Rights."}},
      {"Escape", 2, "ann", [](TPassAdmin& d) { QTest::keyClick(d.PasswordInfo, Qt::Key_Escape); },
       {text::kFailed, "Sorry Ann,  Access Denied - You do not have Administrator Rights."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMainForm& form = SignedIn(c.ref, c.id);
    // One OK per expected message, so the count follows each case.
    AnswerOk(static_cast<int>(c.messages.size()));
    // When a case expects no dialog but one shows, it is cancelled so AdminBtnClick returns and
    // the Seen check fails instead of the test hanging.
    TOnDialog<TPassAdmin> dialog([&](TPassAdmin& d) {
      if (c.act) c.act(d);
      else d.CancelBtnClick();
    });
    form.AdminBtnClick();
    EXPECT_EQ(dialog.Seen, c.act ? 1 : 0);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(form.AdminMode.toStdString(), "n");
    EXPECT_FALSE(form.TabAdmin->TabVisible());
    EXPECT_FALSE(form.Program1->isVisible());
    // The form and data folder are removed so the next case signs in on fresh demo data.
    delete form_.data();
    std::filesystem::remove_all(home_ + "Data");
  }
}

TEST_F(ModesTest, TheModePasswordIsTheUsersOwnWhateverTheGridShows) {
  TMainForm& form = SignedIn(1, "admin");
  // The grid shows another contact only, with a password of its own.
  TAppQuery& names = *form.Data().Names;
  names.Close();
  // Only contact 2, whose password is pw2, is left in the query, so the grid's current record is
  // not the signed-in user.
  names.SetSQLText("SELECT * FROM Names WHERE Ref = 2");
  names.Open();
  ASSERT_EQ(names.FieldByName("Password")->AsString(), "pw2");
  AnswerOk(1);
  TPassAdmin dialog(form);
  dialog.PasswordInfo->setText("pw2");
  // The dialog is built directly and OKBtnClick is called without a modal loop. pw2 must be
  // refused, and pw, contact 1's own password, must be taken.
  dialog.OKBtnClick();
  EXPECT_EQ(form.AdminMode.toStdString(), "n");
  dialog.PasswordInfo->setText("pw");
  dialog.OKBtnClick();
  EXPECT_EQ(form.AdminMode.toStdString(), "y");
  EXPECT_EQ(Messages(), std::vector<std::string>{text::kWrongModePassword});
}

// The password dialogs' head panels follow the user's colour scheme; a
// damaged colour text keeps the default look and the dialog still works.
TEST_F(ModesTest, ModeDialogsPaintTheirHeadFromTheColourScheme) {
  TMainForm& form = SignedIn(1, "admin");
  form.Settings().Grad1Colour = "clMaroon";
  form.Settings().Grad2Colour = "$0000FFFF";  // yellow, as BGR
  {
    TPassAdmin dialog(form);
    // clMaroon reads as 128, 0, 0.
    EXPECT_EQ(dialog.ManHead->StartColor(), QColor(128, 0, 0));
    EXPECT_EQ(dialog.ManHead->EndColor(), QColor(255, 255, 0));
  }
  // With the end colour unreadable, even the start colour falls back to dark blue, although
  // Grad1Colour still says maroon.
  form.Settings().Grad2Colour = "not a colour";
  TPassPres dialog(form);
  EXPECT_EQ(dialog.ManHead->StartColor(), QColor(0x00, 0x00, 0x80));
  // Building the dialog alone must not count as a cancelled president sign-in.
  EXPECT_EQ(form.PresLoginCancelled, 0);
}

TEST_F(ModesTest, ClosingAModeDialogBeyondItsButtonsEndsTheProgram) {
  TMainForm& form = SignedIn(1, "admin");
  // Two OKs: one for the box about closing the wrong way and one for the failure box.
  AnswerOk(2);
  // QWidget::close is called directly, so the dialog closes without any of its buttons.
  TOnDialog<TPassAdmin> closing([](TPassAdmin& d) { d.QWidget::close(); });
  form.AdminBtnClick();
  EXPECT_EQ(Messages(), (std::vector<std::string>{text::kNotThisWay, text::kFailed}));
  EXPECT_TRUE(form.Terminated());
  EXPECT_EQ(form.AdminMode.toStdString(), "n");
}

TEST_F(ModesTest, PresidentMode) {
  {
    TMainForm& form = SignedIn(2, "ann");
    AnswerOk(1);
    // Ann's level is too low, so no dialog may show. The Cancel only guards against one that does.
    TOnDialog<TPassPres> none([](TPassPres& d) { d.CancelBtnClick(); });
    form.PresBtn->click();
    EXPECT_EQ(none.Seen, 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Sorry Ann, President Access Denied - Your assigned Level is too "
                                                   "low or the Password was incorrect."});
    EXPECT_FALSE(form.TabPres->TabVisible());
    delete form_.data();
    std::filesystem::remove_all(home_ + "Data");
  }
  // Admin signs in on fresh data once the first form and data folder are gone.
  TMainForm& form = SignedIn(1, "admin");
  TOnDialog<TPassPres> typing([](TPassPres& d) {
    d.PasswordInfo->setText("pw");
    d.OKBtnClick();
  });
  form.PresBtnClick();
  EXPECT_EQ(typing.Seen, 1);
  // The right password raises no message, shows the President tab and makes it the active page.
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(form.PresMode.toStdString(), "y");
  EXPECT_TRUE(form.TabPres->TabVisible());
  EXPECT_EQ(form.PageControl->ActivePage(), form.TabPres);
}

TEST_F(ModesTest, ChangingOnesOwnPassword) {
  struct TCase {
    const char* name;
    std::vector<QString> answers;  // current, new, confirmed
    std::string message;
    std::string stored;
  };
  // Cases run in order on one form. The last case types abcdefghij as the current password because
  // the case before stored it. A wrong current password ends the exchange after one answer, and
  // eleven characters are refused with both message lines joined while ten are taken.
  const std::vector<TCase> cases = {
      {"wrong current", {"nope"}, text::kIncorrect, "pw"},
      {"mismatch", {"pw", "new1", "new2"}, text::kNotChanged, "pw"},
      {"empty", {"pw", "", ""}, text::kNotChanged, "pw"},
      {"11 characters", {"pw", "abcdefghijk", "abcdefghijk"}, std::string(text::kNotChanged) + text::kTooLong, "pw"},
      {"10 characters", {"pw", "abcdefghij", "abcdefghij"}, text::kChanged, "abcdefghij"},
      {"the changed one is current", {"abcdefghij", "n3w", "n3w"}, text::kChanged, "n3w"},
  };
  TMainForm& form = SignedIn(1, "admin");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.Clear();
    // Text answers are queued in asking order, then one OK for the result box.
    for (const QString& a : c.answers) AnswerText(a);
    AnswerOk(1);
    form.Change1->trigger();
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    // Every text prompt raised by the change must hide what is typed.
    for (const auto& asked : responder_.Asked())
      if (asked.kind == desktop::ui::TDialogKind::Input) {
        EXPECT_TRUE(asked.masked) << asked.caption.toStdString();
      }
    EXPECT_EQ(Contact(1, "Password"), c.stored);
  }
  // After all the changes, the query's current record is still the admin contact.
  EXPECT_EQ(form.Data().Names->FieldByName("ID")->AsString(), "admin");
}

}  // namespace
}  // namespace mavrel::test
