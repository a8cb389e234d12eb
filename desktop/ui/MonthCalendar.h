// TMonthCalendar: a month grid whose weeks start on Sunday. OnChange runs on
// every change of the date, whether the user clicked a day or the program
// set it. Month and year steps keep the day where the target month has it
// and otherwise take the month's last day (31 January plus a month is the
// end of February; 29 February plus a year is 28 February).
#pragma once

#include <QCalendarWidget>
#include <QDate>
#include <functional>

namespace desktop::ui {

class TMonthCalendar : public QCalendarWidget {
  Q_OBJECT

 public:
  explicit TMonthCalendar(QWidget* parent = nullptr);

  QDate CalendarDate() const { return selectedDate(); }
  void SetCalendarDate(const QDate& date);
  int Day() const { return selectedDate().day(); }
  int Month() const { return selectedDate().month(); }
  int Year() const { return selectedDate().year(); }
  // Out-of-range days are clamped to the month.
  void SetDay(int day);
  void SetMonth(int month);
  void SetYear(int year);
  void NextMonth() { SetCalendarDate(selectedDate().addMonths(1)); }
  void PrevMonth() { SetCalendarDate(selectedDate().addMonths(-1)); }
  void NextYear() { SetCalendarDate(selectedDate().addYears(1)); }
  void PrevYear() { SetCalendarDate(selectedDate().addYears(-1)); }

  void SetOnChange(std::function<void()> e) { onChange_ = std::move(e); }

 private:
  QDate Clamped(int year, int month, int day) const;

  std::function<void()> onChange_;
};

}  // namespace desktop::ui
