// The program on a server that restarts under it: whatever page the user
// acts in next, the server's "please log in again" comes with the offer to
// log in again, once, and a Yes brings the data back.
#include <QApplication>
#include <QComboBox>
#include <QTableView>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/schema/DataFolder.h"
#include "db/engine/tables/DataSession.h"
#include "db/sql/QueryStatement.h"
#include "desktop/ui/DBMemo.h"
#include "tests/app/documents/DocumentsFixture.h"
#include "tests/app/shell/RemoteShell.h"
#include "tests/server/RemoteTestSupport.h"

namespace mavrel::test {
namespace {

using documents::TRegister;
using desktop::ui::mrNo;
using desktop::ui::mrOk;
using desktop::ui::mrYes;

constexpr const char* kOffer = "Do you wish to log in to the server again ?";

class ExpiredSessionTest : public TDocumentsTest {
 protected:
  void TearDown() override {
    ostrel::SetRemoteLoginHandler({});
    TDocumentsTest::TearDown();
  }
  // The signed-in user's views through a server of the test's own.
  TMainForm& StartRemote() {
    MakeDemo();
    server_ = std::make_unique<ostrel::test::TServerFixture>(60'000, 64, home_ + "Data");
    TMainForm& form = Start(As(1));
    EXPECT_FALSE(form.Terminated());
    ostrel::SetRemoteLoginHandler([this](ostrel::TOstrelSession&, std::string& user, std::string& password) {
      ++logins_;
      user = "ann";
      password = "secret";
      return true;
    });
    SwitchToServer(*this, form, server_->Port());
    EXPECT_TRUE(form.Remote1->isChecked());
    EXPECT_FALSE(AskedError()) << ReadFile(home_ + "mavrel.Log");
    responder_.SetModalLoop(true);
    return form;
  }
  int Count(const std::string& text) const {
    const std::vector<std::string> said = Messages();
    return static_cast<int>(std::count(said.begin(), said.end(), text));
  }
  std::unique_ptr<ostrel::test::TServerFixture> server_;
  int logins_ = 0;
};

// Each action as the user takes it, in the page it belongs to, right after
// the server restarted. Whatever the action's own way of telling failures
// (a guard, a form's handler, a message of its own, a cycle's outcome), the
// user sees the server's message and the offer, each once, and nothing else.
TEST_F(ExpiredSessionTest, EveryPageOffersToLogInAgainOnceAndYesBringsTheDataBack) {
  TMainForm& form = StartRemote();
  ASSERT_TRUE(form.Remote1->isChecked());
  TAppQuery& names = *form.Data().Names;
  struct TCase {
    const char* name;
    std::function<void()> before;  // with the session alive
    std::function<void()> act;     // after the restart
  };
  const auto key = [](QWidget* w, Qt::Key k) {
    w->setFocus();
    QTest::keyClick(w, k);
  };
  int own = 0;  // messages of the action itself, before the server's
  const TCase cases[] = {
      {"register page opened", [&] { form.PageControl->SetActivePage(form.TabDiary); },
       [&] { Show(TRegister::QM); }},
      {"register page Refresh", [&] { Show(TRegister::QM); },
       [&] { Page(TRegister::QM).Navigator->BtnClick(desktop::ui::nbRefresh); }},
      {"register page view toggled", [&] { Show(TRegister::QM); }, [&] { Page(TRegister::QM).Toggle->click(); }},
      {"clients grid typed in",
       [&] {
         form.PageControl->SetActivePage(form.TabClients);
         form.SetNamesColumn("Code");
       },
       [&] { key(form.NamesGrid->View(), Qt::Key_Z); }},
      {"clients All", [&] { form.PageControl->SetActivePage(form.TabClients); }, [&] { form.AllNamesBtn->click(); }},
      {"clients Locate Surname", [&] { form.PageControl->SetActivePage(form.TabClients); },
       [&] {
         // The surname is asked for before anything fails.
         responder_.Clear();
         AnswerText("Smith");
         responder_.AnswerMessage(mrOk);
         responder_.AnswerMessage(mrYes);
         form.LocateSurname->click();
       }},
      {"administrator mode", [&] { form.PageControl->SetActivePage(form.TabOffice); },
       [&] { form.AdminBtn->click(); }},
      {"diary tag view", [&] { form.PageControl->SetActivePage(form.TabDiary); },
       [&] {
         form.DiarySel->setCurrentIndex(1);
         emit form.DiarySel->activated(1);
       }},
      {"register Replicate, a change in a transaction of its own",
       [&] {
         form.AdminMode = "y";
         documents::TRegisterPage& qm = Show(TRegister::QM);
         ASSERT_TRUE(qm.DataSet()->Locate(
             "DocCode;Status",
             platform::data::TVariant{platform::data::TVariant(std::string("QM-001")),
                                      platform::data::TVariant(std::string("Current"))},
             {}));
       },
       [&] { Page(TRegister::QM).ReplicateBtn->click(); }},
      // The memo and blob paths: a value read for a control, written in an
      // edit, stored with a new record or a changed one, and a delete.
      {"diary next week, a day not yet stored", [&] { form.PageControl->SetActivePage(form.TabDiary); },
       [&] { form.NextWeekBtn->click(); }},
      {"diary notes typed, stored by moving a week on",
       [&] {
         form.PageControl->SetActivePage(form.TabDiary);
         QTest::keyClicks(form.Daytime, "call back");
         ASSERT_EQ(form.Data().Diary->State(), platform::data::dsEdit);
       },
       [&] { form.PrevWeekBtn->click(); }},
      {"diary notes clicked, read again", [&] { form.PageControl->SetActivePage(form.TabDiary); },
       [&] { QTest::mouseClick(form.Daytime->viewport(), Qt::LeftButton); }},
      {"client notes written, posted",
       [&] {
         form.PageControl->SetActivePage(form.TabClients);
         names.Edit();
         names.FieldByName("Notes")->SetAsString("owes");
       },
       [&] { form.NamesNavigator->BtnClick(desktop::ui::nbPost); }},
      {"register memo written, posted",
       [&] {
         documents::TRegisterPage& qm = Show(TRegister::QM);
         qm.DataSet()->Edit();
         qm.DataSet()->FieldByName("Memry")->SetAsString("reviewed");
       },
       [&] { Page(TRegister::QM).Navigator->BtnClick(desktop::ui::nbPost); }},
      {"register record inserted for review and filled in",
       [&] {
         // Outside the current view a new record starts "For Review".
         documents::TRegisterPage& qm = Show(TRegister::QM);
         if (qm.Toggle->text() == "Current") qm.Toggle->click();
         ASSERT_NE(qm.Toggle->text(), "Current");
       },
       [&] {
         documents::TRegisterPage& qm = Page(TRegister::QM);
         qm.Navigator->BtnClick(desktop::ui::nbInsert);
         // Where leaving the record before did not already need the server.
         if (qm.DataSet()->State() != platform::data::dsInsert) return;
         qm.DataSet()->FieldByName("DocCode")->SetAsString("QM-050");
         // Kept through the login and stored in the new session: dated, as
         // a record left undated is asked for its date.
         qm.DataSet()->FieldByName("Created")->SetAsDateTime(platform::data::EncodeDate(2010, 5, 3));
         qm.Navigator->BtnClick(desktop::ui::nbPost);
       }},
      {"register record deleted",
       [&] {
         documents::TRegisterPage& qm = Show(TRegister::QM);
         qm.Navigator->SetConfirmDelete(false);
         qm.DataSet()->Last();
         // The warning against emptying a grid comes first, where it applies.
         own = qm.DataSet()->RecordCount() == 2 ? 1 : 0;
       },
       [&] { Page(TRegister::QM).Navigator->BtnClick(desktop::ui::nbDelete); }},
      {"client deleted",
       [&] {
         form.PageControl->SetActivePage(form.TabClients);
         form.NamesNavigator->SetConfirmDelete(false);
         names.Last();
       },
       [&] { form.NamesNavigator->BtnClick(desktop::ui::nbDelete); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.Clear();
    own = 0;
    c.before();
    QCoreApplication::processEvents();
    ASSERT_TRUE(responder_.Asked().empty()) << Messages().front();
    server_->Restart();
    const int loginsBefore = logins_;
    for (int i = 0; i < own; ++i) responder_.AnswerMessage(mrOk);
    responder_.AnswerMessage(mrOk);   // the server's message
    responder_.AnswerMessage(mrYes);  // log in again
    c.act();
    QCoreApplication::processEvents();
    std::vector<std::string> said = Messages();
    said.erase(said.begin(), said.begin() + std::min<std::ptrdiff_t>(own, std::ssize(said)));
    ASSERT_EQ(said.size(), 2u) << (said.empty() ? "(nothing said)" : said.front()) << "\n"
                               << ReadFile(home_ + "mavrel.Log");
    EXPECT_EQ(said[0].rfind("Ostrel Engine Error # 11278 ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("127.0.0.1"), std::string::npos) << said[0];
    EXPECT_EQ(said[1], kOffer);
    EXPECT_EQ(logins_ - loginsBefore, 1);
    EXPECT_TRUE(form.Remote1->isChecked());
    // The data is back: the tables answer through the new session.
    for (auto* d : form.Data().OpenOrder()) EXPECT_TRUE(d->Active()) << d->Name();
    names.Refresh();
    responder_.Clear();
  }
}

// A No leaves the program as it is, the server's message told once; the
// next action tells it again, with the offer, and a Yes then mends it.
TEST_F(ExpiredSessionTest, NoLeavesItAndTheNextActionOffersAgain) {
  TMainForm& form = StartRemote();
  ASSERT_TRUE(form.Remote1->isChecked());
  struct TCase {
    const char* name;
    std::function<void()> before;  // with the session alive
    std::function<void()> act;     // after the restart, three times
  };
  // A grid's read, a new diary day (a failed key search left as it was
  // before) and typed notes (an edit the failed post leaves pending).
  const TCase cases[] = {
      {"clients All", [&] { form.PageControl->SetActivePage(form.TabClients); },
       [&] { form.AllNamesBtn->click(); }},
      {"diary next week", [&] { form.PageControl->SetActivePage(form.TabDiary); },
       [&] { form.NextWeekBtn->click(); }},
      {"diary notes typed, stored by moving a week on",
       [&] {
         form.PageControl->SetActivePage(form.TabDiary);
         QTest::keyClicks(form.Daytime, "ring back");
         ASSERT_EQ(form.Data().Diary->State(), platform::data::dsEdit);
       },
       [&] { form.PrevWeekBtn->click(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    QCoreApplication::processEvents();
    responder_.Clear();
    server_->Restart();
    const int loginsBefore = logins_;
    responder_.AnswerMessage(mrOk);
    responder_.AnswerMessage(mrNo);
    c.act();
    QCoreApplication::processEvents();
    EXPECT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Count(kOffer), 1);
    EXPECT_EQ(logins_, loginsBefore);

    responder_.Clear();
    responder_.AnswerMessage(mrOk);
    responder_.AnswerMessage(mrYes);
    c.act();
    QCoreApplication::processEvents();
    EXPECT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Count(kOffer), 1);
    EXPECT_NE(Messages().front().find("127.0.0.1"), std::string::npos) << Messages().front();
    EXPECT_EQ(logins_, loginsBefore + 1);
    responder_.Clear();
    c.act();
    QCoreApplication::processEvents();
    EXPECT_TRUE(responder_.Asked().empty()) << Messages().front();
    EXPECT_FALSE(form.Data().Names->IsEmpty());
    EXPECT_TRUE(form.Data().Diary->Active());
    responder_.Clear();
  }
}

// What the user typed and the lost session never stored is stored in the
// new session after the login: in whichever dataset was being edited or
// inserted, whether a control still held the text or the program had put it
// into the record (a memo's value, which the server's session held), and
// whichever action found the session gone. The user is told nothing more
// than the server's message and the offer.
TEST_F(ExpiredSessionTest, WhatWasTypedBeforeTheSessionEndedIsStoredAfterTheLogin) {
  TMainForm& form = StartRemote();
  ASSERT_TRUE(form.Remote1->isChecked());
  TMainData& data = form.Data();
  TAppQuery& names = *data.Names;
  platform::data::TVariant day;
  int ref = 0;
  const auto typeNote = [&] {
    form.PageControl->SetActivePage(form.TabDiary);
    day = data.Diary->FieldByName("DATE")->AsVariant();
    form.Daytime->setFocus();
    QTest::keyClicks(form.Daytime, "call the auditor");
    ASSERT_EQ(data.Diary->State(), platform::data::dsEdit);
  };
  const auto dayNote = [&] {
    EXPECT_TRUE(data.Diary->Locate("DATE", day, {}));
    return data.Diary->FieldByName("Day")->AsString();
  };
  const auto editContact = [&](const char* field, const char* value) {
    form.PageControl->SetActivePage(form.TabClients);
    names.First();
    ref = names.FieldByName("Ref")->AsInteger();
    names.Edit();
    names.FieldByName(field)->SetAsString(value);
  };
  const auto contact = [&](const char* field) {
    names.Refresh();
    EXPECT_TRUE(names.Locate("Ref", platform::data::TVariant(ref), {}));
    return names.FieldByName(field)->AsString();
  };
  struct TCase {
    const char* name;
    std::function<void()> type;           // with the session alive
    std::function<void()> act;            // finds the session gone
    std::function<std::string()> stored;  // read after the login
    const char* expected;
  };
  const TCase cases[] = {
      {"diary note typed, stored by moving a week on", typeNote, [&] { form.PrevWeekBtn->click(); }, dayNote,
       "call the auditor"},
      {"diary note typed, another page's action", typeNote,
       [&] {
         form.PageControl->SetActivePage(form.TabClients);
         form.AllNamesBtn->click();
       },
       dayNote,
       "call the auditor"},
      {"client notes written, posted", [&] { editContact("Notes", "owes us a visit"); },
       [&] { form.NamesNavigator->BtnClick(desktop::ui::nbPost); }, [&] { return contact("Notes"); },
       "owes us a visit"},
      {"client company changed, posted", [&] { editContact("Company", "Kept Through Ltd"); },
       [&] { form.NamesNavigator->BtnClick(desktop::ui::nbPost); }, [&] { return contact("Company"); },
       "Kept Through Ltd"},
      {"register record inserted and filled in",
       [&] {
         documents::TRegisterPage& qm = Show(TRegister::QM);
         if (qm.Toggle->text() == "Current") qm.Toggle->click();
         qm.Navigator->BtnClick(desktop::ui::nbInsert);
         ASSERT_EQ(qm.DataSet()->State(), platform::data::dsInsert);
         qm.DataSet()->FieldByName("DocCode")->SetAsString("QM-077");
         qm.DataSet()->FieldByName("Memry")->SetAsString("kept memo");
       },
       [&] { Page(TRegister::QM).Navigator->BtnClick(desktop::ui::nbPost); },
       [&] {
         TAppQuery& qm = *data.QM;
         qm.Close();
         qm.Open();
         for (qm.First(); !qm.Eof(); qm.Next()) {
           if (qm.FieldByName("DocCode")->AsString() == "QM-077") return qm.FieldByName("Memry")->AsString();
         }
         return std::string("(no record QM-077)");
       },
       "kept memo"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.Clear();
    c.type();
    QCoreApplication::processEvents();
    ASSERT_TRUE(responder_.Asked().empty()) << Messages().front();
    server_->Restart();
    const int loginsBefore = logins_;
    responder_.AnswerMessage(mrOk);   // the server's message
    responder_.AnswerMessage(mrYes);  // log in again
    c.act();
    QCoreApplication::processEvents();
    const std::vector<std::string> said = Messages();
    ASSERT_EQ(said.size(), 2u) << (said.empty() ? "(nothing said)" : said.back()) << "\n"
                               << ReadFile(home_ + "mavrel.Log");
    EXPECT_EQ(said[1], kOffer);
    EXPECT_EQ(logins_ - loginsBefore, 1);
    for (auto* d : data.OpenOrder()) EXPECT_NE(d->State(), platform::data::dsEdit) << d->Name();
    const std::string stored = c.stored();
    EXPECT_NE(stored.find(c.expected), std::string::npos) << stored;
    responder_.Clear();
  }

  // A change that cannot be stored in the new session (another workstation
  // deleted the record meanwhile) is shown and logged with what was typed.
  SCOPED_TRACE("the record deleted meanwhile");
  responder_.Clear();
  editContact("Company", "Nowhere To Go Ltd");
  server_->Restart();
  {
    ostrel::TDataSession other;
    other.AddPassword(schema::kDefaultTablePassword);
    ostrel::TQueryStatement remove(*other.OpenDataDir("Elsewhere", home_ + "Data"));
    remove.Prepare("DELETE FROM Names WHERE Ref = " + std::to_string(ref));
    remove.Execute(nullptr);
    ASSERT_EQ(remove.RowsAffected(), 1);
  }
  responder_.AnswerMessage(mrOk);   // the server's message
  responder_.AnswerMessage(mrYes);  // log in again
  responder_.AnswerMessage(mrOk);   // what could not be stored
  form.NamesNavigator->BtnClick(desktop::ui::nbPost);
  QCoreApplication::processEvents();
  const std::vector<std::string> said = Messages();
  ASSERT_EQ(said.size(), 3u) << (said.empty() ? "(nothing said)" : said.back());
  EXPECT_EQ(said[1], kOffer);
  EXPECT_NE(said[2].find("could not be stored"), std::string::npos) << said[2];
  EXPECT_NE(said[2].find("Company: Nowhere To Go Ltd"), std::string::npos) << said[2];
  EXPECT_NE(ReadFile(home_ + "mavrel.Log").find("Nowhere To Go Ltd"), std::string::npos);
}

}  // namespace
}  // namespace mavrel::test
