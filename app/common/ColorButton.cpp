/*
 * A push button that paints its own face in settable colours instead of the style's look. Each
 * setter stores a colour or flag and requests a repaint through Repaint, but only when the value
 * changes, and the counter there lets tests check that. The enter, leave, focus and change
 * handlers feed those setters. paintEvent turns the widget's pressed, enabled and focus state into
 * the owner-draw bits, and DrawButton paints from those bits plus the stored colours and look.
 */
#include "app/common/ColorButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace mavrel {

// Every colour starts from the palette, so a button nobody colours looks like a plain one and
// hovering changes nothing. WA_Hover is set so that enter and leave events arrive and hovering can
// swap the face colour.
TColorButton::TColorButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  backColor_ = palette().color(QPalette::Button);
  foreColor_ = palette().color(QPalette::ButtonText);
  hoverColor_ = backColor_;
  savedColor_ = backColor_;
  setAttribute(Qt::WA_Hover);
}

// The counter goes up on every request, including ones update() later merges into one paint. It
// counts requests, not paints.
void TColorButton::Repaint() {
  ++repaints_;
  update();
}

void TColorButton::SetBackColor(const QColor& color) {
  // An equal colour returns before Repaint, so the repaint counter stays as it was.
  if (color == backColor_) return;
  backColor_ = color;
  Repaint();
}

void TColorButton::SetForeColor(const QColor& color) {
  if (color == foreColor_) return;
  foreColor_ = color;
  Repaint();
}

void TColorButton::SetHoverColor(const QColor& color) {
  if (color == hoverColor_) return;
  hoverColor_ = color;
  Repaint();
}

void TColorButton::SetButtonStyle(bool isDefault) {
  if (isDefault == focusedLook_) return;
  focusedLook_ = isDefault;
  Repaint();
}

void TColorButton::enterEvent(QEnterEvent* event) {
  // The face colour is saved before the hover colour replaces it. Leaving restores this saved
  // value, not whatever backColor_ holds by then.
  savedColor_ = backColor_;
  SetBackColor(hoverColor_);
  QPushButton::enterEvent(event);
}

void TColorButton::leaveEvent(QEvent* event) {
  SetBackColor(savedColor_);
  QPushButton::leaveEvent(event);
}

void TColorButton::focusInEvent(QFocusEvent* event) {
  QPushButton::focusInEvent(event);
  SetButtonStyle(true);
}

void TColorButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  // Losing focus keeps the default-button look only when the button is the dialog's default.
  SetButtonStyle(isDefault());
}

void TColorButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) Repaint();
}

void TColorButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Each flag is one odsXxx bit, so a pressed, focused button gets state 1 | 16 = 17.
  unsigned state = 0;
  if (isDown()) state |= odsSelected;
  if (!isEnabled()) state |= odsDisabled;
  if (hasFocus()) state |= odsFocus;
  painter.setFont(font());
  DrawButton(painter, rect(), state);
}

void TColorButton::DrawButton(QPainter& painter, const QRect& rect, unsigned state) {
  const bool pressed = (state & odsSelected) != 0;
  const bool focus = (state & odsFocus) != 0;
  const bool disabled = (state & odsDisabled) != 0;
  const QRect start = rect;
  QRect r = rect;
  const QPalette& pal = palette();
  painter.save();

  // The outline of the focused or default button.
  if (focusedLook_ || focus) {
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
  }
  // The frame: flat in the shadow colour while pressed, raised otherwise.
  if (pressed) {
    painter.setPen(QPen(pal.color(QPalette::Dark), 1));
    painter.setBrush(pal.color(QPalette::Button));
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
    // Pressed: a 1‑pixel flat frame, then a shift of one pixel down and right. Continuing the
    // example, r goes from (2,2) 96×26 to (3,3), so the face and caption look pushed in.
    r.translate(1, 1);
  } else {
    // Raised: the Windows-style frame is 2 pixels deep, so r becomes (3,3) 94×24 in the example.
    qDrawWinButton(&painter, r, pal, false, nullptr);
    r.adjust(2, 2, -2, -2);
  }
  painter.fillRect(r, backColor_);

  // The caption: one centred line, or embossed when disabled.
  const int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
  if (!disabled) {
    painter.setPen(foreColor_);
    painter.drawText(r, flags, text());
  } else {
    painter.setPen(pal.color(QPalette::Light));
    // Disabled text is drawn twice: a light copy one pixel down and right, then the dark one on
    // top, which gives the embossed look.
    painter.drawText(r.translated(1, 1), flags, text());
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawText(r, flags, text());
  }

  // The focus rectangle, 4 pixels inside the edge.
  if (focusedLook_ && focus) {
    QPen dotted(Qt::black, 1, Qt::DotLine);
    painter.setPen(dotted);
    painter.setBrush(Qt::NoBrush);
    // The focus rectangle is measured from the untouched start rect, so it does not move with the
    // pressed shift. For 100×30 it is drawn at (4,4) 91×21.
    painter.drawRect(start.adjusted(4, 4, -5, -5));
  }
  painter.restore();
}

}  // namespace mavrel
