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

#include "app/shell/MainData.h"
#include "desktop/ui/PageControl.h"
#include "tests/app/shell/ClientsFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;

constexpr int kRef = 8;

// The other workstation: 'c' changes the contact's Code (to a new value
// each time) and posts it, 'l'
// takes its record lock and keeps it, 'u' lets it go; each answers 'd'.
int OtherStation(TChildProcess& self, const std::string& folder) {
  TMainData data;
  data.OpenDatabase(folder, schema::kDefaultTablePassword);
  TAppQuery& names = *data.Names;
  if (!names.Locate("Ref", platform::data::TVariant(kRef), {})) return 2;
  int changes = 0;
  for (char command = self.Receive(); command != '\0' && command != 'q'; command = self.Receive()) {
    names.Refresh();
    if (command == 'c') {
      names.Edit();
      names.FieldByName("Code")->SetAsString("elsewhere " + std::to_string(++changes));
      names.Post();
    } else if (command == 'l') {
      names.Edit();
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
    if (c.memo) {
      EXPECT_EQ(form.ClientNotes->Text(), notesBefore);
    } else {
      EXPECT_EQ(CellText(view).rfind("editor:", 0) == 0 ? CellText(view).substr(7) : CellText(view),
                cellBefore.rfind("editor:", 0) == 0 ? cellBefore.substr(7) : cellBefore);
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

}  // namespace
}  // namespace mavrel::test
