// The program's remote-data menu against a real server on 127.0.0.1 that
// serves the program's own data folder as "Mavrel".
#include <gtest/gtest.h>

#include <QStatusBar>
#include <memory>
#include <string>
#include <vector>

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
  TMainForm& StartServed() {
    MakeData();
    KnownOwner();
    server_ = std::make_unique<ostrel::test::TServerFixture>(60'000, 64, home_ + "Data");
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
  SwitchToServer(*this, form, server_->Port(), true);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Messages().back(), "Do you wish to Quit ?");
  EXPECT_TRUE(status->currentMessage().isEmpty());
  EXPECT_NE(ReadFile(home_ + "mavrel.Log").find("11287"), std::string::npos) << ReadFile(home_ + "mavrel.Log");

  // The right one: the server opens "Mavrel" and the status bar says so.
  TRemoteLoginScope login;
  AnswerRemoteMenu(*this, true);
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

  // Back to local: the message goes, the tables open from the folder again.
  form.Local1->trigger();
  EXPECT_TRUE(status->currentMessage().isEmpty());
  for (auto* d : form.Data().OpenOrder()) EXPECT_TRUE(d->Active()) << d->Name();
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

}  // namespace
}  // namespace mavrel::test
