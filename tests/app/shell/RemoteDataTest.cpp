// The program's remote-data menu against a real server on 127.0.0.1 that
// serves the program's own data folder as "Mavrel".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "platform/os/Process.h"
#include "desktop/ui/IniFile.h"
#include "tests/app/shell/RemoteShell.h"
#include "tests/server/RemoteTestSupport.h"

namespace mavrel::test {
namespace {

class RemoteDataTest : public TShellTest {
 protected:
  void TearDown() override {
    ostrel::SetRemoteLoginHandler({});
    TShellTest::TearDown();
  }
  // The sample data served as "Mavrel" by a server of the test's own, and
  // the window started on the local folder.
  TMainForm& StartServed(const std::function<void(ostrel::server::TServerConfig&)>& adjust = {}) {
    MakeData();
    KnownOwner();
    server_ = std::make_unique<ostrel::test::TServerFixture>(60'000, 64, home_ + "Data",
                                                             ostrel::kRemoteClientVersion, adjust);
    return Start(As(1));
  }
  std::unique_ptr<ostrel::test::TServerFixture> server_;
};

TEST_F(RemoteDataTest, MenuLogsInAndSaysConnected) {
  TMainForm& form = StartServed();
  ASSERT_FALSE(form.Terminated());
  QStatusBar* status = form.StatusBar();

  // A wrong password three times: refused, and nothing claims a connection.
  int asked = 0;
  ostrel::SetRemoteLoginHandler([&asked](ostrel::TOstrelSession&, std::string& user, std::string& password) {
    ++asked;
    user = "ann";
    password = "wrong";
    return true;
  });
  const std::string heading = form.DiaryHead->text().toStdString();
  SwitchToServer(*this, form, server_->Port(), true);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Messages().back(), "Do you wish to Quit ?");
  // A wrong password reads as one, with the server and its port.
  const std::vector<std::string> said = Messages();
  EXPECT_EQ(std::count(said.begin(), said.end(), "Sorry, Nobody Home"), 0);
  EXPECT_EQ(said[said.size() - 2],
            "Ostrel Engine Error # 11287 A connection to the database server at '127.0.0.1:" +
                std::to_string(server_->Port()) +
                "' cannot be established, the login information provided is invalid");
  EXPECT_TRUE(AskedError());
  EXPECT_TRUE(status->currentMessage().isEmpty());
  EXPECT_NE(ReadFile(home_ + "mavrel.Log").find("11287"), std::string::npos) << ReadFile(home_ + "mavrel.Log");

  // The right one: the server opens "Mavrel" and the status bar says so.
  TRemoteLoginScope login;
  AnswerRemoteMenu(*this, server_->Port(), true);
  form.RemoteIPAddress1->trigger();
  EXPECT_EQ(status->currentMessage().toStdString(),
            "Remote data: connected to 127.0.0.1 port " + std::to_string(server_->Port()) + ", database Mavrel");
  EXPECT_TRUE(form.Remote1->isChecked());
  // Every dataset opened through the server, the SQL ones too: nothing
  // more is logged than the refused sign-ins.
  const std::string log = ReadFile(home_ + "mavrel.Log");
  EXPECT_EQ(log.find("11280"), std::string::npos) << log;
  EXPECT_EQ(log.find("11299"), std::string::npos) << log;
  for (auto* d : form.Data().OpenOrder()) EXPECT_TRUE(d->Active()) << d->Name();
  EXPECT_FALSE(form.Terminated());
  EXPECT_EQ(form.DiaryHead->text().toStdString(), heading) << "the heading reads as it does locally";

  // Back to local: the message goes, the tables open from the folder again.
  form.Local1->trigger();
  EXPECT_TRUE(status->currentMessage().isEmpty());
  for (auto* d : form.Data().OpenOrder()) EXPECT_TRUE(d->Active()) << d->Name();
}

// The login dialog is shown before the connection opens: a user who takes
// longer than the server's login time still gets in with the right password.
TEST_F(RemoteDataTest, TheLoginDialogsWaitDoesNotCountAgainstTheServer) {
  TMainForm& form = StartServed([](ostrel::server::TServerConfig& config) { config.LoginTimeoutMs = 300; });
  ASSERT_FALSE(form.Terminated());
  size_t sessionsWhileAsked = 99;
  ostrel::SetRemoteLoginHandler([&](ostrel::TOstrelSession&, std::string& user, std::string& password) {
    sessionsWhileAsked = server_->Server->SessionCount();
    platform::os::SleepMilliseconds(800);
    user = "ann";
    password = "secret";
    return true;
  });
  SwitchToServer(*this, form, server_->Port());
  EXPECT_EQ(sessionsWhileAsked, 0u) << "no connection waits while the user types";
  EXPECT_TRUE(form.Remote1->isChecked());
  EXPECT_FALSE(AskedError()) << ReadFile(home_ + "mavrel.Log");
  EXPECT_FALSE(form.StatusBar()->currentMessage().isEmpty());
}

// The server's port is typed with its address; the settings keep both, a
// port out of range is refused and changes nothing.
TEST_F(RemoteDataTest, TheMenuTakesThePortWithTheAddressAndKeepsIt) {
  TMainForm& form = StartServed();
  ASSERT_FALSE(form.Terminated());
  EXPECT_EQ(form.Settings().ServerPort, kDefaultServerPort);
  TRemoteLoginScope login;
  SwitchToServer(*this, form, server_->Port());
  ASSERT_TRUE(form.Remote1->isChecked());
  ASSERT_FALSE(AskedError()) << ReadFile(home_ + "mavrel.Log");
  const std::string port = std::to_string(server_->Port());
  EXPECT_EQ(form.Data().Session->RemotePort(), server_->Port());
  EXPECT_EQ(form.Settings().ServerIPAddress.toStdString(), "127.0.0.1");
  EXPECT_EQ(form.Settings().ServerPort, server_->Port());

  for (const char* wrong : {"127.0.0.1:70000", "127.0.0.1:", "127.0.0.1:12a", ":12005"}) {
    SCOPED_TRACE(wrong);
    responder_.Clear();
    responder_.AnswerMessage(desktop::ui::mrOk);
    responder_.AnswerMessage(desktop::ui::mrYes);
    AnswerText(wrong);
    responder_.AnswerMessage(desktop::ui::mrOk);
    form.RemoteIPAddress1Click();
    EXPECT_EQ(Messages().front(), "Current IP Address For Remote (LAN Server) Data is  127.0.0.1:" + port +
                                      "\r\n\r\nReminder :- LAN Server must be active !");
    EXPECT_TRUE(AskedError());
    EXPECT_EQ(form.Settings().ServerPort, server_->Port());
    EXPECT_EQ(form.Settings().ServerIPAddress.toStdString(), "127.0.0.1");
  }
  // The settings file keeps the port beside the address.
  {
    const QString file = QString::fromStdString(home_ + "port-test.INI");
    desktop::ui::TIniFile ini(file);
    form.Settings().SaveDetailSettings(ini);
    EXPECT_NE(ReadFile(file.toStdString()).find("IPport=" + port), std::string::npos);
    TShellSettings back;
    ASSERT_TRUE(back.LoadDetailSettings(ini));
    EXPECT_EQ(back.ServerPort, server_->Port());
    ini.WriteString("Detail", "IPport", "99999");
    ASSERT_TRUE(back.LoadDetailSettings(ini));
    EXPECT_EQ(back.ServerPort, kDefaultServerPort) << "a port out of range falls back";
  }

  const struct {
    const char* text;
    bool ok;
    const char* address;
    int port;
  } cases[] = {{"192.168.1.1", true, "192.168.1.1", 12005}, {" 10.0.0.2:4000 ", true, "10.0.0.2", 4000},
               {"[::1]:12", true, "::1", 12}, {"fe80::1", true, "fe80::1", 12005},
               {"host:65535", true, "host", 65535}, {"host:0", false, "", 0}, {"[::1", false, "", 0}, {"", false, "", 0}};
  for (const auto& c : cases) {
    QString address = "kept";
    int parsed = -1;
    EXPECT_EQ(ParseServerAddress(c.text, address, parsed), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.toStdString(), c.address) << c.text;
      EXPECT_EQ(parsed, c.port) << c.text;
    }
  }
}

// The program on a data folder it reaches only through the server: the
// Clients page shows the contacts, and an edit posted there is stored in
// the folder.
TEST_F(RemoteDataTest, ClientsPageReadsAndPostsThroughTheServer) {
  TMainForm& form = StartServed();
  ASSERT_FALSE(form.Terminated());
  auto* names = form.Data().Names;
  // The contacts as the page lists them, and the grid's rows, from the folder.
  const auto listed = [names] {
    std::vector<int> refs;
    for (names->First(); !names->Eof() && refs.size() < 100; names->Next())
      refs.push_back(names->FieldByName("Ref")->AsInteger());
    names->First();
    return refs;
  };
  const std::vector<int> localRefs = listed();
  ASSERT_GE(localRefs.size(), 4u);
  const int localRows = form.NamesGrid->Model()->rowCount();
  const QString localFirstCell = form.NamesGrid->Model()->data(form.NamesGrid->Model()->index(0, 0)).toString();
  TRemoteLoginScope login;
  SwitchToServer(*this, form, server_->Port());
  ASSERT_TRUE(form.Remote1->isChecked());
  ASSERT_FALSE(AskedError()) << ReadFile(home_ + "mavrel.Log");

  ASSERT_TRUE(names->Active());
  EXPECT_EQ(listed(), localRefs);
  // The grid shows the same rows.
  EXPECT_EQ(form.NamesGrid->DataSource()->DataSet(), names);
  QAbstractTableModel* model = form.NamesGrid->Model();
  EXPECT_EQ(model->rowCount(), localRows);
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), localFirstCell);
  EXPECT_FALSE(localFirstCell.isEmpty());

  names->First();
  while (!names->Eof() && names->FieldByName("Ref")->AsInteger() != 2) names->Next();
  ASSERT_FALSE(names->Eof());
  names->Edit();
  names->FieldByName("Company")->SetAsString("Posted Remotely Ltd");
  names->Post();
  EXPECT_EQ(Contact(2, "Company"), "Posted Remotely Ltd");
  // What the server sees is what a fresh query reads back.
  names->Close();
  names->Open();
  for (names->First(); !names->Eof() && names->FieldByName("Ref")->AsInteger() != 2;) names->Next();
  EXPECT_EQ(names->FieldByName("Company")->AsString(), "Posted Remotely Ltd");
}


// A session the server forgot (11278) offers the login that brings the data
// back; a No leaves things as they are, and local data is never offered it.
TEST_F(RemoteDataTest, AnExpiredSessionOffersToLogInAgain) {
  struct TCase {
    const char* name;
    bool remote;
    bool yes;
  };
  const char* const offer = "Do you wish to log in to the server again ?";
  for (const TCase& c : {TCase{"remote, Yes", true, true}, TCase{"remote, No", true, false},
                         TCase{"local", false, false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    TMainForm& form = StartServed();
    ASSERT_FALSE(form.Terminated());
    int logins = 0;
    ostrel::SetRemoteLoginHandler([&logins](ostrel::TOstrelSession&, std::string& user, std::string& password) {
      ++logins;
      user = "ann";
      password = "secret";
      return true;
    });
    if (c.remote) {
      SwitchToServer(*this, form, server_->Port());
      ASSERT_TRUE(form.Remote1->isChecked());
      ASSERT_FALSE(AskedError()) << ReadFile(home_ + "mavrel.Log");
    }
    const int loginsBefore = logins;
    responder_.Clear();
    responder_.AnswerMessage(desktop::ui::mrOk);  // the error itself
    if (c.remote) responder_.AnswerMessage(c.yes ? desktop::ui::mrYes : desktop::ui::mrNo);
    ostrel::TEngineErrorInfo info;
    info.Code = ostrel::OSTREL_REMOTESESSIONEXPIRED;
    form.LogException(nullptr, std::make_exception_ptr(ostrel::EOstrelEngineError(info)));
    QCoreApplication::processEvents();
    const std::vector<std::string> said = Messages();
    EXPECT_EQ(std::count(said.begin(), said.end(), offer), c.remote ? 1 : 0);
    EXPECT_EQ(logins - loginsBefore, c.yes ? 1 : 0) << "a Yes logs in once more, nothing else does";
    EXPECT_TRUE(form.Data().Names->Active());
    EXPECT_EQ(form.Remote1->isChecked(), c.remote);
    ostrel::SetRemoteLoginHandler({});
    delete form_.data();
    server_.reset();
  }
}

}  // namespace
}  // namespace mavrel::test
