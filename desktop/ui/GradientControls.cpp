#include "desktop/ui/GradientControls.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLinearGradient>
#include <QStyle>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Form.h"

namespace desktop::ui {

namespace {

// Relative luminance of a colour (sRGB), 0 for black to 1 for white.
double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

void SetTextRole(QWidget& w, QPalette::ColorRole role, const QBrush& brush) {
  QPalette p = w.palette();
  if (p.brush(role) == brush) return;
  p.setBrush(role, brush);
  w.setPalette(p);
}

QColor Mix(const QColor& a, const QColor& b, double t) {
  auto mix = [t](double x, double y) { return static_cast<float>(x + (y - x) * t); };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()));
}

// Whether black reads at least as well as white on the colour.
bool BlackReads(const QColor& c) {
  const double l = Luminance(c);
  return Contrast(l, 0) >= Contrast(l, 1);
}

// A brush for texts spanning [from, to] of a gradient, laid from `a` to `b`
// in the painting widget's coordinates: one colour where one reads all
// along, else the colours by place.
QBrush ReadableTextBrush(const QColor& from, const QColor& to, QPointF a, QPointF b) {
  const QGradientStops stops = ReadableTextStops(from, to);
  if (stops.size() == 2 && stops.front().second == stops.back().second) return QBrush(stops.front().second);
  QLinearGradient g(a, b);
  g.setStops(stops);
  return QBrush(g);
}

}  // namespace

QColor ReadableTextOn(const QColor& start, const QColor& end) {
  const double a = Luminance(start), b = Luminance(end);
  const double onBlack = std::min(Contrast(a, 0), Contrast(b, 0));
  const double onWhite = std::min(Contrast(a, 1), Contrast(b, 1));
  return onBlack >= onWhite ? QColor(Qt::black) : QColor(Qt::white);
}

QGradientStops ReadableTextStops(const QColor& start, const QColor& end) {
  // Luminance along a straight run of colours changes direction at most
  // once per channel, so fine samples find every switch; each is then
  // narrowed down to where black and white read alike.
  constexpr int kSamples = 64;
  QGradientStops stops;
  bool black = BlackReads(start);
  stops.append({0.0, black ? QColor(Qt::black) : QColor(Qt::white)});
  double before = 0;
  for (int i = 1; i <= kSamples; ++i) {
    const double t = static_cast<double>(i) / kSamples;
    if (BlackReads(Mix(start, end, t)) == black) {
      before = t;
      continue;
    }
    double lo = before, hi = t;
    for (int step = 0; step < 20; ++step) {
      const double mid = (lo + hi) / 2;
      (BlackReads(Mix(start, end, mid)) == black ? lo : hi) = mid;
    }
    stops.append({lo, black ? QColor(Qt::black) : QColor(Qt::white)});
    black = !black;
    stops.append({hi, black ? QColor(Qt::black) : QColor(Qt::white)});
    before = t;
  }
  stops.append({1.0, black ? QColor(Qt::black) : QColor(Qt::white)});
  return stops;
}

TGradientPanel::TGradientPanel(QWidget* parent) : QFrame(parent) { setAutoFillBackground(false); }

void TGradientPanel::SetColors(const QColor& start, const QColor& end) {
  start_ = start;
  end_ = end;
  update();
}

QColor TGradientPanel::ColourAt(int position) const {
  const int length = std::max(1, horizontal_ ? width() - 1 : height() - 1);
  const double t = std::clamp(static_cast<double>(position) / length, 0.0, 1.0);
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  return QColor::fromRgbF(static_cast<float>(mix(start_.redF(), end_.redF())),
                          static_cast<float>(mix(start_.greenF(), end_.greenF())),
                          static_cast<float>(mix(start_.blueF(), end_.blueF())));
}

void TGradientPanel::ColourChildTexts() {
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
      if (a & Qt::AlignRight) g.setLeft(g.right() - tw);
      else if (a & Qt::AlignHCenter) g.setLeft(g.left() + (g.width() - tw) / 2);
      g.setWidth(tw);
    }
    if (auto* blinking = qobject_cast<TBlinkingLabel*>(child)) {
      blinking->SetAutoTextColor(horizontal_ ? ReadableTextOn(ColourAt(g.left()), ColourAt(g.right()))
                                             : ReadableTextOn(ColourAt(g.top()), ColourAt(g.bottom())));
      continue;
    }
    // A control given a palette of its own (a text colour the program chose) keeps it.
    if (!child->property(kAuto).toBool() && child->testAttribute(Qt::WA_SetPalette)) continue;
    // The colours are laid over the whole control, in its own coordinates,
    // so each part of its text takes the colour the gradient under it needs.
    const QRect c = child->geometry();
    const QBrush brush =
        horizontal_ ? ReadableTextBrush(ColourAt(c.left()), ColourAt(c.right()), QPointF(0, 0), QPointF(c.width() - 1, 0))
                    : ReadableTextBrush(ColourAt(c.top()), ColourAt(c.bottom()), QPointF(0, 0), QPointF(0, c.height() - 1));
    SetTextRole(*child, QPalette::WindowText, brush);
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
  ColourChildTexts();
  if (!caption_.isEmpty()) {
    p.setFont(font());
    const QRect all = rect();
    p.setPen(QPen(horizontal_ ? ReadableTextBrush(start_, end_, all.topLeft(), all.topRight())
                              : ReadableTextBrush(start_, end_, all.topLeft(), all.bottomLeft()),
                  1));
    p.drawText(all, Qt::AlignCenter, caption_);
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
  // The caption stands across the middle of the top-to-bottom gradient.
  auto at = [&](double t) {
    return QColor::fromRgbF(static_cast<float>(start.redF() + (end.redF() - start.redF()) * t),
                            static_cast<float>(start.greenF() + (end.greenF() - start.greenF()) * t),
                            static_cast<float>(start.blueF() + (end.blueF() - start.blueF()) * t));
  };
  SetTextRole(*this, QPalette::ButtonText, ReadableTextOn(at(0.3), at(0.7)));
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

}  // namespace desktop::ui
