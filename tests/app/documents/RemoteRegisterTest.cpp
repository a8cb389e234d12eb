// A register page on a data folder the program reaches only through a
// server on 127.0.0.1: its views run on the server and a new record is
// stored in the folder at once, as on a local folder.
#include <string>

#include "db/engine/tables/DataDirectory.h"
#include "tests/app/documents/DocumentsFixture.h"
#include "tests/app/shell/RemoteShell.h"
#include "tests/server/RemoteTestSupport.h"

namespace mavrel::test {
namespace {

using documents::TRegister;

class RemoteRegisterTest : public TDocumentsTest {};

TEST_F(RemoteRegisterTest, TheQualityManualPageRunsItsViewsAndStoresANewRecordThroughTheServer) {
  MakeDemo();
  ostrel::test::TServerFixture server(60'000, 64, home_ + "Data");
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  // What the page shows from the folder itself.
  documents::TRegisterPage& local = Show(TRegister::QM);
  const int current = local.DataSet()->RecordCount();
  ASSERT_GE(current, 1);
  const std::string firstCode = local.DataSet()->FieldByName("DocCode")->AsString();

  TRemoteLoginScope login;
  SwitchToServer(*this, form, server.Port());
  ASSERT_TRUE(form.Remote1->isChecked());
  ASSERT_TRUE(form.Data().Database1->DataDirectory()->IsRemote());
  ASSERT_FALSE(AskedError()) << ReadFile(home_ + "mavrel.Log");

  documents::TRegisterPage& qm = Show(TRegister::QM);
  qm.TogClick();
  qm.TogClick();  // back to "Current", run through the server
  ASSERT_TRUE(qm.DataSet()->Active());
  EXPECT_EQ(qm.Toggle->text().toStdString(), "Current");
  EXPECT_EQ(qm.DataSet()->RecordCount(), current);
  qm.DataSet()->First();
  EXPECT_EQ(qm.DataSet()->FieldByName("DocCode")->AsString(), firstCode);

  // "For Review": a new record, once filled in, is stored with its defaults
  // in the server's folder.
  const int stored = CountRecords("QM");
  qm.Toggle->click();
  EXPECT_EQ(qm.Toggle->text().toStdString(), "For Review");
  qm.DataSet()->Append();
  qm.DataSet()->FieldByName("DocCode")->SetAsString("QM-050");
  qm.DataSet()->Post();
  EXPECT_EQ(qm.DataSet()->State(), platform::data::dsBrowse);
  EXPECT_EQ(CountRecords("QM"), stored + 1);
}

}  // namespace
}  // namespace mavrel::test
