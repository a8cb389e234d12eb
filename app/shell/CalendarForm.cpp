/*
 * A calendar dialog: a month calendar under a heading that names the chosen date, ten buttons that
 * step the date or close the window, and an analog clock. FormCreate reads the scheme colours into
 * markStart_ and markEnd_, with green and blue as fallbacks, and sets the calendar to today.
 * FormShow paints every button in those mark colours. Each step button goes through Go, which
 * moves the calendar, keeps the heading blinking while the date is not today, marks the pressed
 * button and turns the other step buttons gray. "Today" always comes from ClockSource.
 */
#include "app/shell/CalendarForm.h"

#include <QGridLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/DialogLook.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/MonthCalendar.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// The colour of step buttons that are not marked.
const QColor kGray(128, 128, 128);

}  // namespace

TCalForm::TCalForm(TMainForm& owner) : TForm(&owner), main_(owner) {
  setObjectName("CalForm");
  SetCaption(" Calendar");
  MakeDialogFrame(*this, 330, 420);
  auto* layout = new QVBoxLayout(Client());
  CalHeadPanel = new TGradientPanel(Client());
  CalHeadPanel->setObjectName("CalHeadPanel");
  auto* head = new QVBoxLayout(CalHeadPanel);
  CalHead = new TBlinkingLabel(QString(), CalHeadPanel);
  CalHead->setObjectName("CalHead");
  CalHead->setAlignment(Qt::AlignCenter);
  CalHead->SetTextColor(Qt::white);
  CalHead->SetBlinkColor(QColor(Qt::black));
  head->addWidget(CalHead);
  layout->addWidget(CalHeadPanel);
  BodyPanel = new TGradientPanel(Client());
  BodyPanel->setObjectName("BodyPanel");
  auto* body = new QVBoxLayout(BodyPanel);
  Calendar = new TMonthCalendar(BodyPanel);
  Calendar->setObjectName("Calendar");
  body->addWidget(Calendar);
  auto* grid = new QGridLayout;
  auto button = [&](const QString& caption, const char* name, int row, int col) {
    auto* b = new TShapeButton(caption, BodyPanel);
    b->setObjectName(name);
    b->SetColors(kGray, kGray);
    grid->addWidget(b, row, col);
    return b;
  };
  NextWeekBtn = button("Week", "NextWeekBtn", 0, 0);
  Next2WeekBtn = button("+2 Wk", "Next2WeekBtn", 0, 1);
  NextMonthBtn = button("Month", "NextMonthBtn", 0, 2);
  NextYrBtn = button("Year ", "NextYrBtn", 0, 3);
  PrevWeekBtn = button("Week", "PrevWeekBtn", 1, 0);
  Prev2WeekBtn = button("-2 Wk", "Prev2WeekBtn", 1, 1);
  PrevMonthBtn = button("Month", "PrevMonthBtn", 1, 2);
  PrevYrBtn = button(" Year", "PrevYrBtn", 1, 3);
  NowBtn = button("Today", "NowBtn", 2, 0);
  CloseBtn = button("Close", "CloseBtn", 2, 3);
  body->addLayout(grid);
  Clock = new TAnalogClock(BodyPanel);
  Clock->setObjectName("Clock");
  Clock->setMinimumSize(90, 90);
  body->addWidget(Clock);
  layout->addWidget(BodyPanel, 1);

  Calendar->SetOnChange([this] { CalendarChange(); });
  // Connects a button to a member handler through a member pointer, each call wrapped by Guard.
  auto click = [this](TShapeButton* b, void (TCalForm::*handler)()) {
    connect(b, &QPushButton::clicked, this, Guard([this, handler] { (this->*handler)(); }));
  };
  click(NowBtn, &TCalForm::NowBtnClick);
  click(NextWeekBtn, &TCalForm::NextWeekBtnClick);
  click(PrevWeekBtn, &TCalForm::PrevWeekBtnClick);
  click(Next2WeekBtn, &TCalForm::Next2WeekBtnClick);
  click(Prev2WeekBtn, &TCalForm::Prev2WeekBtnClick);
  click(NextMonthBtn, &TCalForm::NextMonthBtnClick);
  click(PrevMonthBtn, &TCalForm::PrevMonthBtnClick);
  click(NextYrBtn, &TCalForm::NextYrBtnClick);
  click(PrevYrBtn, &TCalForm::PrevYrBtnClick);
  click(CloseBtn, &TCalForm::CloseBtnClick);
  SetOnShow([this] { FormShow(); });
  SetOnCreate([this] { FormCreate(); });
  // As tall as the calendar's six weeks, the buttons and the clock need:
  // a fixed 420 pixels cut the last week off.
  Calendar->setMinimumHeight(Calendar->sizeHint().height());
  // Keeps the width and raises the height to what the layout needs, then fixes both.
  setFixedSize(width(), std::max(height(), minimumSizeHint().height()));
  Created();
}

QDate TCalForm::Today() const {
  return ClockSource().Now().date();
}

void TCalForm::FormCreate() {
  const TShellSettings& s = main_.Settings();
  // Fallbacks that hold when SchemeColour throws. A throw on Grad1 still leaves markStart_ from
  // Grad2 and markEnd_ blue.
  markStart_ = QColor(0, 255, 0);
  markEnd_ = QColor(0, 0, 255);
  try {
    markStart_ = SchemeColour(s.Grad2Colour);
    markEnd_ = SchemeColour(s.Grad1Colour);
    CalHeadPanel->SetColors(SchemeColour(s.Grad1Colour), SchemeColour(s.Grad2Colour));
    BodyPanel->SetColors(SchemeColour(s.Grad1Colour), SchemeColour(s.Grad2Colour));
    SetDataBackground(Calendar, SchemeColour(s.Grad3Colour));
  } catch (...) {
    main_.LogLine("Calendar: the colour scheme could not be applied");
  }
  Calendar->SetCalendarDate(Today());
  // The C locale gives English day and month names whatever the system locale is.
  CalHead->setText(QLocale::c().toString(Today(), "dddd, d MMMM, yyyy,"));
}

void TCalForm::FormShow() {
  // Every button is marked on show, Close included, until a step turns the others gray.
  CalHead->SetBlinking(false);
  for (TShapeButton* b : {NextWeekBtn, Next2WeekBtn, NextMonthBtn, NextYrBtn, PrevWeekBtn, Prev2WeekBtn,
                          PrevMonthBtn, PrevYrBtn, NowBtn, CloseBtn})
    b->SetColors(markStart_, markEnd_);
}

// A button counts as marked only when both ends of its gradient match the mark colours.
bool TCalForm::Marked(const TShapeButton* button) const {
  return button->StartColor() == markStart_ && button->EndColor() == markEnd_;
}

void TCalForm::CalendarChange() {
  const QDate date = Calendar->CalendarDate();
  CalHead->setText(QLocale::c().toString(date, "dddd, d MMMM , yyyy"));
  // Blinking tells the user the shown date is not today.
  CalHead->SetBlinking(date != Today());
}

void TCalForm::Go(TShapeButton* pressed, const QDate& date) {
  // When the date does not move, the heading is refreshed directly.
  if (Calendar->CalendarDate() == date)
    CalendarChange();
  else
    Calendar->SetCalendarDate(date);
  CalHead->SetBlinking(Calendar->CalendarDate() != Today());
  // CloseBtn is not in this list and keeps its colours.
  for (TShapeButton* b : {NextWeekBtn, Next2WeekBtn, NextMonthBtn, NextYrBtn, PrevWeekBtn, Prev2WeekBtn,
                          PrevMonthBtn, PrevYrBtn, NowBtn}) {
    if (b == pressed)
      b->SetColors(markStart_, markEnd_);
    else
      b->SetColors(kGray, kGray);
  }
}

void TCalForm::YearStep(TShapeButton* pressed, int years) {
  QDate date = Calendar->CalendarDate();
  // 29 February first drops to the 28th, on the calendar too, so 29 Feb 2024 plus one year gives
  // 28 Feb 2025, and plus four years gives 28 Feb 2028.
  if (date.month() == 2 && date.day() == 29) {
    date = QDate(date.year(), 2, 28);
    Calendar->SetCalendarDate(date);
  }
  Go(pressed, date.addYears(years));
}

void TCalForm::NowBtnClick() {
  Go(NowBtn, Today());
}
void TCalForm::NextWeekBtnClick() {
  Go(NextWeekBtn, Calendar->CalendarDate().addDays(7));
}
void TCalForm::PrevWeekBtnClick() {
  Go(PrevWeekBtn, Calendar->CalendarDate().addDays(-7));
}
void TCalForm::Next2WeekBtnClick() {
  Go(Next2WeekBtn, Calendar->CalendarDate().addDays(14));
}
void TCalForm::Prev2WeekBtnClick() {
  Go(Prev2WeekBtn, Calendar->CalendarDate().addDays(-14));
}
void TCalForm::NextMonthBtnClick() {
  // addMonths keeps the day within the target month: 31 Jan 2024 plus one month gives 29 Feb 2024.
  Go(NextMonthBtn, Calendar->CalendarDate().addMonths(1));
}
void TCalForm::PrevMonthBtnClick() {
  Go(PrevMonthBtn, Calendar->CalendarDate().addMonths(-1));
}
void TCalForm::NextYrBtnClick() {
  YearStep(NextYrBtn, 1);
}
void TCalForm::PrevYrBtnClick() {
  YearStep(PrevYrBtn, -1);
}

}  // namespace mavrel
