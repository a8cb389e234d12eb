// The gradient-painted controls of the third-party pack: the head panel
// (TGradientPanel, a panel whose background runs from one colour to another
// behind its caption and children) and the shape button (TShapeButton, a
// rounded push button painted with a gradient, which closes its modal form
// with its ModalResult when clicked).
#pragma once

#include <QColor>
#include <QFrame>
#include <QPushButton>

#include "platform/ui/Responder.h"

namespace platform::ui {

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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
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

}  // namespace platform::ui
