// TCalForm: the stand-alone calendar with a clock ("Calendar" on the main
// menu). It only shows dates: it reads no table and changes nothing outside
// itself. Its heading names the calendar's date and blinks while that date
// is not today; after each navigation exactly the pressed button is marked.
#pragma once

#include <QDate>

#include "desktop/ui/Form.h"

namespace desktop::ui {
class TAnalogClock;
class TBlinkingLabel;
class TGradientPanel;
class TMonthCalendar;
class TShapeButton;
}  // namespace desktop::ui

namespace mavrel {

class TMainForm;

class TCalForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // Owned by `owner`, whose colour scheme it takes; runs FormCreate.
  explicit TCalForm(TMainForm& owner);

  desktop::ui::TGradientPanel *CalHeadPanel, *BodyPanel;
  desktop::ui::TBlinkingLabel* CalHead;
  desktop::ui::TMonthCalendar* Calendar;
  desktop::ui::TShapeButton *NextWeekBtn, *Next2WeekBtn, *NextMonthBtn, *NextYrBtn, *PrevWeekBtn,
      *Prev2WeekBtn, *PrevMonthBtn, *PrevYrBtn, *NowBtn, *CloseBtn;
  desktop::ui::TAnalogClock* Clock;

  void FormCreate();
  // Heading steady, all ten buttons marked.
  void FormShow();
  void CalendarChange();
  void NowBtnClick();
  void NextWeekBtnClick();
  void PrevWeekBtnClick();
  void Next2WeekBtnClick();
  void Prev2WeekBtnClick();
  void NextMonthBtnClick();
  void PrevMonthBtnClick();
  void NextYrBtnClick();
  void PrevYrBtnClick();
  void CloseBtnClick() { Close(); }

  // Whether a button carries the marked colours.
  bool Marked(const desktop::ui::TShapeButton* button) const;

 private:
  void Go(desktop::ui::TShapeButton* pressed, const QDate& date);
  void YearStep(desktop::ui::TShapeButton* pressed, int years);
  QDate Today() const;

  TMainForm& main_;
  QColor markStart_, markEnd_;
};

}  // namespace mavrel
