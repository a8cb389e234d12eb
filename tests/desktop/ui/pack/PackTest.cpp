/*
 * Tests a set of small UI helpers: colour text and Qt colour conversion, font style bits,
 * month-calendar stepping, a blinking label and an analog clock, a colour combo box, and gradient
 * panels with their text colours plus a button that ends a modal form. The timed controls read the
 * time from whichever clock source is installed, so the fake clock swaps itself in for its
 * lifetime. Dialogs are answered by a scripted responder that is created before the control that
 * asks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QTimer>

#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/ColorBox.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/MonthCalendar.h"
#include "tests/desktop/ui/support/ScriptedDialogs.h"

namespace desktop::ui {
namespace {

TEST(Colors, TextsByNameHexAndDecimal) {
  struct Case {
    TColor color;
    const char* text;
  } cases[] = {{clTeal, "clTeal"}, {clNavy, "clNavy"}, {clSilver, "clSilver"}, {clBtnFace, "clBtnFace"},
               {0x00123456, "$00123456"}, {0x00ABCDEF, "$00ABCDEF"}, {0x00BBFFFF, "$00BBFFFF"}};
  // Each case goes both ways: named colours print by name, others as a dollar sign and eight hex
  // digits, and the text parses back to the same value.
  for (const Case& c : cases) {
    EXPECT_EQ(ColorToString(c.color), c.text);
    EXPECT_EQ(StringToColor(c.text), c.color) << c.text;
  }
  // Parsing ignores the case of names and surrounding spaces and also takes plain decimal;
  // 16711680 is 0xFF0000, which must come back as blue.
  EXPECT_EQ(StringToColor("CLteal"), clTeal);
  EXPECT_EQ(StringToColor("16711680"), clBlue);  // decimal
  EXPECT_EQ(StringToColor(" $FF "), clRed);
  for (const char* bad : {"", "teal", "$GG", "12x", "99999999999"}) EXPECT_THROW(StringToColor(bad), EColorConvertError) << bad;
  // The colour value keeps red in its low byte, then green, then blue, as 0x00332211 becoming
  // (0x11, 0x22, 0x33) shows.
  EXPECT_EQ(ToQColor(clRed), QColor(255, 0, 0));
  EXPECT_EQ(ToQColor(0x00332211), QColor(0x11, 0x22, 0x33));
  EXPECT_EQ(FromQColor(QColor(0x11, 0x22, 0x33)), 0x00332211);
}

TEST(Colors, FontStyleBitsUseTheLowFourOnly) {
  QFont font;
  SetFontStyleBits(font, 19);  // 16 + 2 + 1
  EXPECT_TRUE(font.bold());
  EXPECT_TRUE(font.italic());
  EXPECT_FALSE(font.underline());
  EXPECT_FALSE(font.strikeOut());
  // The 16 bit is dropped, so reading back gives 3: bold and italic.
  EXPECT_EQ(FontStyleBits(font), 3);
  SetFontStyleBits(font, fsUnderline | fsStrikeOut);
  EXPECT_EQ(FontStyleBits(font), 12);
}

TEST(MonthCalendar, WeeksStartOnSundayAndStepsClampTheDay) {
  TMonthCalendar cal;
  int changes = 0;
  cal.SetOnChange([&] { ++changes; });
  EXPECT_EQ(cal.firstDayOfWeek(), Qt::Sunday);
  struct Case {
    QDate from;
    std::function<void(TMonthCalendar&)> step;
    QDate to;
  } cases[] = {
      {QDate(2024, 1, 31), [](TMonthCalendar& c) { c.NextMonth(); }, QDate(2024, 2, 29)},
      {QDate(2023, 1, 31), [](TMonthCalendar& c) { c.NextMonth(); }, QDate(2023, 2, 28)},
      {QDate(2024, 3, 31), [](TMonthCalendar& c) { c.PrevMonth(); }, QDate(2024, 2, 29)},
      {QDate(2024, 2, 29), [](TMonthCalendar& c) { c.NextYear(); }, QDate(2025, 2, 28)},
      {QDate(2024, 2, 29), [](TMonthCalendar& c) { c.PrevYear(); }, QDate(2023, 2, 28)},
      {QDate(2024, 12, 15), [](TMonthCalendar& c) { c.NextMonth(); }, QDate(2025, 1, 15)},
      {QDate(2024, 2, 10), [](TMonthCalendar& c) { c.SetDay(31); }, QDate(2024, 2, 29)},
      {QDate(2024, 5, 31), [](TMonthCalendar& c) { c.SetMonth(6); }, QDate(2024, 6, 30)},
  };
  // Each step must raise exactly one change event and clamp the day to the target month's length;
  // for example, January 31 plus a month gives February 29 in a leap year and February 28
  // otherwise.
  for (const Case& c : cases) {
    cal.SetCalendarDate(c.from);
    changes = 0;
    c.step(cal);
    EXPECT_EQ(cal.CalendarDate(), c.to) << c.from.toString().toStdString();
    EXPECT_EQ(changes, 1) << c.from.toString().toStdString();
  }
  cal.SetCalendarDate(cal.CalendarDate());  // no change, no event
  EXPECT_EQ(changes, 1);
}

// A clock the test moves by hand.
class TFakeClock : public TClockSource {
 public:
  // Installs itself as the clock source and keeps the previous one, which the destructor restores;
  // fakes therefore have to end in reverse order of creation.
  TFakeClock() : previous_(SetClockSource(this)) {}
  ~TFakeClock() override { SetClockSource(previous_); }
  QDateTime Now() const override { return now; }
  QDateTime now{QDate(2026, 3, 1), QTime(13, 5, 9)};

 private:
  TClockSource* previous_;
};

TEST(AnimatedControls, BlinkingFollowsTheInjectedClock) {
  TFakeClock clock;
  TBlinkingLabel label("Edits Disabled");
  label.SetBlinkColor(QColor(Qt::white));
  label.SetBlinking(true);
  struct Step {
    int advanceMs;
    bool shown;
  } steps[] = {{0, true}, {499, true}, {1, false}, {499, false}, {1, true}, {1500, false}};
  // The running totals of 0, 499, 500, 999, 1000 and 2500 ms show alternating 500 ms halves, shown
  // and then hidden, so 2500 falls in a hidden half.
  for (const Step& s : steps) {
    clock.now = clock.now.addMSecs(s.advanceMs);
    label.Update();
    EXPECT_EQ(label.Shown(), s.shown);
    // While hidden, the text is painted in the blink colour; otherwise it uses the label's own
    // text colour.
    EXPECT_EQ(label.palette().color(QPalette::WindowText),
              s.shown ? label.TextColor() : QColor(Qt::white));
  }
  label.SetBlinking(false);
  clock.now = clock.now.addMSecs(500);
  label.Update();
  EXPECT_TRUE(label.Shown());
}

TEST(AnimatedControls, ClockShowsTheInjectedTime) {
  TFakeClock clock;
  TAnalogClock face;
  face.Update();
  EXPECT_EQ(face.DigitalText(), "13:05:09");
  // At 13:05:09 the hour hand is 30 degrees per hour on a 12-hour dial plus half a degree per
  // minute (30 + 2.5), the minute hand is 6 per minute plus 0.1 per second (30 + 0.9), and the
  // second hand is 6 per second (54).
  EXPECT_DOUBLE_EQ(face.HourAngle(), 30 + 2.5);
  EXPECT_DOUBLE_EQ(face.MinuteAngle(), 30 + 0.9);
  EXPECT_DOUBLE_EQ(face.SecondAngle(), 54);
  // Adding 11 h 0 min 51 s to 13:05:09 reaches 24:06:00, so the digital text wraps to 00:06:00.
  clock.now = clock.now.addSecs(3600 * 11 + 51);
  face.Update();
  EXPECT_EQ(face.DigitalText(), "00:06:00");
  face.resize(120, 140);
  EXPECT_FALSE(face.grab().isNull());
}

TEST(ColorBox, StandardColoursByNameAndCustomThroughTheDialog) {
  testing::TScriptedDialogs dialogs;
  TColorBox box;
  int changes = 0;
  box.SetOnChange([&] { ++changes; });
  box.SetSelected(clTeal);
  EXPECT_EQ(box.currentText(), "Teal");
  box.SetSelected(0x00123456);
  // A colour with no standard entry shows as the custom item at index 0 but is still kept as the
  // selection.
  EXPECT_EQ(box.currentText(), "Custom...");
  EXPECT_EQ(box.Selected(), 0x00123456);
  dialogs.responder.AnswerColor(QColor(0x11, 0x22, 0x33));
  box.setCurrentIndex(0);
  // Qt emits activated only for user choices and not for setCurrentIndex, so the test emits it
  // itself; picking the custom item opens the colour dialog.
  emit box.activated(0);
  EXPECT_EQ(box.Selected(), 0x00332211);
  EXPECT_EQ(changes, 1);
  box.SetSelected(clRed);
  dialogs.responder.AnswerColor(std::nullopt);  // cancelled: the old choice stays
  box.setCurrentIndex(0);
  emit box.activated(0);
  EXPECT_EQ(box.Selected(), clRed);
  EXPECT_EQ(changes, 1);
}

TEST(GradientControls, PanelRunsFromTheFirstColourToTheSecond) {
  TGradientPanel panel;
  panel.SetColors(QColor(0, 0, 255), QColor(0, 255, 0));
  panel.resize(200, 20);
  QImage image = panel.grab().toImage();
  // Pixels one in from each edge must be within 15 of the pure end colours.
  QColor left = image.pixelColor(1, 10), right = image.pixelColor(198, 10);
  EXPECT_GT(left.blue(), 240);
  EXPECT_LT(left.green(), 15);
  EXPECT_GT(right.green(), 240);
  EXPECT_LT(right.blue(), 15);
}

// Whatever the two colours, a text over the gradient reads at every point:
// black where it is light, white where it is dark (never below 4.5:1, where
// one colour for the whole run fell to 2.4:1 over blue to green).
TEST(GradientControls, TextColoursReadAtEveryPointOfTheGradient) {
  // Relative luminance, using the sRGB linearisation and channel weights from the WCAG contrast
  // formula.
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  // Contrast ratio from 1 to 21: the lighter luminance plus 0.05 over the darker plus 0.05.
  auto contrast = [&](const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  const struct {
    QColor start, end;
    // Counts the points where the text colour changes; gradients that stay light throughout, stay
    // dark throughout, or use one colour need none.
    int switches;
  } cases[] = {
      {Qt::blue, Qt::green, 1},          {Qt::green, Qt::blue, 1},
      {Qt::black, Qt::white, 1},         {QColor(0, 0, 0x80), QColor(0xC0, 0xC0, 0xC0), 1},
      {Qt::white, QColor(0xBB, 0xFF, 0xFF), 0}, {QColor(0, 0, 0x80), Qt::blue, 0},
      {Qt::red, Qt::red, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.name().toStdString() + " to " + c.end.name().toStdString());
    const QGradientStops stops = ReadableTextStops(c.start, c.end);
    ASSERT_GE(stops.size(), 2);
    EXPECT_EQ(stops.front().first, 0.0);
    EXPECT_EQ(stops.back().first, 1.0);
    int switches = 0;
    for (qsizetype i = 1; i < stops.size(); ++i) {
      EXPECT_GE(stops[i].first, stops[i - 1].first);
      if (stops[i].second != stops[i - 1].second) ++switches;
    }
    EXPECT_EQ(switches, c.switches);
    // Samples 201 points. The text colour at t is the last stop at or before t, and the background
    // is the straight per-channel blend of the two ends.
    for (int step = 0; step <= 200; ++step) {
      const double t = step / 200.0;
      QColor text = stops.front().second;
      for (const auto& [at, colour] : stops)
        if (at <= t) text = colour;
      const QColor under = QColor::fromRgbF(static_cast<float>(c.start.redF() + (c.end.redF() - c.start.redF()) * t),
                                            static_cast<float>(c.start.greenF() + (c.end.greenF() - c.start.greenF()) * t),
                                            static_cast<float>(c.start.blueF() + (c.end.blueF() - c.start.blueF()) * t));
      EXPECT_GE(contrast(text, under), 4.5) << "at " << t;
    }
  }
}

TEST(GradientControls, AShapeButtonClosesItsModalFormWithItsResult) {
  TForm form;
  auto* button = new TShapeButton("Send", form.Client());
  button->SetModalResult(mrYes);
  // The zero-delay timer fires only once ShowModal's event loop runs, so the click lands while the
  // form is modal and ShowModal returns the button's result.
  QTimer::singleShot(0, button, [button] { button->click(); });
  EXPECT_EQ(form.ShowModal(), mrYes);
}

}  // namespace
}  // namespace desktop::ui
