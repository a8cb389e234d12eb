// Leaving the program (close box and File > Exit), the error log, and the
// switch between local and remote data.
#include <stdexcept>

#include "platform/os/TcpSocket.h"
#include "tests/app/shell/RemoteShell.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrNo;
using desktop::ui::mrOk;
using desktop::ui::mrYes;

class ShutdownTest : public TShellTest {};

// Both ways out post an edited contact and write the settings file; a
// record still being inserted is not stored.
TEST_F(ShutdownTest, BothExitsStoreEditsButNotInserts) {
  MakeData();
  KnownOwner();
  for (bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "close box" : "File > Exit");
    std::filesystem::remove(home_ + "mavrel.INI");
    TMainForm& form = Start(As(1));
    ASSERT_FALSE(form.Terminated());
    form.Settings().CompanyName = closeBox ? "Close Co" : "Exit Co";
    auto* names = form.Data().Names;
    for (names->First(); names->FieldByName("Ref")->AsInteger() != 5; names->Next()) {
    }
    names->Edit();
    names->FieldByName("Company")->SetAsString(closeBox ? "Edited by close" : "Edited by exit");
    auto* grade = form.Data().Grade;
    grade->Append();
    grade->FieldByName("Grade")->SetAsString("7");
    if (closeBox) {
      EXPECT_TRUE(form.Close());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(form_.isNull());
    } else {
      form.Exit1->trigger();
      EXPECT_TRUE(form.Terminated());
      delete form_.data();
    }
    EXPECT_EQ(Contact(5, "Company"), closeBox ? "Edited by close" : "Edited by exit");
    EXPECT_EQ(CountRecords("Grade"), 6);
    EXPECT_NE(ReadFile(home_ + "mavrel.INI").find(closeBox ? "CoStr=Close Co" : "CoStr=Exit Co"), std::string::npos);
    EXPECT_FALSE(AskedError());
  }
}

// The close box ends the message loop, as closing the program's main window
// does; nothing else is left running with the tables open.
TEST_F(ShutdownTest, TheCloseBoxEndsTheProgram) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  QTimer::singleShot(0, &form, [&form] { form.close(); });
  QTimer neverEnded;  // a generous stop, only for a loop that would not end
  neverEnded.setSingleShot(true);
  QObject::connect(&neverEnded, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  neverEnded.start(30000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form_.isNull());
  EXPECT_FALSE(AskedError());
}

TEST_F(ShutdownTest, ExceptionsAreLoggedWithTheTimeAndShown) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  responder_.AnswerMessage(mrOk);
  desktop::ui::Guarded([] { throw std::runtime_error("Bad value"); });
  EXPECT_EQ(ReadFile(home_ + "mavrel.Log"), "03/03/2025 14:05:09:Bad value\r\n");
  ASSERT_EQ(Messages(), std::vector<std::string>{"Bad value"});
  EXPECT_EQ(responder_.Asked().back().type, desktop::ui::mtError);

  form.Settings().DateFormatSetting = "mm/dd/yyyy";
  clock_.now = QDateTime(QDate(2025, 3, 14), QTime(9, 1, 2));
  // A log that cannot be written: the box still shows, the line goes to stderr.
  std::filesystem::remove(home_ + "mavrel.Log");
  std::filesystem::create_directory(home_ + "mavrel.Log");
  responder_.AnswerMessage(mrOk);
  testing::internal::CaptureStderr();
  form.LogException(nullptr, std::make_exception_ptr(std::runtime_error("Disk gone")));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("03/14/2025 09:01:02:Disk gone"), std::string::npos);
  EXPECT_EQ(Messages().back(), "Disk gone");
}

TEST_F(ShutdownTest, RemoteDataWithoutAServerAndBackToLocal) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  uint16_t gonePort = 0;
  {
    // A port nobody listens on: the one a listener just gave back.
    platform::os::TTcpListener gone;
    ASSERT_TRUE(gone.Listen("127.0.0.1", 0));
    form.Data().Session->SetActive(false);
    gonePort = gone.Port();
  }
  form.Data().OpenDatabase((form.ProgramFolder + "Data").toStdString(), "velkun");
  const QString address = form.Settings().ServerIPAddress;

  // Cancel at the address: nothing changes.
  responder_.AnswerMessage(mrOk);
  responder_.AnswerMessage(mrYes);
  CancelInput();
  form.RemoteIPAddress1Click();
  EXPECT_EQ(Messages().front(), "Current IP Address For Remote (LAN Server) Data is  " + address.toStdString() +
                                    "\r\n\r\nReminder :- LAN Server must be active !");
  EXPECT_EQ(responder_.Asked().back().caption.toStdString(), "Input New Server IP Address");
  EXPECT_EQ(form.Settings().ServerIPAddress, address);
  EXPECT_TRUE(form.Data().Names->Active());

  // The login is asked before the connection opens: a user who signs in
  // then learns that nobody is at that address.
  const TRemoteLoginScope login;
  responder_.Clear();
  responder_.AnswerMessage(mrOk);
  responder_.AnswerMessage(mrYes);
  AnswerText("127.0.0.1:" + QString::number(gonePort));
  responder_.AnswerMessage(mrOk);  // Reminder
  responder_.AnswerMessage(mrOk);  // Sorry, Nobody Home
  responder_.AnswerMessage(mrNo);  // Do you wish to Quit ?
  form.RemoteIPAddress1Click();
  const std::vector<std::string> expected = {
      "Current IP Address For Remote (LAN Server) Data is  " + address.toStdString() +
          "\r\n\r\nReminder :- LAN Server must be active !",
      "Do you wish to change this IP Address ?", "Reminder :- LAN Server must be active !", "Sorry, Nobody Home",
      "Do you wish to Quit ?"};
  EXPECT_EQ(Messages(), expected);
  EXPECT_EQ(form.Settings().ServerIPAddress.toStdString(), "127.0.0.1");
  EXPECT_EQ(form.Settings().ServerPort, gonePort);
  EXPECT_FALSE(form.Terminated());
  for (auto* d : form.Data().OpenOrder()) EXPECT_FALSE(d->Active()) << d->Name();

  form.Local1->trigger();
  for (auto* d : form.Data().OpenOrder()) EXPECT_TRUE(d->Active()) << d->Name();
  EXPECT_TRUE(form.Local1->isChecked());
}

}  // namespace
}  // namespace mavrel::test
