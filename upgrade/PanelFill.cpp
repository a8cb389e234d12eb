/*
 * Paints a framed, raised panel whose diagonal fill is cut into flat colour bands; each setter
 * stores its value and calls update(), so the next paintEvent draws with it.
 */
#include "upgrade/PanelFill.h"

#include <QLinearGradient>
#include <QPainter>

namespace frenwick {

TPanelFill::TPanelFill(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
}

void TPanelFill::SetColors(const QColor& start, const QColor& end) {
  start_ = start;
  end_ = end;
  update();
}

void TPanelFill::SetSteps(int steps) {
  // Below two steps the count is raised to two, so mix never divides by zero.
  steps_ = steps < 2 ? 2 : steps;
  update();
}

void TPanelFill::paintEvent(QPaintEvent* event) {
  {
    QPainter p(this);
    QLinearGradient g(QPointF(width(), 0), QPointF(0, height()));
    // Hard stops: each step is one flat band, as the pack draws it.
    auto mix = [&](int i) {
      const double t = static_cast<double>(i) / (steps_ - 1);
      return QColor::fromRgbF(start_.redF() + (end_.redF() - start_.redF()) * t,
                              start_.greenF() + (end_.greenF() - start_.greenF()) * t,
                              start_.blueF() + (end_.blueF() - start_.blueF()) * t);
    };
    for (int i = 0; i < steps_; ++i) {
      const double from = static_cast<double>(i) / steps_;
      const double to = static_cast<double>(i + 1) / steps_;
      g.setColorAt(from, mix(i));
      // Each band stops just short of the next one's start, so colours jump instead of blending;
      // with 2 steps the start colour covers 0 to 0.499999 and the end colour covers 0.5 to 1.
      g.setColorAt(i + 1 == steps_ ? 1.0 : to - 1e-6, mix(i));
    }
    p.fillRect(rect(), g);
  }
  // The painter ends with the block above, before the base class draws the frame over the fill.
  QFrame::paintEvent(event);
}

}  // namespace frenwick
