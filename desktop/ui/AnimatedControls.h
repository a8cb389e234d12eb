// The timed controls of the third-party pack, both on the injectable clock
// (Clock.h) so that tests move time by hand:
// TBlinkingLabel alternates its text between shown and blinked (hidden, or
// written in BlinkColor) every BlinkInterval milliseconds while Blinking;
// TAnalogClock shows the time with hands and, below, as "hh:mm:ss".
#pragma once

#include <QDateTime>
#include <QLabel>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace desktop::ui {

class TBlinkingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TBlinkingLabel(const QString& text = QString(), QWidget* parent = nullptr);

  bool Blinking() const { return blinking_; }
  // Starting shows the text for a whole interval first.
  void SetBlinking(bool value);
  int BlinkInterval() const { return interval_; }
  void SetBlinkInterval(int ms) { interval_ = ms > 0 ? ms : 500; }
  // The colour of the blinked phase; unset: the text is hidden.
  void SetBlinkColor(std::optional<QColor> color) { blinkColor_ = color; }
  QColor TextColor() const { return textColor_; }
  void SetTextColor(const QColor& color);
  // A colour chosen for the label by what it stands on (a gradient panel);
  // a colour set with SetTextColor takes precedence.
  void SetAutoTextColor(const QColor& color);
  bool HasOwnTextColor() const { return ownColor_; }

  // Whether the text is in its shown phase now.
  bool Shown() const { return shown_; }
  // Brings the phase up to the clock (the timer calls it).
  void Update();

 private:
  void Apply();

  bool blinking_ = false;
  bool ownColor_ = false;
  int interval_ = 500;
  std::optional<QColor> blinkColor_;
  QColor textColor_;
  QDateTime started_;
  bool shown_ = true;
  QTimer timer_;
};

class TAnalogClock : public QWidget {
  Q_OBJECT

 public:
  explicit TAnalogClock(QWidget* parent = nullptr);

  QTime Time() const { return time_; }
  // The digital form below the face, "hh:mm:ss".
  QString DigitalText() const { return time_.toString(QStringLiteral("hh:mm:ss")); }
  bool ShowDigital() const { return showDigital_; }
  void SetShowDigital(bool value);
  // Hand angles in degrees clockwise from twelve.
  double HourAngle() const;
  double MinuteAngle() const;
  double SecondAngle() const;
  // Reads the clock (the timer calls it every second).
  void Update();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTime time_;
  bool showDigital_ = true;
  QTimer timer_;
};

}  // namespace desktop::ui
