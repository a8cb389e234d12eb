/*
 * Tests of the diary tab of the main window and of the separate calendar window, run on sample
 * data with the clock fixed at 3 March 2025. Each test seeds day records with AddDay, signs in
 * through StartAs, and then drives the buttons, the calendar, the view selector and the notes
 * editor. It then reads the stored records back with DayText or CountRecords, after deleting the
 * form where the test checks written text. The last test calls the static note search directly,
 * with no window.
 */
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QLabel>
#include <QTableView>
#include <functional>
#include <memory>

#include "app/shell/CalendarForm.h"
#include "app/shell/Diary.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/MonthCalendar.h"
#include "desktop/ui/PageControl.h"
#include "tests/app/diary/DiaryFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;

// The fixture's fixed clock date; tests compare against it to tell today from other days.
const QDate kToday(2025, 3, 3);

// Helpers that read the diary widgets of form_, so they are only usable after a start.
class DiaryTest : public TDiaryTest {
 public:
  TMainForm& StartDiary() {
    MakeData(false);
    // Signs in as contact 1, whose registry ID is "admin".
    return StartAs(1, "admin");
  }
  // DayText gives "-1" only when no record has that date, so a record with empty notes still
  // counts as present.
  bool HasDay(int y, int m, int d) { return DayText("Diary", y, m, d) != "-1"; }
  QDate CalendarDate() const { return form_->Calendar->CalendarDate(); }
  // Chooses a view as the user would.
  void ChooseView(int item) {
    form_->DiarySel->setCurrentIndex(item);
    // The change handler is called directly after the index is set, and the tests rely on it
    // having run when this returns.
    form_->DiarySelChange();
  }
  // The colour the tests expect is black for the All view, red for Tag and blue for Find Text.
  QColor GridColour() const { return desktop::ui::FontColour(form_->DiaryGrid); }
  // True while the FlashDiary control is not hidden.
  bool Flashing() const { return !form_->FlashDiary->isHidden(); }
};

TEST_F(DiaryTest, CalendarStepsLookUpAndMakeTheirDays) {
  TMainForm& form = StartDiary();
  ASSERT_TRUE(HasDay(2025, 3, 3));
  // Counted after start-up, which has already made today's record.
  const int before = CountRecords("Diary");
  form.Calendar->SetCalendarDate(QDate(2025, 3, 12));
  form.Calendar->SetCalendarDate(QDate(2025, 3, 3));
  // Only one record is added: the return to 12 March finds the record made by the first visit, and
  // that new record has empty notes.
  form.Calendar->SetCalendarDate(QDate(2025, 3, 12));
  EXPECT_EQ(CountRecords("Diary"), before + 1);
  EXPECT_EQ(DayText("Diary", 2025, 3, 12), "");

  struct TCase {
    QDate from;
    QPushButton* button;
    QDate to;
    QDate alsoMade;  // a day looked up on the way (invalid: none)
  };
  // Month steps clamp to the last day of the target month: 31 January plus a month gives 28
  // February, and 31 March minus a month gives 28 February. From 29 February 2008 a year step
  // lands on 28 February of 2009 or 2007, and 28 February 2008 must have a record as well.
  const TCase cases[] = {
      {QDate(2025, 1, 31), form.NextMonthBtn, QDate(2025, 2, 28), QDate()},
      {QDate(2025, 3, 31), form.PrevMonthBtn, QDate(2025, 2, 28), QDate()},
      {QDate(2008, 2, 29), form.NextYrBtn, QDate(2009, 2, 28), QDate(2008, 2, 28)},
      {QDate(2008, 2, 29), form.PrevYrBtn, QDate(2007, 2, 28), QDate(2008, 2, 28)},
      {QDate(2024, 5, 6), form.NextYrBtn, QDate(2025, 5, 6), QDate()},
  };
  // Each case sets its own start date, so the cases do not depend on each other.
  for (const TCase& c : cases) {
    form.Calendar->SetCalendarDate(c.from);
    c.button->click();
    EXPECT_EQ(CalendarDate(), c.to) << c.from.toString().toStdString();
    EXPECT_TRUE(HasDay(c.to.year(), c.to.month(), c.to.day())) << c.to.toString().toStdString();
    if (c.alsoMade.isValid()) {
      EXPECT_TRUE(HasDay(c.alsoMade.year(), c.alsoMade.month(), c.alsoMade.day()));
    }
    // None of the target dates is today, so the heading blinks and Today stays unmarked.
    EXPECT_TRUE(form.DiaryHeading()->Blinking());
    EXPECT_FALSE(form.DiaryButtonMarked(form.NowBtn));
  }
}

// After Today, a date without a record (clicked, or reached by a step) gets
// its record, and that record is the current one: the notes shown, and
// edited, are the new day's, not another day's.
TEST_F(DiaryTest, ANewDaysRecordIsTheCurrentOne) {
  MakeData(false);
  // Today's record (3 March) now holds "notes of day 3", so showing stale notes would show as a
  // non-empty editor.
  for (int day = 1; day <= 5; ++day) AddDay("Diary", 2025, 3, day, "notes of day " + std::to_string(day));
  TMainForm& form = StartAs(1, "admin");
  // Reads the date of the Diary table's current record, which the notes are bound to, rather than
  // the calendar's date.
  auto currentDate = [&] {
    int y = 0, m = 0, d = 0;
    platform::data::DecodeDate(form.Data().Diary->FieldByName("DATE")->AsDateTime(), y, m, d);
    return QDate(y, m, d);
  };
  struct TCase {
    const char* name;
    std::function<void()> act;
    QDate day;
  };
  // The cases run in order and share the data. The +2 Wk step from today makes 17 March, so the
  // later click on 18 March falls between the records for 17 and 20 March.
  const TCase cases[] = {
      {"click after the last day", [&] { form.Calendar->SetCalendarDate(QDate(2025, 3, 20)); }, QDate(2025, 3, 20)},
      {"click before the first day", [&] { form.Calendar->SetCalendarDate(QDate(2025, 2, 10)); }, QDate(2025, 2, 10)},
      {"+2 Wk onto a new day", [&] { form.Next2WeekBtn->click(); }, QDate(2025, 3, 17)},
      {"click between days", [&] { form.Calendar->SetCalendarDate(QDate(2025, 3, 18)); }, QDate(2025, 3, 18)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first returns to today, so the current record is 3 March before the move.
    form.NowBtn->click();
    ASSERT_EQ(currentDate(), kToday);
    c.act();
    form.CalendarClick();
    EXPECT_EQ(CalendarDate(), c.day);
    EXPECT_EQ(currentDate(), c.day);
    // A new day's record has empty notes, so any text here would belong to another day.
    EXPECT_EQ(form.Daytime->Text().toStdString(), "");
    // For example, 20 March must put "20 March" somewhere in the heading.
    EXPECT_NE(form.DiaryHead->text().indexOf(QString::number(c.day.day()) + " " + c.day.toString("MMMM")), -1)
        << form.DiaryHead->text().toStdString();
  }
  // What is typed now is the new day's note.
  form.Calendar->SetCalendarDate(QDate(2025, 3, 25));
  form.CalendarClick();
  form.Data().Diary->Edit();
  form.Daytime->SetText("new day");
  // TabDiaryExit runs with the typed text still in the editor, and the form is deleted before the
  // table is read back.
  form.TabDiaryExit();
  delete form_.data();
  EXPECT_EQ(DayText("Diary", 2025, 3, 25), "new day");
  // The seeded day beside the new one keeps its notes.
  EXPECT_EQ(DayText("Diary", 2025, 3, 5), "notes of day 5");
}

TEST_F(DiaryTest, WeekStepsHeadingsAndTodayMarking) {
  TMainForm& form = StartDiary();
  EXPECT_TRUE(form.DiaryButtonMarked(form.NowBtn));
  EXPECT_FALSE(form.DiaryHeading()->Blinking());
  // Start-up, Today and every later activation of the window give today's
  // heading in one form.
  const std::string todays = "Diary for Monday, 3 March , 2025";
  EXPECT_EQ(form.DiaryHead->text().toStdString(), todays);
  form.NowBtn->click();
  EXPECT_EQ(form.DiaryHead->text().toStdString(), todays);
  form.Activate();
  EXPECT_EQ(form.DiaryHead->text().toStdString(), todays);
  struct TCase {
    QPushButton* button;
    QDate to;
    const char* heading;
  };
  // The cases chain: 3→10 (+1 Wk), 10→24 (+2 Wk), 24→17 (−1 Wk), 17→3 (−2 Wk). The last lands on
  // today yet still gets form B, so the form follows the day the step starts from, not its target.
  const TCase cases[] = {
      // From today: form A of the target.
      {form.NextWeekBtn, QDate(2025, 3, 10), "Diary for Monday, 10 March , 2025"},
      // From another day: form B.
      {form.Next2WeekBtn, QDate(2025, 3, 24), " Diary for Monday 24 March 2025 "},
      {form.PrevWeekBtn, QDate(2025, 3, 17), " Diary for Monday 17 March 2025 "},
      {form.Prev2WeekBtn, QDate(2025, 3, 3), " Diary for Monday 3 March 2025 "},
  };
  for (const TCase& c : cases) {
    c.button->click();
    EXPECT_EQ(CalendarDate(), c.to);
    EXPECT_EQ(form.DiaryHead->text().toStdString(), c.heading);
    // The heading blinks exactly when the calendar is off today, and Today is marked only on
    // today.
    EXPECT_EQ(form.DiaryHeading()->Blinking(), c.to != kToday);
    EXPECT_EQ(form.DiaryButtonMarked(form.NowBtn), c.to == kToday);
    // A two-week button is marked only right after it is pressed, while +1 Wk is never marked.
    EXPECT_EQ(form.DiaryButtonMarked(form.Next2WeekBtn), c.button == form.Next2WeekBtn);
    EXPECT_EQ(form.DiaryButtonMarked(form.Prev2WeekBtn), c.button == form.Prev2WeekBtn);
    EXPECT_FALSE(form.DiaryButtonMarked(form.NextWeekBtn));
  }
  form.NextMonthBtn->click();
  // A month step and then Today must clear the mark left on −2 Wk and stop the blinking.
  form.NowBtn->click();
  EXPECT_EQ(CalendarDate(), kToday);
  EXPECT_TRUE(form.DiaryButtonMarked(form.NowBtn));
  EXPECT_FALSE(form.DiaryButtonMarked(form.Prev2WeekBtn));
  EXPECT_FALSE(form.DiaryHeading()->Blinking());
}

TEST_F(DiaryTest, TagAndFindTextViews) {
  MakeData(false);
  // Only 20 and 22 February carry the tag "y"; the 21st has two lines and no tag.
  AddDay("Diary", 2025, 2, 20, "Budget 50% spent", "y");
  AddDay("Diary", 2025, 2, 21, "Bob's visit\r\nBudget 50 left");
  AddDay("Diary", 2025, 2, 22, "Plain day", "y");
  TMainForm& form = StartAs(1, "admin");
  TAppQuery& query = *form.Data().DiaryQ;

  // The Tag view binds the grid to DiaryQ and moves the calendar to 20 February, the first tagged
  // day.
  ChooseView(1);
  EXPECT_EQ(form.Data().DiarySource->DataSet(), &query);
  EXPECT_EQ(CalendarDate(), QDate(2025, 2, 20));
  EXPECT_EQ(GridColour(), QColor(255, 0, 0));
  EXPECT_EQ(Flashing(), !query.IsResultLive());

  struct TCase {
    const char* criterion;
    int records;
    QDate calendar;
    std::vector<std::string> messages;
  };
  // The cases run in order, and a criterion with no match leaves the calendar where the previous
  // case put it. The quote after "Bob's" keeps 21 February, and "zzz" after the empty criterion
  // keeps 20 February. The empty criterion is refused with a message and leaves every Diary record
  // in the query.
  const TCase cases[] = {
      {"50%", 2, QDate(2025, 2, 20), {}},
      {"Bob's", 1, QDate(2025, 2, 21), {}},
      {"\"", 0, QDate(2025, 2, 21), {}},  // a quote is text; no match keeps the calendar
      {"", -1, QDate(2025, 2, 20), {"Data was NOT specified"}},
      {"zzz", 0, QDate(2025, 2, 20), {}},
  };
  for (const TCase& c : cases) {
    responder_.Clear();
    // The answers are queued before the view is chosen, because choosing Find Text asks for the
    // criterion and, when it is empty, shows a message that must be answered OK.
    AnswerText(c.criterion);
    if (!c.messages.empty()) responder_.AnswerMessage(mrOk);
    // Counted before the view change, both to prove Find Text adds no day records and to size the
    // query for the empty criterion.
    const int diaryRecords = CountRecords("Diary");
    ChooseView(2);
    EXPECT_EQ(Messages(), c.messages) << c.criterion;
    // The criterion is kept even when it is empty or matches nothing.
    EXPECT_EQ(form.SelectionText.toStdString(), c.criterion);
    if (c.records >= 0) {
      EXPECT_EQ(query.RecordCount(), c.records) << c.criterion;
    } else
      EXPECT_EQ(query.RecordCount(), diaryRecords);
    EXPECT_EQ(CalendarDate(), c.calendar) << c.criterion;
    EXPECT_EQ(CountRecords("Diary"), diaryRecords) << c.criterion;
    EXPECT_EQ(GridColour(), QColor(0, 0, 255));
    EXPECT_EQ(Flashing(), !query.IsResultLive());
  }
  // Back to All: the grid is bound to the Diary table again and the calendar returns to today.
  ChooseView(0);
  EXPECT_EQ(form.Data().DiarySource->DataSet(), form.Data().Diary);
  EXPECT_EQ(CalendarDate(), kToday);
  EXPECT_EQ(GridColour(), QColor(Qt::black));
}

// Every view change binds the notes to the record the grid shows: text typed
// after it is written to that day (and only there) by Post, with no refusal.
TEST_F(DiaryTest, NotesTypedAfterEveryViewChangeGoToTheDayTheGridShows) {
  MakeData(false);
  // Only 20 February is tagged and only its notes contain "audit", so Tag and Find Text both show
  // that day first.
  AddDay("Diary", 2025, 2, 20, "audit plan\r\n", "y");
  AddDay("Diary", 2025, 2, 21, "Budget\r\n");
  TMainForm& form = StartAs(1, "admin");
  form.PageControl->SetActivePage(form.TabDiary);
  // The diary tab is shown and pending events are run before the cases type into the notes editor.
  QCoreApplication::processEvents();
  auto find = [&] {
    AnswerText("audit");
    ChooseView(2);
  };
  struct TCase {
    const char* name;
    std::function<void()> change;
  };
  // Each case ends in the All view (see the loop's end), so every change starts from the same
  // view. Week steps after another view move to a day a week from the shown one.
  const TCase cases[] = {
      {"Tag", [&] { ChooseView(1); }},
      {"Find Text", find},
      {"All after Find Text", [&] { find(); ChooseView(0); }},
      {"All after Tag", [&] { ChooseView(1); ChooseView(0); }},
      {"Week after Find Text", [&] { find(); form.NextWeekBtnClick(); }},
      {"Week after Tag", [&] { ChooseView(1); form.PrevWeekBtnClick(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.Clear();
    c.change();
    // Whichever data set the grid is bound to decides which stored day should get the typing.
    platform::data::TDataSet* shown = form.Data().DiarySource->DataSet();
    ASSERT_TRUE(shown->Active() && !shown->IsEmpty());
    int y = 0, m = 0, d = 0;
    platform::data::DecodeDate(shown->FieldByName("DATE")->AsDateTime(), y, m, d);
    // It is "-1" when the day has no stored record yet, which the expected text below counts as
    // empty.
    const std::string before = DayText("Diary", y, m, d);
    EXPECT_EQ(form.Daytime->Text().toStdString(), shown->FieldByName("Day")->AsString());
    form.Daytime->setFocus();
    // Ctrl+End puts the cursor after the existing notes, so "typed" is appended to them.
    QTest::keyClick(form.Daytime, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(form.Daytime, "typed");
    shown->Post();
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(DayText("Diary", y, m, d), (before == "-1" ? "" : before) + "typed");
    ChooseView(0);
  }
  // 21 February must keep its seeded text, because typing reached only the day each grid showed.
  EXPECT_EQ(DayText("Diary", 2025, 2, 21), "Budget\r\n");
}

// A click into another day's cell moves the heading and the calendar to that
// day whichever column it lands in, also when it changes the column.
TEST_F(DiaryTest, HeadingAndCalendarFollowAGridClickInAnyColumn) {
  MakeData(false);
  AddDay("Diary", 2025, 2, 20, "twentieth\r\n");
  AddDay("Diary", 2025, 2, 21, "twenty-first\r\n");
  TMainForm& form = StartAs(1, "admin");
  form.PageControl->SetActivePage(form.TabDiary);
  QCoreApplication::processEvents();
  desktop::ui::TDBGrid* grid = form.DiaryGrid;
  QTableView* view = grid->View();
  // The grid's column indexes are used as model column indexes below.
  const int dateColumn = grid->Columns().ColumnOf("DATE")->Index();
  const int tagColumn = grid->Columns().ColumnOf("Tag")->Index();
  struct TCase {
    const char* name;
    int from;  // the column the cursor is in
    int to;    // the column clicked
    QDate day;
  };
  const TCase cases[] = {
      {"Date column, click on a Tag cell", dateColumn, tagColumn, QDate(2025, 2, 21)},
      {"Tag column, click on a Date cell", tagColumn, dateColumn, QDate(2025, 2, 20)},
      {"same column", dateColumn, dateColumn, QDate(2025, 2, 21)},
      {"back to today from a Tag cell", tagColumn, dateColumn, kToday},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The day is first set to the other one of 20 and 21 February, so every click moves the date.
    // The today case starts on 21 February.
    form.SetDiaryDate(c.day == QDate(2025, 2, 21) ? QDate(2025, 2, 20) : QDate(2025, 2, 21));
    QCoreApplication::processEvents();
    // Puts the cursor in the case's starting column before the click.
    grid->SetSelectedIndex(c.from);
    // The row that shows the day to click.
    int row = -1;
    for (int r = 0; r < view->model()->rowCount(); ++r) {
      const QString text = view->model()->data(view->model()->index(r, dateColumn)).toString();
      // Date cells read as dd/MM/yyyy, for example "20/02/2025"; if several rows match, the last
      // one is kept.
      if (text == c.day.toString("dd/MM/yyyy")) row = r;
    }
    ASSERT_GE(row, 0);
    // Both columns show, in their order: the model's columns are theirs.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, c.to)).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(CalendarDate(), c.day);
    EXPECT_EQ(form.Data().Diary->FieldByName("DATE")->AsDateTime(),
              platform::data::EncodeDate(c.day.year(), c.day.month(), c.day.day()));
    EXPECT_EQ(form.Daytime->Text(), QString::fromStdString(form.Data().Diary->FieldByName("Day")->AsString()));
    EXPECT_TRUE(form.DiaryHead->text().contains(QString::number(c.day.day()))) << form.DiaryHead->text().toStdString();
  }
}

TEST_F(DiaryTest, ViewsNeedATaggedDayAndClearingRemovesEveryTag) {
  MakeData(false);
  // The tag is "x", not "y", so neither view has a record to show.
  AddDay("Diary", 2025, 2, 20, "marked", "x");
  TMainForm& form = StartAs(1, "admin");
  form.Calendar->SetCalendarDate(QDate(2025, 2, 20));
  // Both Tag and Find Text are refused with the same message. They reset the selector to All,
  // rebind the Diary table and return the calendar to today from 20 February.
  for (int item : {1, 2}) {
    responder_.Clear();
    responder_.AnswerMessage(mrOk);
    ChooseView(item);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"At least one record must be have a Tag of y"}));
    EXPECT_EQ(CalendarDate(), kToday);
    EXPECT_EQ(form.DiarySel->currentIndex(), 0);
    EXPECT_EQ(form.Data().DiarySource->DataSet(), form.Data().Diary);
  }
  form.ClearDiaryTagsBtn->click();
  // With the form gone, the table is opened directly. The password is added for the read and
  // dropped afterwards.
  delete form_.data();
  ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
  session.AddTablePassword(schema::kDefaultTablePassword);
  ostrel::TOstrelTable t;
  t.SetDatabaseName(home_ + "Data");
  t.SetTableName("Diary");
  t.Open();
  // The "x" tag must be cleared as well, not just "y" tags.
  for (t.First(); !t.Eof(); t.Next()) EXPECT_EQ(t.FieldByName("Tag")->AsString(), "");
  t.Close();
  session.DropTablePassword(schema::kDefaultTablePassword);
}

TEST_F(DiaryTest, SearchButtons) {
  MakeData(false);
  AddDay("Diary", 2025, 3, 1, "alpha\r\nfind me");
  AddDay("Diary", 2025, 3, 2, "nothing here");
  AddDay("Diary", 2025, 3, 3, "x find y\r\nand find again");
  AddDay("Diary", 2025, 3, 5, "last find");
  TMainForm& form = StartAs(1, "admin");
  // Every message case ends with the calendar back on today.
  const char* const noneFound = "No entries were found in Diary.\r\n\r\nReturning to Today";
  const char* const noMore = "No more entries were found in Diary.\r\n\r\nReturning to Today";
  struct TCase {
    const char* name;
    QPushButton* button;
    QDate start;
    const char* text;  // typed into the input box (null: the button asks nothing)
    QDate found;       // invalid: nothing found
    int offset, length;
    const char* message;
  };
  // The offsets count "\r\n" as two characters: "alpha\r\nfind me" gives 5+2=7. The hit on the
  // second line of 3 March is at 8+2+4=14. The cases without text rely on the text typed in an
  // earlier case, so their order matters.
  const TCase cases[] = {
      {"first record", form.SearchBtn, QDate(2025, 3, 2), "find", QDate(2025, 3, 1), 7, 4, nullptr},
      {"two hits, the later line", form.ScanBtn, QDate(2025, 3, 2), "find", QDate(2025, 3, 3), 14, 4,
       nullptr},
      {"middle record backwards", form.PriorBtn, QDate(2025, 3, 5), nullptr, QDate(2025, 3, 3), 14, 4,
       nullptr},
      {"last record forwards", form.NextBtn, QDate(2025, 3, 3), nullptr, QDate(2025, 3, 5), 5, 4, nullptr},
      {"last record backwards", form.RevScanBtn, QDate(2025, 3, 2), "alpha", QDate(2025, 3, 1), 0, 5,
       nullptr},
      {"nothing before the first", form.PriorBtn, QDate(2025, 3, 1), nullptr, QDate(), 0, 0, noMore},
      {"nothing after the last", form.NextBtn, QDate(2025, 3, 5), nullptr, QDate(), 0, 0, noMore},
      {"no match", form.SearchBtn, QDate(2025, 3, 2), "zzz", QDate(), 0, 0, noneFound},
      {"empty text", form.ScanBtn, QDate(2025, 3, 1), "", QDate(), 0, 0, noneFound},
  };
  for (const TCase& c : cases) {
    form.Calendar->SetCalendarDate(c.start);
    responder_.Clear();
    if (c.text != nullptr) AnswerText(c.text);
    if (c.message != nullptr) responder_.AnswerMessage(mrOk);
    c.button->click();
    // A refused search is checked only for its message and the return to today.
    if (c.message != nullptr) {
      EXPECT_EQ(Messages(), (std::vector<std::string>{c.message})) << c.name;
      EXPECT_EQ(CalendarDate(), kToday) << c.name;
      continue;
    }
    EXPECT_EQ(Messages().size(), 0u) << c.name;
    EXPECT_EQ(CalendarDate(), c.found) << c.name;
    // The found hit must be selected in the notes editor.
    EXPECT_EQ(form.Daytime->SelStart(), c.offset) << c.name;
    EXPECT_EQ(form.Daytime->SelLength(), c.length) << c.name;
  }
}

TEST_F(DiaryTest, HighlighterSelectsEachHitThenPausesOnceMore) {
  MakeData(false);
  AddDay("Diary", 2025, 3, 3, "one ab\r\ntwo ab ab");
  TMainForm& form = StartAs(1, "admin");
  std::vector<std::pair<int, int>> pauses;
  // Records the selection at each pause of the highlighter.
  form.HighlightPause = [&] { pauses.emplace_back(form.Daytime->SelStart(), form.Daytime->SelLength()); };
  AnswerText("ab");
  form.ScrollBtn->click();
  // The hits in "one ab\r\ntwo ab ab" are at 4, 6+2+4=12 and 15, each 2 long. The last one is
  // paused on twice.
  EXPECT_EQ(pauses, (std::vector<std::pair<int, int>>{{4, 2}, {12, 2}, {15, 2}, {15, 2}}));
  pauses.clear();
  AnswerText("");
  form.ScrollBtn->click();
  // With empty text there is no hit, but there is still the one final pause.
  EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(DiaryTest, TimeStampAppendsALineToTheShownDay) {
  MakeData(false);
  AddDay("Diary", 2025, 3, 3, "notes");
  TMainForm& form = StartAs(1, "admin");
  form.DaytimeDblClick();
  delete form_.data();
  // The stamp is a new line holding the fixed clock's date and time, followed by a space.
  EXPECT_EQ(DayText("Diary", 2025, 3, 3), "notes\r\n03/03/2025 14:05:09 ");
}

TEST_F(DiaryTest, CalendarWindow) {
  TMainForm& form = StartDiary();
  auto calendar = std::make_unique<TCalForm>(form);
  calendar->Show();
  // The opening heading has no space before its commas and ends in a comma, unlike the headings
  // after steps below.
  EXPECT_EQ(calendar->CalHead->text().toStdString(), "Monday, 3 March, 2025,");
  EXPECT_FALSE(calendar->CalHead->Blinking());
  const std::vector<desktop::ui::TShapeButton*> nav = {
      calendar->NextWeekBtn,  calendar->Next2WeekBtn, calendar->NextMonthBtn,
      calendar->NextYrBtn,    calendar->PrevWeekBtn,  calendar->Prev2WeekBtn,
      calendar->PrevMonthBtn, calendar->PrevYrBtn,    calendar->NowBtn};
  // At opening, every navigation button and Close are marked.
  for (auto* b : nav) EXPECT_TRUE(calendar->Marked(b));
  EXPECT_TRUE(calendar->Marked(calendar->CloseBtn));
  // Presses accumulate dates. After each press only that button is marked, and the heading blinks
  // exactly when the date is off today.
  for (auto* pressed : nav) {
    pressed->click();
    for (auto* b : nav) EXPECT_EQ(calendar->Marked(b), b == pressed) << b->objectName().toStdString();
    EXPECT_EQ(calendar->CalHead->Blinking(), calendar->Calendar->CalendarDate() != kToday);
  }
  // The loop ends with Today, so this week step starts from 3 March.
  calendar->NextWeekBtn->click();
  EXPECT_EQ(calendar->CalHead->text().toStdString(), "Monday, 10 March , 2025");
  EXPECT_TRUE(calendar->CalHead->Blinking());
  calendar->PrevWeekBtn->click();
  EXPECT_FALSE(calendar->CalHead->Blinking());
  // Returning to today by a step gives the stepped heading form, not the opening one.
  EXPECT_EQ(calendar->CalHead->text().toStdString(), "Monday, 3 March , 2025");
}

TEST(DiaryNotes, HitsCountLineBreaksAsTwo) {
  struct TCase {
    const char* notes;
    const char* text;
    bool found;
    int offset;
  };
  // In "a\r\nb b\r\nc b" the expected hit is the "b" at 10 (a, CR, LF, b, space, b, CR, LF, c,
  // space, b), on the last line. Empty text, a different case and text spanning a line break are
  // all expected to find nothing.
  const TCase cases[] = {
      {"abc", "b", true, 1},      {"a\r\nb b\r\nc b", "b", true, 10},
      {"bb\r\nxx", "b", true, 0}, {"abc", "", false, 0},
      {"abc", "B", false, 0},     {"a\r\nb", "a\r\nb", false, 0},
  };
  for (const TCase& c : cases) {
    const TDayHit hit = TDiary::FindInNotes(c.notes, c.text);
    EXPECT_EQ(hit.Found, c.found) << c.notes;
    if (c.found) {
      EXPECT_EQ(hit.Offset, c.offset) << c.notes;
    }
  }
}

}  // namespace
}  // namespace mavrel::test
