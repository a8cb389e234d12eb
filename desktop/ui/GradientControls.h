// The gradient-painted controls of the third-party pack: the head panel
// (TGradientPanel, a panel whose background runs from one colour to another
// behind its caption and children) and the shape button (TShapeButton, a
// rounded push button painted with a gradient, which closes its modal form
// with its ModalResult when clicked).
#pragma once

#include <QColor>
#include <QFrame>
#include <QGradient>
#include <QPushButton>

#include "desktop/ui/Responder.h"

namespace desktop::ui {

// Black or white, whichever reads better over the whole of a gradient from
// `start` to `end` (the larger of the two colours' worst contrasts).
QColor ReadableTextOn(const QColor& start, const QColor& end);

// The text colour that reads best at each point of a gradient from `start`
// (0) to `end` (1), as gradient stops: black where the background is light,
// white where it is dark, switching where both read alike. A text across
// a gradient from a dark colour to a light one thus keeps at least 4.5:1
// everywhere, where one colour for all of it could fall to 2.4:1 (black on
// pure blue). A single colour gives two stops of that colour.
QGradientStops ReadableTextStops(const QColor& start, const QColor& end);

// A gradient panel's texts (its caption, and the labels, blinking labels
// and check boxes standing on it that were given no text colour of their
// own) and a shape button's caption follow its colours: black where the
// gradient under the text is light, white where it is dark, so no colour
// scheme paints a text into its background. The caption, labels and check
// boxes change colour along the text where the gradient runs from dark to
// light; a blinking label and a button keep one colour, the better one.
class TGradientPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TGradientPanel(QWidget* parent = nullptr);

  QColor StartColor() const { return start_; }
  QColor EndColor() const { return end_; }
  void SetColors(const QColor& start, const QColor& end);
  void SetStartColor(const QColor& c) { SetColors(c, end_); }
  void SetEndColor(const QColor& c) { SetColors(start_, c); }
  // Horizontal (default): left to right; otherwise top to bottom.
  bool Horizontal() const { return horizontal_; }
  void SetHorizontal(bool value);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  // The gradient's colour at `position` pixels from its start.
  QColor ColourAt(int position) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Gives the texts standing on the panel the colour that reads on the
  // part of the gradient under them.
  void ColourChildTexts();

  QColor start_ = Qt::blue, end_ = Qt::green;
  bool horizontal_ = true;
  QString caption_;
};

class TShapeButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TShapeButton(const QString& caption = QString(), QWidget* parent = nullptr);

  QColor StartColor() const { return start_; }
  QColor EndColor() const { return end_; }
  void SetColors(const QColor& start, const QColor& end);
  // Non-zero: a click closes the modal form holding the button with this result.
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult result) { modalResult_ = result; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor start_ = QColor(0xE0, 0xE0, 0xE0), end_ = QColor(0xA0, 0xA0, 0xA0);
  TModalResult modalResult_ = mrNone;
};

// The pack's drop shadow: nothing is drawn (windows keep the shadow the
// desktop gives them). Kept so forms can hold one as the program expects.
class TShadow {
 public:
  explicit TShadow(QWidget* = nullptr) {}
};

}  // namespace desktop::ui
