// The Diary page: the calendar heading, the day's text and the diary's
// navigation; the views and searches are in DiaryViews.cpp, the to-do list
// in DiaryToDo.cpp.
#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/ClipboardGuards.h"
#include "app/shell/Diary.h"
#include "app/shell/DiaryPageParts.h"
#include "app/shell/MainForm.h"
#include "app/shell/WaitCursor.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/MonthCalendar.h"
#include "desktop/ui/PageControl.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// The gradient of an unmarked diary button; DiaryButtonMarked tests against exactly this pair.
const QColor kPlainStart(192, 192, 192);  // clSilver
const QColor kPlainEnd(128, 128, 128);    // clGray

// Creates the button on parent, sets its object name and hint, and appends it to row. The report
// buttons later use their object name as the report key.
QPushButton* Button(QWidget* parent, QBoxLayout* row, const QString& caption, const char* name,
                    const QString& hint) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  TForm::SetHint(b, hint);
  row->addWidget(b);
  return b;
}

}  // namespace

// The cast is valid only after BuildDiaryPage, which stores a TBlinkingLabel in DiaryHead.
TBlinkingLabel* TMainForm::DiaryHeading() const {
  return static_cast<TBlinkingLabel*>(DiaryHead);
}

// Today's date comes from ClockSource, so the today checks on this page and the Today button all
// agree on one clock.
QDate TMainForm::Today() const {
  return ClockSource().Now().date();
}

// Builds the left column (to-do memo, calendar head, calendar, step buttons, clock) with stretch 1
// and the right column with stretch 3. It then registers the clipboard controls and wires every
// handler. All widgets are children of TabDiary. The handlers assume these members exist, so this
// must run before any of them can fire.
void TMainForm::BuildDiaryPage() {
  TMainData& d = Data();
  auto* page = new QHBoxLayout(TabDiary);
  page->setContentsMargins(2, 2, 2, 2);

  // Left: the to-do list, the calendar, its buttons and the clock.
  auto* left = new QVBoxLayout;
  // The to-do memo has no data source; LoadToDoList and SaveToDoList fill it and write it to a
  // file.
  ToDo = new TDBMemo(TabDiary);
  ToDo->setObjectName("ToDo");
  ToDo->setLineWrapMode(QPlainTextEdit::NoWrap);
  TForm::SetHint(ToDo,
                 "ToDo List: Right click to Copy/Cut/Paste hilighted text.\r\nAutomatically saved on exit.");
  left->addWidget(ToDo, 1);
  // Today's date stands on a head panel of the scheme, whose texts take the
  // colour that reads on the gradient under them.
  auto* calHeadPanel = new TGradientPanel(TabDiary);
  calHeadPanel->setObjectName("CalHead");
  auto* calHeadLayout = new QHBoxLayout(calHeadPanel);
  calHeadLayout->setContentsMargins(2, 1, 2, 1);
  CalHead = new QLabel(calHeadPanel);
  CalHead->setObjectName("CalHeadText");
  calHeadLayout->addWidget(CalHead);
  left->addWidget(calHeadPanel);
  Calendar = new TMonthCalendar(TabDiary);
  Calendar->setObjectName("Calendar");
  left->addWidget(Calendar);
  auto* nav = new QGridLayout;
  // Every step button starts with the plain silver-to-gray gradient; MarkDiaryButton recolours it
  // later.
  auto navButton = [&](const QString& caption, const char* name, int row, int col) {
    auto* b = new TShapeButton(caption, TabDiary);
    b->setObjectName(name);
    b->SetColors(kPlainStart, kPlainEnd);
    nav->addWidget(b, row, col);
    return b;
  };
  // Row 0 holds the forward steps, row 1 the backward steps at the same columns, and row 2 the
  // Today button.
  NextWeekBtn = navButton("Week", "NextWeekBtn", 0, 0);
  Next2WeekBtn = navButton("+2 Wk", "Next2WeekBtn", 0, 1);
  NextMonthBtn = navButton("Month", "NextMonthBtn", 0, 2);
  NextYrBtn = navButton("Year", "NextYrBtn", 0, 3);
  PrevWeekBtn = navButton("Week", "PrevWeekBtn", 1, 0);
  Prev2WeekBtn = navButton("-2Wk", "Prev2WeekBtn", 1, 1);
  PrevMonthBtn = navButton("Month", "PrevMonthBtn", 1, 2);
  PrevYrBtn = navButton("Year", "PrevYrBtn", 1, 3);
  NowBtn = navButton("Today", "NowBtn", 2, 0);
  left->addLayout(nav);
  DiaryClock = new TAnalogClock(TabDiary);
  DiaryClock->setObjectName("DiaryClock");
  DiaryClock->setMinimumSize(90, 90);
  left->addWidget(DiaryClock);
  page->addLayout(left, 1);

  // Right: the heading, the grid and notes, the views and searches.
  auto* right = new QVBoxLayout;
  auto* head = new QHBoxLayout;
  auto* heading = new TBlinkingLabel(QString(), TabDiary);
  heading->setObjectName("DiaryHead");
  // The heading blinks to white every 500 ms, but only while CalendarChange has set it blinking,
  // that is, when the calendar is off today.
  heading->SetBlinkInterval(500);
  heading->SetBlinkColor(QColor(Qt::white));
  DiaryHead = heading;
  head->addWidget(DiaryHead, 1);
  DiarySel = new QComboBox(TabDiary);
  DiarySel->setObjectName("DiarySel");
  // The item order is what DiarySelChange switches on: index 0 All, 1 Tag, 2 Find Text.
  DiarySel->addItems({"All", "Tag", "Find Text"});
  head->addWidget(DiarySel);
  FlashDiary = new TBlinkingLabel("Edits Disabled", TabDiary);
  FlashDiary->setObjectName("FlashDiary");
  FlashDiary->SetTextColor(Qt::red);
  TForm::SetHint(FlashDiary, "Flashing :=  Edits will NOT be saved.");
  // Stays hidden until DiarySelChange finds that the shown query is not live.
  FlashDiary->setVisible(false);
  head->addWidget(FlashDiary);
  right->addLayout(head);
  auto* body = new QHBoxLayout;
  DiaryGrid = new TDBGrid(TabDiary);
  DiaryGrid->setObjectName("DiaryGrid");
  // The grid, the notes box and the navigator share DiarySource. Switching its data set between
  // Diary and DiaryQ therefore changes all three together.
  DiaryGrid->SetDataSource(d.DiarySource);
  TColumn* tag = DiaryGrid->Columns().Add();
  tag->SetFieldName("Tag");
  tag->SetAlignment(Qt::AlignCenter);
  TColumn* date = DiaryGrid->Columns().Add();
  date->SetFieldName("DATE");
  date->SetAlignment(Qt::AlignRight);
  date->SetTitleCaption("Date ");
  // Wide enough for a whole date in the font this platform gives the grid.
  date->SetWidth(std::max(68, DiaryGrid->fontMetrics().horizontalAdvance("00/00/0000") + 12));
  DiaryGrid->setMaximumWidth(150);
  StripeGrid(DiaryGrid);
  body->addWidget(DiaryGrid);
  Daytime = new TDBMemo(TabDiary);
  Daytime->setObjectName("Daytime");
  Daytime->SetDataSource(d.DiarySource);
  Daytime->SetDataField("Day");
  Daytime->setLineWrapMode(QPlainTextEdit::NoWrap);
  body->addWidget(Daytime, 1);
  right->addLayout(body, 1);
  auto* foot = new QHBoxLayout;
  DiaryNavigator = new TDBNavigator(TabDiary);
  DiaryNavigator->setObjectName("DiaryNavigator");
  DiaryNavigator->SetDataSource(d.DiarySource);
  // Only first, last, delete, post, cancel and refresh are shown; prior, next, insert and edit are
  // left off.
  DiaryNavigator->SetVisibleButtons(NavButton(nbFirst) | NavButton(nbLast) | NavButton(nbDelete) |
                                    NavButton(nbPost) | NavButton(nbCancel) | NavButton(nbRefresh));
  foot->addWidget(DiaryNavigator);
  PriorBtn = Button(TabDiary, foot, "<", "PriorBtn", "Search for prior entry.");
  RevScanBtn = Button(TabDiary, foot, "<<", "RevScanBtn", "Search backwards from the calendar date.");
  SearchBtn = Button(TabDiary, foot, "Search", "SearchBtn", "Search from the first entry.");
  ScanBtn = Button(TabDiary, foot, ">>", "ScanBtn", "Search forwards from the calendar date.");
  NextBtn = Button(TabDiary, foot, ">", "NextBtn", "Search for next entry.");
  ScrollBtn =
      Button(TabDiary, foot, "Hi-Lite", "ScrollBtn", "Highlight every occurrence in the day's notes.");
  foot->addStretch();
  right->addLayout(foot);
  // A second row, so the navigator and the search buttons keep their width
  // in a window of the program's usual size.
  auto* foot2 = new QHBoxLayout;
  ClearDiaryTagsBtn = Button(TabDiary, foot2, "Clear Tags", "ClearDiaryTagsBtn", "Clear all Diary Tags.");
  MateBtn = Button(TabDiary, foot2, "Mate", "MateBtn", "Open any file with its program.");
  DiaryBtn = Button(TabDiary, foot2, "Print", "DiaryBtn", "Preview the Diary (the search results when shown).");
  PrintToDoBtn = Button(TabDiary, foot2, "ToDo", "PrintToDoBtn", "Preview the ToDo List.");
  BusCardBtn = Button(TabDiary, foot2, "Cards", "BusCardBtn", "Preview Business Cards.");
  // Each report button passes its own object name, copied as a std::string, to LaunchReport.
  // Renaming one of these objects changes the report it launches.
  for (QPushButton* b : {DiaryBtn, PrintToDoBtn, BusCardBtn}) {
    const std::string name = b->objectName().toStdString();
    connect(b, &QPushButton::clicked, this, Guard([this, name] { LaunchReport(name); }));
  }
  foot2->addStretch();
  right->addLayout(foot2);
  page->addLayout(right, 3);

  // The grid registers as its own clipboard kind; both memos register as plain text.
  RegisterClipboardControl(DiaryGrid, TClipboardKind::DiaryGrid);
  RegisterClipboardControl(Daytime, TClipboardKind::Text);
  RegisterClipboardControl(ToDo, TClipboardKind::Text);

  // Each highlight step in ScrollBtnClick waits one second with input held back. ScrollBtnClick
  // skips the wait when this member is empty.
  HighlightPause = [] { PauseBlockingInput(1000); };
  Calendar->SetOnChange([this] { CalendarChange(); });
  // A calendar click runs both handlers: SetOnChange reaches CalendarChange on a new date, and
  // clicked then moves the focus to the notes.
  connect(Calendar, &QCalendarWidget::clicked, this, Guard([this] { CalendarClick(); }));
  // Wraps a member handler in Guard and connects it to the button's click, the same way the other
  // handlers here are connected.
  auto click = [this](QPushButton* b, void (TMainForm::*handler)()) {
    connect(b, &QPushButton::clicked, this, Guard([this, handler] { (this->*handler)(); }));
  };
  click(NowBtn, &TMainForm::NowBtnClick);
  click(NextWeekBtn, &TMainForm::NextWeekBtnClick);
  click(PrevWeekBtn, &TMainForm::PrevWeekBtnClick);
  click(Next2WeekBtn, &TMainForm::Next2WeekBtnClick);
  click(Prev2WeekBtn, &TMainForm::Prev2WeekBtnClick);
  click(NextMonthBtn, &TMainForm::NextMonthBtnClick);
  click(PrevMonthBtn, &TMainForm::PrevMonthBtnClick);
  click(NextYrBtn, &TMainForm::NextYrBtnClick);
  click(PrevYrBtn, &TMainForm::PrevYrBtnClick);
  click(PriorBtn, &TMainForm::PriorBtnClick);
  click(RevScanBtn, &TMainForm::RevScanBtnClick);
  click(SearchBtn, &TMainForm::SearchBtnClick);
  click(ScanBtn, &TMainForm::ScanBtnClick);
  click(NextBtn, &TMainForm::NextBtnClick);
  click(ScrollBtn, &TMainForm::ScrollBtnClick);
  click(ClearDiaryTagsBtn, &TMainForm::ClearDiaryTagsBtnClick);
  click(MateBtn, &TMainForm::MateBtnClick);
  connect(DiarySel, QOverload<int>::of(&QComboBox::activated), this, Guard([this] { DiarySelChange(); }));
  // A cell click and entering a column both move the calendar to the current row's date.
  DiaryGrid->SetOnCellClick([this](TColumn*) { DiaryGridMouseUp(); });
  DiaryGrid->SetOnColEnter([this] { DiaryGridMouseUp(); });
  // Leaving the grid, the tab or the notes box posts any pending diary edit through TabDiaryExit.
  DiaryGrid->SetOnExit([this] { TabDiaryExit(); });
  TabDiary->SetOnShow([this] { TabDiaryShow(); });
  TabDiary->SetOnExit([this] { TabDiaryExit(); });
  // The filter objects are children of their boxes, named "diaryEvents"; DetachDiaryEvents finds
  // them by that name. The to-do memo gets no click handler, and leaving it saves the list.
  new TWidgetEvents(
      Daytime, [this] { DaytimeClick(); }, [this] { DaytimeDblClick(); }, [this] { TabDiaryExit(); });
  new TWidgetEvents(
      ToDo, {}, [this] { ToDoDblClick(); }, [this] { ToDoExit(); });
}

// Removes every callback that would post or save, so they cannot run while the form is torn down.
// findChildren searches recursively, so it reaches the filters under both memos. The null checks
// let this run when the page or the data were never built.
void TMainForm::DetachDiaryEvents() {
  for (QObject* events : findChildren<QObject*>("diaryEvents")) delete events;
  if (DiaryGrid != nullptr) DiaryGrid->SetOnExit({});
  if (TabDiary != nullptr) TabDiary->SetOnExit({});
  if (data_ != nullptr) data_->NamesSource->SetOnDataChange({});
}

void TMainForm::ConnectDiaryMenus() {
  BuildMessageControls();
  connect(Calendar1, &QAction::triggered, this, Guard([this] { Calendar1Click(); }));
}

// When unmarked, the button gets the plain pair. When marked, it gets Grad2Colour as the start and
// Grad1Colour as the end. If a scheme colour cannot be read, it gets green to blue instead.
void TMainForm::MarkDiaryButton(TShapeButton* button, bool marked) {
  if (!marked) {
    button->SetColors(kPlainStart, kPlainEnd);
    return;
  }
  try {
    button->SetColors(ToQColor(StringToColor(Settings().Grad2Colour)),
                      ToQColor(StringToColor(Settings().Grad1Colour)));
  } catch (const EColorConvertError&) {
    // A colour text the scheme cannot read: the button still shows it is marked.
    button->SetColors(Qt::green, Qt::blue);
  }
}

// True when either end differs from the plain pair. A marked button whose scheme colours are
// exactly silver and gray therefore counts as unmarked.
bool TMainForm::DiaryButtonMarked(const TShapeButton* button) const {
  return button->StartColor() != kPlainStart || button->EndColor() != kPlainEnd;
}

// Setting the calendar to the date it already shows raises no change. In that case CalendarChange
// is called directly, so the day lookup runs either way. For example, Today pressed while the
// calendar already shows today still looks the day up again.
void TMainForm::SetDiaryDate(const QDate& date) {
  if (Calendar->CalendarDate() == date)
    CalendarChange();
  else
    Calendar->SetCalendarDate(date);
}

// Marks the Today button only on today and clears the marks of the six week, month and year
// buttons; the two-week marks are left to DiaryWeekStep. The heading blinks off today and always
// gets form A. The day lookup runs last, through TDiary on the Diary table.
void TMainForm::CalendarChange() {
  if (Calendar == nullptr) return;
  TWaitCursor wait;
  const QDate day = Calendar->CalendarDate();
  const bool today = day == Today();
  MarkDiaryButton(NowBtn, today);
  for (TShapeButton* b : {NextWeekBtn, PrevWeekBtn, NextMonthBtn, PrevMonthBtn, NextYrBtn, PrevYrBtn})
    MarkDiaryButton(b, false);
  DiaryHeading()->SetBlinking(!today);
  DiaryHead->setText(DiaryHeadingA(day));
  // A table the database could not open (the user chose to go on without
  // it) would only fail again on every date change.
  if (!Data().Diary->Active()) return;
  // EncodeDate turns the calendar's year, month and day into the whole day number that the lookup
  // expects.
  TDiary(*Data().Diary, *Data().DiaryQ)
      .LookUpDay(platform::data::EncodeDate(day.year(), day.month(), day.day()));
}

void TMainForm::CalendarClick() {
  Daytime->setFocus();
  SetFontColour(DiaryGrid, Qt::black);
}

// Posts any pending edit and puts DiarySource back on the table, leaving any Tag or Find view. It
// clears the two-week marks and goes to today. It then resets the view selector to All with its
// signals blocked, so DiarySelChange does not run again. The caret goes to the end so typing
// appends to the notes.
void TMainForm::NowBtnClick() {
  TMainData& d = Data();
  TDiary(*d.Diary, *d.DiaryQ).PostPending();
  d.DiarySource->SetDataSet(d.Diary);
  SetFontColour(DiaryGrid, Qt::black);
  MarkDiaryButton(Next2WeekBtn, false);
  MarkDiaryButton(Prev2WeekBtn, false);
  SetDiaryDate(Today());
  Daytime->setFocus();
  {
    const QSignalBlocker block(DiarySel);
    DiarySel->setCurrentIndex(0);
  }
  MoveCaretToEnd(*Daytime);
}

// One of months and years is non-zero. addMonths keeps the day when it can and otherwise clamps
// it: 31 January plus one month gives 28 February, or the 29th in a leap year.
void TMainForm::DiaryMonthYearStep(int months, int years) {
  TMainData& d = Data();
  TDiary(*d.Diary, *d.DiaryQ).PostPending();
  SetFontColour(DiaryGrid, Qt::black);
  MarkDiaryButton(Next2WeekBtn, false);
  MarkDiaryButton(Prev2WeekBtn, false);
  d.DiarySource->SetDataSet(d.Diary);
  QDate date = Calendar->CalendarDate();
  if (years != 0) {
    // 29 February first becomes the 28th, a day looked up on its own.
    if (date.month() == 2 && date.day() == 29) {
      date = QDate(date.year(), 2, 28);
      SetDiaryDate(date);
    }
    SetDiaryDate(date.addYears(years));
  } else {
    SetDiaryDate(date.addMonths(months));
  }
  Daytime->setFocus();
}

void TMainForm::NextMonthBtnClick() {
  DiaryMonthYearStep(1, 0);
}
void TMainForm::PrevMonthBtnClick() {
  DiaryMonthYearStep(-1, 0);
}
void TMainForm::NextYrBtnClick() {
  DiaryMonthYearStep(0, 1);
}
void TMainForm::PrevYrBtnClick() {
  DiaryMonthYearStep(0, -1);
}

// Posts, returns DiarySource to the table, and marks only the two-week button that was pressed.
// Pressing a one-week button clears both two-week marks, and CalendarChange then clears the
// one-week marks. From today the step is made from Today() and the heading keeps form A. From any
// other day, form B replaces it after the lookup.
void TMainForm::DiaryWeekStep(int days, TShapeButton* pressed) {
  TMainData& d = Data();
  TDiary(*d.Diary, *d.DiaryQ).PostPending();
  d.DiarySource->SetDataSet(d.Diary);
  SetFontColour(DiaryGrid, Qt::black);
  const bool twoWeeks = pressed == Next2WeekBtn || pressed == Prev2WeekBtn;
  MarkDiaryButton(Next2WeekBtn, twoWeeks && pressed == Next2WeekBtn);
  MarkDiaryButton(Prev2WeekBtn, twoWeeks && pressed == Prev2WeekBtn);
  const QDate before = Calendar->CalendarDate();
  if (before == Today()) {
    SetDiaryDate(Today().addDays(days));
  } else {
    SetDiaryDate(before.addDays(days));
    // Worked example: from 3 March 2025 (not today), +7 shows " Diary for Monday 10 March 2025 ".
    DiaryHead->setText(DiaryHeadingB(Calendar->CalendarDate()));
  }
  Daytime->setFocus();
}

void TMainForm::NextWeekBtnClick() {
  DiaryWeekStep(7, NextWeekBtn);
}
void TMainForm::PrevWeekBtnClick() {
  DiaryWeekStep(-7, PrevWeekBtn);
}
void TMainForm::Next2WeekBtnClick() {
  DiaryWeekStep(14, Next2WeekBtn);
}
void TMainForm::Prev2WeekBtnClick() {
  DiaryWeekStep(-14, Prev2WeekBtn);
}

void TMainForm::DiaryGridMouseUp() {
  // Reads whichever data set DiarySource shows at the moment, table or Tag/Find query. Clicking a
  // result row therefore moves the calendar to that row's date.
  platform::data::TDataSet* shown = Data().DiarySource->DataSet();
  if (shown == nullptr || !shown->Active() || shown->IsEmpty()) return;
  platform::data::TField* date = shown->FieldByName("DATE");
  // A record without a date leaves the calendar where it is.
  if (date->IsNull()) return;
  int y = 0, m = 0, dd = 0;
  platform::data::DecodeDate(date->AsDateTime(), y, m, dd);
  SetDiaryDate(QDate(y, m, dd));
}

void TMainForm::DaytimeClick() {
  ostrel::TOstrelTable& diary = *Data().Diary;
  // The refresh runs only in browse state, so it never happens while the record is being edited or
  // inserted.
  if (!diary.Active() || diary.State() != platform::data::dsBrowse) return;
  // Another workstation's notes show; the caret stays where it was put.
  const int caret = Daytime->SelStart();
  // The refresh reloads the notes and would move the caret, so the caret offset saved before it is
  // put back afterwards.
  diary.Refresh();
  Daytime->SetSelStart(caret);
}

void TMainForm::TabDiaryShow() {
  Daytime->setFocus();
}

// Every exit path of the page ends here, so an edited day is posted before the focus goes
// elsewhere.
void TMainForm::TabDiaryExit() {
  TDiary(*Data().Diary, *Data().DiaryQ).PostPending();
}

}  // namespace mavrel
