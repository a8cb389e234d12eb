/*
 * Paints gradient panels and rounded gradient buttons and picks black or white text that stays
 * readable on them. Text colour comes from ReadableTextOn, which weighs the gradient colours at
 * both ends of where the text lies. The panel samples those colours with ColourAt over its own
 * geometry. Each panel repaint recolours its direct label and checkbox children before the frame
 * is drawn.
 */
#include "platform/ui/GradientControls.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLinearGradient>
#include <QStyle>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/ui/AnimatedControls.h"
#include "platform/ui/Form.h"

namespace platform::ui {

namespace {

// Relative luminance of a colour (sRGB), 0 for black to 1 for white.
double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

void SetTextRole(QWidget& w, QPalette::ColorRole role, const QColor& colour) {
  QPalette p = w.palette();
  if (p.color(role) == colour) return;
  p.setColor(role, colour);
  w.setPalette(p);
}

}  // namespace

QColor ReadableTextOn(const QColor& start, const QColor& end) {
  const double a = Luminance(start), b = Luminance(end);
  // Each candidate is judged by its worse contrast over both colours. Example: black to white
  // gives 1 for both candidates, and the tie goes to black.
  const double onBlack = std::min(Contrast(a, 0), Contrast(b, 0));
  const double onWhite = std::min(Contrast(a, 1), Contrast(b, 1));
  return onBlack >= onWhite ? QColor(Qt::black) : QColor(Qt::white);
}

TGradientPanel::TGradientPanel(QWidget* parent) : QFrame(parent) { setAutoFillBackground(false); }

void TGradientPanel::SetColors(const QColor& start, const QColor& end) {
  start_ = start;
  end_ = end;
  update();
}

QColor TGradientPanel::ColourAt(int position) const {
  // Example: width 101 and position 50 give t = 0.5; positions outside the panel clamp to the end
  // colours.
  const int length = std::max(1, horizontal_ ? width() - 1 : height() - 1);
  const double t = std::clamp(static_cast<double>(position) / length, 0.0, 1.0);
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  return QColor::fromRgbF(static_cast<float>(mix(start_.redF(), end_.redF())),
                          static_cast<float>(mix(start_.greenF(), end_.greenF())),
                          static_cast<float>(mix(start_.blueF(), end_.blueF())));
}

void TGradientPanel::ColourChildTexts() {
  // Marks children whose palette this code set. SetTextRole also sets WA_SetPalette, and the mark
  // tells that apart from a palette the program chose.
  static const char* const kAuto = "gradientTextColour";
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const bool label = qobject_cast<QLabel*>(child) != nullptr;
    if (!label && qobject_cast<QCheckBox*>(child) == nullptr) continue;
    QRect g = child->geometry();
    if (auto* l = qobject_cast<QLabel*>(child); l != nullptr && !l->wordWrap()) {
      // Only the part the text covers matters: a label may span the panel.
      int tw = 0;
      for (const QString& line : l->text().split('\n')) tw = std::max(tw, l->fontMetrics().horizontalAdvance(line));
      tw = std::min(tw, g.width());
      const Qt::Alignment a = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
      // Narrows the rectangle to the text's extent by alignment. Example: width 200 from 0, text
      // 80 wide and centred, gives left 60, width 80.
      if (a & Qt::AlignRight) g.setLeft(g.right() - tw);
      else if (a & Qt::AlignHCenter) g.setLeft(g.left() + (g.width() - tw) / 2);
      g.setWidth(tw);
    }
    const QColor colour = horizontal_ ? ReadableTextOn(ColourAt(g.left()), ColourAt(g.right()))
                                      : ReadableTextOn(ColourAt(g.top()), ColourAt(g.bottom()));
    // Blinking labels take the colour through their own setter and get no palette change.
    if (auto* blinking = qobject_cast<TBlinkingLabel*>(child)) {
      blinking->SetAutoTextColor(colour);
      continue;
    }
    // A control given a palette of its own (a text colour the program chose) keeps it.
    if (!child->property(kAuto).toBool() && child->testAttribute(Qt::WA_SetPalette)) continue;
    SetTextRole(*child, QPalette::WindowText, colour);
    child->setProperty(kAuto, true);
  }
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
  // Recoloured on every repaint, so a colour or size change also updates the children.
  ColourChildTexts();
  if (!caption_.isEmpty()) {
    p.setFont(font());
    const QRect text = QFontMetrics(font()).boundingRect(rect(), Qt::AlignCenter, caption_);
    p.setPen(horizontal_ ? ReadableTextOn(ColourAt(text.left()), ColourAt(text.right()))
                         : ReadableTextOn(ColourAt(text.top()), ColourAt(text.bottom())));
    p.drawText(rect(), Qt::AlignCenter, caption_);
  }
  QFrame::paintEvent(event);
}

TShapeButton::TShapeButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  connect(this, &QPushButton::clicked, this, [this] {
    // Only acts with a non-zero result and when the button's window is a modal TForm.
    if (modalResult_ == mrNone) return;
    if (auto* form = qobject_cast<TForm*>(window()); form != nullptr && form->Modal()) form->SetModalResult(modalResult_);
  });
}

void TShapeButton::SetColors(const QColor& start, const QColor& end) {
  start_ = start;
  end_ = end;
  // The caption stands across the middle of the top-to-bottom gradient.
  auto at = [&](double t) {
    return QColor::fromRgbF(static_cast<float>(start.redF() + (end.redF() - start.redF()) * t),
                            static_cast<float>(start.greenF() + (end.greenF() - start.greenF()) * t),
                            static_cast<float>(start.blueF() + (end.blueF() - start.blueF()) * t));
  };
  // Sampled at 30% and 70% of the height, the band the centred caption covers.
  SetTextRole(*this, QPalette::ButtonText, ReadableTextOn(at(0.3), at(0.7)));
  update();
}

void TShapeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the one-pixel antialiased outline on pixel centres.
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  bool down = isDown();
  // A pressed button swaps the gradient ends.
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
