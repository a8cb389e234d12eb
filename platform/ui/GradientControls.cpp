#include "platform/ui/GradientControls.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/Form.h"

namespace platform::ui {

TGradientPanel::TGradientPanel(QWidget* parent) : QFrame(parent) { setAutoFillBackground(false); }

void TGradientPanel::SetColors(const QColor& start, const QColor& end) {
  start_ = start;
  end_ = end;
  update();
}

void TGradientPanel::SetHorizontal(bool value) {
  horizontal_ = value;
  update();
}

void TGradientPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TGradientPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  QRectF r = rect();
  QLinearGradient g(r.topLeft(), horizontal_ ? r.topRight() : r.bottomLeft());
  g.setColorAt(0, start_);
  g.setColorAt(1, end_);
  p.fillRect(r, g);
  if (!caption_.isEmpty()) {
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, caption_);
  }
  QFrame::paintEvent(event);
}

TShapeButton::TShapeButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  connect(this, &QPushButton::clicked, this, [this] {
    if (modalResult_ == mrNone) return;
    if (auto* form = qobject_cast<TForm*>(window()); form != nullptr && form->Modal()) form->SetModalResult(modalResult_);
  });
}

void TShapeButton::SetColors(const QColor& start, const QColor& end) {
  start_ = start;
  end_ = end;
  update();
}

void TShapeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  bool down = isDown();
  g.setColorAt(0, down ? end_ : start_);
  g.setColorAt(1, down ? start_ : end_);
  QPainterPath path;
  path.addRoundedRect(r, 5, 5);
  p.fillPath(path, g);
  p.setPen(hasFocus() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
  p.drawPath(path);
  p.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : palette().color(QPalette::Mid));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace platform::ui
