// The diary's and the president's log's grids when another workstation has
// just changed today's record (a note, a logged message): a tag typed into
// the grid is refused with one message (the box a real modal window with its
// own event loop), the record is read again so the grid shows what is
// stored, nothing crashes, and the next key is taken.
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include "app/shell/DiaryDays.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/PageControl.h"
#include "tests/app/diary/DiaryFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;

class GridConflictTest : public TDiaryTest {};

TEST_F(GridConflictTest, ATagTypedOnARecordChangedElsewhereIsOneMessageAndNoCrash) {
  const double today = platform::data::EncodeDate(2025, 3, 3);
  TOtherStation other(home_ + "Data", [today](TMainData& data, char which) {
    ostrel::TOstrelTable& table = which == 'p' ? *data.Pres : *data.Diary;
    FindOrCreateDay(table, today);
    table.Edit();
    table.FieldByName("Day")->SetAsString(table.FieldByName("Day")->AsString() + "from the other one\r\n");
    table.Post();
  });
  MakeData(false);
  AddDay("Diary", 2025, 3, 3, "mine\r\n");
  AddDay("Pres", 2025, 3, 3, "mine\r\n");
  TMainForm& form = StartAs(1, "admin");
  form.TabPres->SetTabVisible(true);  // as president mode shows it
  responder_.SetModalLoop(true);
  struct TCase {
    const char* name;
    char which;
    desktop::ui::TDBGrid* grid;
    ostrel::TOstrelTable* dataSet;
    desktop::ui::TTabSheet* page;
  };
  ASSERT_EQ(form.Data().DiarySource->DataSet(), form.Data().Diary);
  const TCase cases[] = {
      {"president's log", 'p', form.PresGrid, form.Data().Pres, form.TabPres},
      {"diary", 'd', form.DiaryGrid, form.Data().Diary, form.TabDiary},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    form.PageControl->SetActivePage(c.page);
    QCoreApplication::processEvents();
    ASSERT_TRUE(IsDayRecord(*c.dataSet, today));
    c.grid->SetSelectedIndex(c.grid->Columns().ColumnOf("Tag")->Index());
    QTableView* view = c.grid->View();
    view->setFocus();
    ASSERT_TRUE(other.Run(c.which));
    responder_.Clear();
    responder_.AnswerMessage(mrOk);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y);
    QCoreApplication::processEvents();
    for (const std::string& m : Messages()) SCOPED_TRACE(m);
    ASSERT_EQ(Messages().size(), 1u) << Messages().front() << " / " << Messages().back();
    EXPECT_NE(Messages()[0].find("8708"), std::string::npos) << Messages()[0];
    EXPECT_NE(Messages()[0].find("\nThe record now shows what was stored; type your change again."), std::string::npos)
        << Messages()[0];
    EXPECT_EQ(c.dataSet->State(), platform::data::dsBrowse);
    for (QLineEdit* e : view->findChildren<QLineEdit*>()) EXPECT_FALSE(e->isVisible());
    EXPECT_EQ(view->model()->data(view->currentIndex()).toString(), "");
    // The refusal read the record again: the next key edits it.
    ASSERT_TRUE(IsDayRecord(*c.dataSet, today));
    EXPECT_EQ(c.dataSet->FieldByName("Day")->AsString(), "mine\r\nfrom the other one\r\n");
    responder_.Clear();
    view->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y);
    c.dataSet->Post();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(c.dataSet->FieldByName("Tag")->AsString(), "y");
  }
  delete form_.data();
  EXPECT_EQ(other.End(), 0);
  EXPECT_EQ(DayText("Pres", 2025, 3, 3), "mine\r\nfrom the other one\r\n");
  EXPECT_EQ(DayText("Diary", 2025, 3, 3), "mine\r\nfrom the other one\r\n");
}

// A workstation left idle on a diary day that another workstation changed
// closes at the first try (close box or File > Exit), with no refusal, and
// the other's note stays.
TEST_F(GridConflictTest, ClosingIdleOnADayAnotherWorkstationChangedAsksNothing) {
  const double today = platform::data::EncodeDate(2025, 3, 3);
  TOtherStation other(home_ + "Data", [today](TMainData& data, char) {
    FindOrCreateDay(*data.Diary, today);
    data.Diary->Edit();
    data.Diary->FieldByName("Day")->SetAsString(data.Diary->FieldByName("Day")->AsString() + "other\r\n");
    data.Diary->Post();
  });
  MakeData(false);
  AddDay("Diary", 2025, 3, 3, "mine\r\n");
  for (bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "close box" : "File > Exit");
    TMainForm& form = StartAs(1, "admin");
    form.PageControl->SetActivePage(form.TabDiary);
    QCoreApplication::processEvents();
    form.Daytime->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(other.Run('d'));
    responder_.Clear();
    if (closeBox) {
      EXPECT_TRUE(form.Close());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(form_.isNull());
    } else {
      form.Exit1->trigger();
      delete form_.data();
    }
    EXPECT_TRUE(Messages().empty()) << Messages().front();
  }
  EXPECT_EQ(other.End(), 0);
  EXPECT_EQ(DayText("Diary", 2025, 3, 3), "mine\r\nother\r\nother\r\n");
}

}  // namespace
}  // namespace mavrel::test
