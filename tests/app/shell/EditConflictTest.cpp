// Another workstation in the way of an edit on the Clients page: it changed
// the contact after this one read it, or holds the contact's record lock.
// One key typed into the grid's cell or the notes box is then refused with
// one message (the box a real modal window with its own event loop), the
// control shows the stored value again, and nothing crashes; once the other
// workstation lets go, the same typing is taken.
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <functional>

#include "app/shell/MainData.h"
#include "desktop/ui/PageControl.h"
#include "tests/app/shell/ClientsFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;

constexpr int kRef = 8;

// The other workstation: 'c' changes the contact's Code and Notes (to new
// values each time) and posts them, 'l' takes its record lock and keeps it,
// 'p' changes them under that lock and posts (letting go), 'u' lets it go
// unchanged; each answers 'd'.
int OtherStation(TChildProcess& self, const std::string& folder) {
  TMainData data;
  data.OpenDatabase(folder, schema::kDefaultTablePassword);
  TAppQuery& names = *data.Names;
  if (!names.Locate("Ref", platform::data::TVariant(kRef), {})) return 2;
  int changes = 0;
  auto change = [&] {
    ++changes;
    names.FieldByName("Code")->SetAsString("elsewhere " + std::to_string(changes));
    names.FieldByName("Notes")->SetAsString("notes elsewhere " + std::to_string(changes));
    names.Post();
  };
  for (char command = self.Receive(); command != '\0' && command != 'q'; command = self.Receive()) {
    if (names.State() == platform::data::dsBrowse) names.Refresh();
    if (command == 'c') {
      names.Edit();
      change();
    } else if (command == 'l') {
      names.Edit();
    } else if (command == 'p') {
      change();
    } else if (command == 'u') {
      names.Cancel();
    }
    self.Send('d');
  }
  data.CloseDatabase();
  return 0;
}

class EditConflictTest : public TClientsTest {
 protected:
  std::string CellText(QTableView* view) {
    for (QLineEdit* e : view->findChildren<QLineEdit*>())
      if (e->isVisible()) return "editor:" + e->text().toStdString();
    return view->model()->data(view->currentIndex()).toString().toStdString();
  }
};

TEST_F(EditConflictTest, AConflictWithAnotherWorkstationAtTheFirstKeyIsOneMessageAndNoCrash) {
  StartClients();
  delete form_.data();
  TChildProcess other([&](TChildProcess& self) { return OtherStation(self, home_ + "Data"); });
  TMainForm& form = Start(As(1));
  form.PageControl->SetActivePage(form.TabClients);
  AdminOn();
  QCoreApplication::processEvents();
  responder_.SetModalLoop(true);
  TAppQuery& names = *form.Data().Names;
  struct TCase {
    const char* name;
    char command;  // what the other workstation does first
    const char* code;
    bool memo;
  };
  const TCase cases[] = {
      {"grid cell, contact changed elsewhere", 'c', "8708", false},
      {"grid cell, contact locked elsewhere", 'l', "10258", false},
      {"notes, contact changed elsewhere", 'c', "8708", true},
      {"notes, contact locked elsewhere", 'l', "10258", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    names.Refresh();
    ASSERT_TRUE(names.Locate("Ref", platform::data::TVariant(kRef), {}));
    form.SetNamesColumn("Code");
    QTableView* view = form.NamesGrid->View();
    QWidget* control = c.memo ? static_cast<QWidget*>(form.ClientNotes) : view;
    control->setFocus();
    const std::string cellBefore = CellText(view);
    const QString notesBefore = form.ClientNotes->Text();
    ASSERT_TRUE(other.Send(c.command));
    ASSERT_EQ(other.Receive(), 'd');
    responder_.Clear();
    responder_.AnswerMessage(mrOk);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z);
    QCoreApplication::processEvents();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find(c.code), std::string::npos) << Messages()[0];
    EXPECT_EQ(names.State(), platform::data::dsBrowse);
    EXPECT_EQ(CellText(view).rfind("editor:z", 0), std::string::npos) << CellText(view);
    // A changed record is read again; a locked one still shows what it held.
    if (c.memo) {
      EXPECT_EQ(form.ClientNotes->Text().toStdString(),
                c.command == 'c' ? Contact(kRef, "Notes") : notesBefore.toStdString());
    } else {
      EXPECT_EQ(CellText(view).rfind("editor:", 0) == 0 ? CellText(view).substr(7) : CellText(view),
                c.command == 'c' ? Contact(kRef, "Code")
                                 : (cellBefore.rfind("editor:", 0) == 0 ? cellBefore.substr(7) : cellBefore));
    }
    if (c.command == 'l') {
      ASSERT_TRUE(other.Send('u'));
      ASSERT_EQ(other.Receive(), 'd');
    }
  }
  // Nobody in the way any more: a refreshed contact takes the typing.
  names.Refresh();
  ASSERT_TRUE(names.Locate("Ref", platform::data::TVariant(kRef), {}));
  form.SetNamesColumn("Code");
  form.NamesGrid->View()->setFocus();
  responder_.Clear();
  for (Qt::Key key : {Qt::Key_O, Qt::Key_K}) QTest::keyClick(QApplication::focusWidget(), key);  // the editor opens on the first
  names.Post();
  EXPECT_EQ(Contact(kRef, "Code"), "ok");
  EXPECT_TRUE(Messages().empty());
  other.Send('q');
  EXPECT_EQ(other.Wait(), 0);
}

// After the refusal the control shows what the table holds, the box says in
// a line of the program's own what to do, and the next key edits: no Refresh
// needed, no second refusal. A lock refusal is retried once the other
// workstation has posted: its change is shown once, then the typing is
// taken. Every way of finishing the typing (Post, Refresh, a move) stores it.
TEST_F(EditConflictTest, AfterARefusalTheControlShowsTheStoredRecordAndTheNextKeyEdits) {
  StartClients();
  delete form_.data();
  TChildProcess other([&](TChildProcess& self) { return OtherStation(self, home_ + "Data"); });
  TMainForm& form = Start(As(1));
  form.PageControl->SetActivePage(form.TabClients);
  AdminOn();
  QCoreApplication::processEvents();
  responder_.SetModalLoop(true);
  TAppQuery& names = *form.Data().Names;
  const std::string changed = "The record now shows what was stored; type your change again.";
  const std::string locked = "Another workstation is changing this record; try again when it has finished.";
  auto shown = [&](bool memo) {
    if (memo) return form.ClientNotes->Text().toStdString();
    const std::string cell = CellText(form.NamesGrid->View());
    return cell.rfind("editor:", 0) == 0 ? cell.substr(7) : cell;
  };
  auto key = [](Qt::Key k) {
    QTest::keyClick(QApplication::focusWidget(), k);
    QCoreApplication::processEvents();
  };
  const std::function<void()> finishes[] = {
      [&] { names.Post(); },
      [&] { names.Refresh(); },
      [&] { names.Next(); },
  };
  const char* finishNames[] = {"post", "Refresh", "move"};
  for (bool memo : {false, true}) {
    for (char first : {'c', 'l'}) {
      for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(std::string(memo ? "notes" : "grid cell") + (first == 'c' ? ", changed" : ", locked") +
                     " elsewhere, finished by " + finishNames[f]);
        names.Refresh();
        ASSERT_TRUE(names.Locate("Ref", platform::data::TVariant(kRef), {}));
        form.SetNamesColumn("Code");
        QWidget* control = memo ? static_cast<QWidget*>(form.ClientNotes) : form.NamesGrid->View();
        control->setFocus();
        ASSERT_TRUE(other.Send(first));
        ASSERT_EQ(other.Receive(), 'd');
        responder_.Clear();
        responder_.AnswerMessage(mrOk);
        key(Qt::Key_Z);
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find(first == 'c' ? "8708" : "10258"), std::string::npos) << Messages()[0];
        EXPECT_NE(Messages()[0].find("\n" + (first == 'c' ? changed : locked)), std::string::npos) << Messages()[0];
        EXPECT_EQ(names.State(), platform::data::dsBrowse);
        if (first == 'l') {
          // The holder stores its change and lets go; the retry shows it once.
          ASSERT_TRUE(other.Send('p'));
          ASSERT_EQ(other.Receive(), 'd');
          responder_.Clear();
          responder_.AnswerMessage(mrOk);
          control->setFocus();
          key(Qt::Key_Z);
          ASSERT_EQ(Messages().size(), 1u);
          EXPECT_NE(Messages()[0].find("8708"), std::string::npos) << Messages()[0];
          EXPECT_NE(Messages()[0].find(changed), std::string::npos) << Messages()[0];
        }
        const std::string stored = Contact(kRef, memo ? "Notes" : "Code");
        EXPECT_EQ(shown(memo), stored);
        responder_.Clear();
        control->setFocus();
        key(Qt::Key_O);
        key(Qt::Key_K);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_EQ(names.State(), platform::data::dsEdit);
        finishes[f]();
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        if (memo) {
          const std::string notes = Contact(kRef, "Notes");
          EXPECT_NE(notes.find("ok"), std::string::npos) << notes;
          EXPECT_NE(notes.find(stored), std::string::npos) << notes;
        } else {
          EXPECT_EQ(Contact(kRef, "Code"), "ok");
        }
      }
    }
  }
  other.Send('q');
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace
}  // namespace mavrel::test
