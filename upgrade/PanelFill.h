// TPanelFill: a framed panel whose background is a gradient in a fixed
// number of colour steps running diagonally from its top-right corner to
// its bottom-left one (the stand-in of the control pack's fill panel).
#pragma once

#include <QColor>
#include <QFrame>

namespace frenwick {

class TPanelFill : public QFrame {
  Q_OBJECT

 public:
  explicit TPanelFill(QWidget* parent = nullptr);

  QColor StartColor() const { return start_; }
  QColor EndColor() const { return end_; }
  // The start colour lies at the top right, the end colour at the bottom left.
  void SetColors(const QColor& start, const QColor& end);
  int Steps() const { return steps_; }
  void SetSteps(int steps);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor start_ = Qt::white, end_ = Qt::black;
  int steps_ = 50;
};

}  // namespace frenwick
