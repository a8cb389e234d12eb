// Start-up as a user meets it: the window, its caption and pages for the
// signed-in user, the refusals that end the program before any window shows,
// and the database failures that ask whether to quit.
#include <QLabel>
#include <QTabBar>
#include <filesystem>

#include "app/shell/MessagesDialogs.h"
#include "desktop/ui/GradientControls.h"
#include "tests/app/shell/DialogScript.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrNo;
using desktop::ui::mrYes;

class StartUpTest : public TShellTest {};

TEST_F(StartUpTest, WindowForTheSignedInUser) {
  MakeData();
  // The name prompt is answered with Cancel, so exactly one question is asked.
  CancelInput();  // "Please Enter Your Name": cancelled
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  EXPECT_EQ(form.Caption().toStdString(), " Mavrel  -   Registered Owner : CoStr");
  ASSERT_EQ(responder_.Asked().size(), 1u);
  EXPECT_EQ(responder_.Asked()[0].caption.toStdString(), "Please Enter Your Name");
  EXPECT_EQ(responder_.Asked()[0].text.toStdString(), "Enter Name");
  // Activated again (as after every modal window): the cancelled prompt is not repeated.
  form.Hide();
  form.Show();
  form.Activate();
  EXPECT_EQ(responder_.Asked().size(), 1u);

  // Every dataset in its open order is active once the window shows.
  for (auto* d : form.Data().OpenOrder()) EXPECT_TRUE(d->Active()) << d->Name();
  EXPECT_EQ(form.UserGrade, 1);
  EXPECT_EQ(form.UserFullName.toStdString(), "Mavrel Administrator");
  // 7 is the highest Ref among the contacts MakeData writes.
  EXPECT_EQ(form.HighestNamesRef, 7);
  // For record 1 only the review page of these three is shown, and the message menu stays hidden.
  EXPECT_FALSE(form.TabAdmin->TabVisible());
  EXPECT_FALSE(form.TabPres->TabVisible());
  EXPECT_TRUE(form.TabMR->TabVisible());
  EXPECT_FALSE(form.MenuMsg->isVisible());
  EXPECT_EQ(form.PageControl->ActivePage(), form.TabDiary);
  EXPECT_EQ(form.CalHead->text().toStdString(), "Todays Date Monday 3 March 2025");
  // Field objects are found by dataset name plus field name, as in "FormzTipe" for Tipe and
  // "DiaryQDATE" for DiaryQ.
  EXPECT_EQ(form.Data().FieldObject("FormzTipe")->FieldName(), "Tipe");
  EXPECT_EQ(form.Data().FieldObject("DiaryQDATE")->DataSet(), form.Data().DiaryQ);
}

TEST_F(StartUpTest, LevelFourLosesTheReviewPageAndWaitingMessagesShowTheMenu) {
  MakeData();
  KnownOwner();
  SetContact(4, "Msg", "2");
  SetContact(4, "M1", "waiting");
  // EntryStr is written before the start, and the empty Asked() at the end shows that no name
  // prompt came, unlike in the first test.
  desktop::ui::TRegistry reg;
  reg.OpenKey(kRegistryKey, true);
  reg.WriteString("EntryStr", "maria");
  // The waiting messages show at once; the user closes them unread.
  TOnDialog<TMsgRecvDlg> reading([](TMsgRecvDlg& dialog) { dialog.CloseBtn->click(); });
  TMainForm& form = Start(As(4));  // grade 5, level 4
  ASSERT_FALSE(form.Terminated());
  EXPECT_EQ(reading.Seen, 1);
  // At level 4 the review page is hidden, and the two waiting messages make the message menu
  // visible.
  EXPECT_FALSE(form.TabMR->TabVisible());
  EXPECT_TRUE(form.MenuMsg->isVisible());
  EXPECT_EQ(form.Caption().toStdString(), " Mavrel  -   Registered Owner : CoStr");
  EXPECT_TRUE(responder_.Asked().empty());
}

TEST_F(StartUpTest, UsersWithoutAccessEndBeforeAnyWindow) {
  struct TCase {
    const char* name;
    int ref;
    std::string field, value;
  };
  const std::vector<TCase> cases = {
      {"grade 6", 3, "Grade", "6"}, {"level 0", 3, "Level", "0"}, {"unknown ID", 99, "", ""}};
  MakeData();
  KnownOwner();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data set, so each changes one field and sets it back to "3" at the end
    // of its run so the next case starts from a user with access.
    if (!c.field.empty()) SetContact(c.ref, c.field, c.value);
    responder_.Clear();
    // The only message is the access refusal, answered Ok.
    responder_.AnswerMessage(desktop::ui::mrOk);
    TMainForm& form = Start(As(c.ref));
    EXPECT_TRUE(form.Terminated());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Sorry, you do not have access to this software."});
    // Frees the terminated window before the next case starts another.
    delete form_.data();
    // A refused start writes no Pres record.
    EXPECT_EQ(CountRecords("Pres"), 0);
    if (!c.field.empty()) SetContact(c.ref, c.field, "3");
  }
}

TEST_F(StartUpTest, DatabaseThatCannotOpenAsksWhetherToQuit) {
  struct TCase {
    const char* name;
    std::function<void(TShellTest&)> spoil;
    bool namesOpen;  // the sign-in finds users after "No"
  };
  // Each way of spoiling the data runs twice, once answering Yes to the quit question and once No.
  const std::vector<TCase> cases = {
      {"no data folder", [](TShellTest& t) { std::filesystem::remove_all(t.home_ + "Data"); }, false},
      {"Pres.DAT gone", [](TShellTest& t) { std::filesystem::remove(t.home_ + "Data/Pres.DAT"); }, true},
      {"wrong table password",
       [](TShellTest& t) { std::ofstream(t.home_ + "mavrel.INI") << "[Detail]\r\nTablePassword=other\r\n"; }, false},
      {"Pres without Tag",
       [](TShellTest&) {
         // Rebuilds Pres from its schema without its last field, overwriting the table that
         // MakeData wrote.
         ostrel::TTableDefinition d =
             schema::EngineDefinition(*schema::FindAppTable("Pres"), schema::kDefaultTablePassword);
         d.Fields.pop_back();
         d.Overwrite = true;
         ostrel::TOstrelSession& s = *ostrel::GetDefaultSession();
         // The table password is added only for the rewrite and dropped afterwards, so the start
         // must find it on its own.
         s.AddTablePassword(schema::kDefaultTablePassword);
         ostrel::TOstrelDatabase& db = s.AcquireDatabase(std::string(getenv("MAVREL_HOME")) + "Data");
         {
           ostrel::TDataCursor c(*db.DataDirectory());
           c.SetTableName("Pres");
           c.SetExclusive(true);
           c.CreateTable(d);
         }
         s.ReleaseDatabase(&db);
         s.DropTablePassword(schema::kDefaultTablePassword);
       },
       true},
  };
  // Each run wipes home_, so the log read after the loop holds only the last run: Pres without
  // Tag, answered No.
  for (const TCase& c : cases) {
    for (bool quit : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (quit ? ", Yes" : ", No"));
      std::filesystem::remove_all(home_);
      std::filesystem::create_directories(home_);
      MakeData();
      KnownOwner();
      c.spoil(*this);
      // Checked after the spoil, because only the missing-file case removes Pres.DAT.
      const bool presGone = !std::filesystem::exists(home_ + "Data/Pres.DAT");
      responder_.Clear();
      // The answers go in order: Ok to "Sorry, Nobody Home", then Yes or No to quitting.
      responder_.AnswerMessage(desktop::ui::mrOk);
      responder_.AnswerMessage(quit ? mrYes : mrNo);
      // When Names cannot open either, the sign-in after No finds no user and shows the access
      // refusal.
      if (!quit && !c.namesOpen) responder_.AnswerMessage(desktop::ui::mrOk);  // no user: no access
      TMainForm& form = Start(As(1));
      const std::vector<std::string> messages = Messages();
      ASSERT_GE(messages.size(), 2u);
      EXPECT_EQ(messages[0], "Sorry, Nobody Home");
      EXPECT_EQ(messages[1], "Do you wish to Quit ?");
      // Each failure writes a timestamped entry to the log.
      EXPECT_NE(ReadFile(home_ + "mavrel.Log").find("03/03/2025 14:05:09:"), std::string::npos);
      if (quit || !c.namesOpen) {
        EXPECT_TRUE(form.Terminated());
        EXPECT_FALSE(form.isVisible());
      } else {
        ASSERT_FALSE(form.Terminated());
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.Data().Names->Active());
        // Pres cannot be active when its file is gone.
        EXPECT_FALSE(form.Data().Pres->Active() && presGone);
        EXPECT_TRUE(form.Close());
        // The close deletes the form later, and processing the deferred deletes lets form_ become
        // null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form_.isNull()) << "the close frees the window";
        // The close writes only what this workstation changed: the
        // defaults it read stay out of the shared file.
        EXPECT_EQ(ReadFile(home_ + "mavrel.INI").find("CoStr="), std::string::npos);
        EXPECT_FALSE(AskedError());
      }
      // After a close form_ is already null, and deleting a null pointer does nothing.
      delete form_.data();
      if (presGone) {
        // Neither the start nor the close recreates a missing Pres.DAT.
        EXPECT_FALSE(std::filesystem::exists(home_ + "Data/Pres.DAT"));
      }
    }
  }
  // The log names what differs.
  EXPECT_NE(ReadFile(home_ + "mavrel.Log").find("Tag"), std::string::npos);
}

}  // namespace
}  // namespace mavrel::test
