/*
 * Drives both timed controls from the injectable clock. Each control has a QTimer that calls
 * Update, which reads ClockSource and repaints only when what is visible has changed. The label's
 * phase comes from the time elapsed since SetBlinking, not from counting timer ticks, so a test
 * that moves the clock sees the new phase on the next Update. SetBlinking, SetTextColor,
 * SetAutoTextColor and Update all write the palette through Apply.
 */
#include "desktop/ui/AnimatedControls.h"

#include <QPainter>
#include <QtMath>

#include "desktop/ui/Clock.h"

namespace desktop::ui {

TBlinkingLabel::TBlinkingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  textColor_ = palette().color(QPalette::WindowText);
  // Polls every 50 ms, well under the default 500 ms interval, so a phase change shows within 50
  // ms of when the clock makes it due; Update ignores ticks that change nothing.
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, &TBlinkingLabel::Update);
}

void TBlinkingLabel::SetBlinking(bool value) {
  blinking_ = value;
  // Restarting the count here is what gives a full shown interval after blinking starts; when
  // stopping, shown_ is forced true so the label is not left hidden.
  started_ = ClockSource().Now();
  shown_ = true;
  if (value) timer_.start();
  else timer_.stop();
  Apply();
}

void TBlinkingLabel::SetTextColor(const QColor& color) {
  ownColor_ = true;
  textColor_ = color;
  Apply();
}

void TBlinkingLabel::SetAutoTextColor(const QColor& color) {
  // A colour set by SetTextColor wins over an automatic one, and an unchanged colour skips the
  // palette write.
  if (ownColor_ || textColor_ == color) return;
  textColor_ = color;
  Apply();
}

void TBlinkingLabel::Update() {
  bool shown = true;
  if (blinking_) {
    qint64 elapsed = started_.msecsTo(ClockSource().Now());
    // Even interval counts are shown and odd ones are blinked: with 500 ms, 0–499 is shown,
    // 500–999 is blinked and 1000 is shown again. A clock moved back before started_ gives a
    // negative elapsed time, which counts as shown.
    shown = elapsed < 0 || (elapsed / interval_) % 2 == 0;
  }
  if (shown != shown_) {
    shown_ = shown;
    Apply();
  }
}

void TBlinkingLabel::Apply() {
  QPalette pal = palette();
  // With no blink colour, the blinked phase paints the text transparent, which hides it while the
  // label keeps its size.
  QColor c = shown_ ? textColor_ : (blinkColor_ ? *blinkColor_ : QColor(Qt::transparent));
  pal.setColor(QPalette::WindowText, c);
  setPalette(pal);
}

TAnalogClock::TAnalogClock(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &TAnalogClock::Update);
  timer_.start();
  Update();
}

void TAnalogClock::SetShowDigital(bool value) {
  showDigital_ = value;
  update();
}

// The hour hand moves 30° per hour plus 0.5° per minute, so 3:30 gives 90 + 15 = 105°; the minute
// hand moves 6° per minute plus 0.1° per second.
double TAnalogClock::HourAngle() const { return (time_.hour() % 12) * 30.0 + time_.minute() * 0.5; }
double TAnalogClock::MinuteAngle() const { return time_.minute() * 6.0 + time_.second() * 0.1; }
double TAnalogClock::SecondAngle() const { return time_.second() * 6.0; }

void TAnalogClock::Update() {
  QTime now = ClockSource().Now().time();
  // Dropping the milliseconds makes the comparison below see a change only once per second, so the
  // clock repaints no more often than that.
  now = QTime(now.hour(), now.minute(), now.second());
  if (now != time_) {
    time_ = now;
    update();
  }
}

void TAnalogClock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The digital line's strip is reserved first; the face then takes the largest square left above
  // it.
  int textHeight = showDigital_ ? fontMetrics().height() + 2 : 0;
  int side = std::min(width(), height() - textHeight);
  // Too small to draw on, including a negative side when the text strip takes the whole height.
  if (side <= 4) return;
  p.save();
  p.translate(width() / 2.0, (height() - textHeight) / 2.0);
  // Maps a 200-unit square onto the widget so the face coordinates stay fixed (radius 96, ticks
  // from 88 to 96); for example, side 100 halves them.
  p.scale(side / 200.0, side / 200.0);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawEllipse(QPointF(0, 0), 96, 96);
  for (int i = 0; i < 12; ++i) {
    p.drawLine(QPointF(0, -88), QPointF(0, -96));
    // Twelve 30° turns bring the painter back to 0°, so the hands start from twelve.
    p.rotate(30);
  }
  auto hand = [&](double angle, double length, double widthPx) {
    p.save();
    p.rotate(angle);
    p.setPen(QPen(palette().color(QPalette::WindowText), widthPx));
    p.drawLine(QPointF(0, 0), QPointF(0, -length));
    p.restore();
  };
  hand(HourAngle(), 50, 6);
  hand(MinuteAngle(), 75, 4);
  hand(SecondAngle(), 85, 1);
  p.restore();
  // Drawn after restore, in plain widget coordinates, across the strip reserved at the bottom.
  if (showDigital_) p.drawText(QRect(0, height() - textHeight, width(), textHeight), Qt::AlignCenter, DigitalText());
}

}  // namespace desktop::ui
