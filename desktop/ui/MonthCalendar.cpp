/*
 * Sets up Sunday-first weeks with grid lines. Every selection change, by the user or the program,
 * goes through one slot that shows the selected month and runs OnChange guarded.
 */
#include "desktop/ui/MonthCalendar.h"

#include "desktop/ui/Guard.h"

namespace desktop::ui {

TMonthCalendar::TMonthCalendar(QWidget* parent) : QCalendarWidget(parent) {
  setFirstDayOfWeek(Qt::Sunday);
  setGridVisible(true);
  connect(this, &QCalendarWidget::selectionChanged, this, [this] {
    setCurrentPage(selectedDate().year(), selectedDate().month());
    if (onChange_) Guarded(onChange_);
  });
}

QDate TMonthCalendar::Clamped(int year, int month, int day) const {
  QDate first(year, month, 1);
  // SetDay(31) in April: April has 30 days, so the result is 30 April.
  return QDate(year, month, std::clamp(day, 1, first.daysInMonth()));
}

void TMonthCalendar::SetCalendarDate(const QDate& date) {
  if (date.isValid()) setSelectedDate(date);
}

void TMonthCalendar::SetDay(int day) { SetCalendarDate(Clamped(Year(), Month(), day)); }
void TMonthCalendar::SetMonth(int month) { SetCalendarDate(Clamped(Year(), std::clamp(month, 1, 12), Day())); }
void TMonthCalendar::SetYear(int year) { SetCalendarDate(Clamped(year, Month(), Day())); }

}  // namespace desktop::ui
