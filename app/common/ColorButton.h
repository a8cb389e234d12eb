// TColorButton: the push button of both programs whose face, caption and
// hover colours can be set. It paints itself: a frame (sunken while pressed),
// the face in BackColor, the caption in ForeColor (embossed when disabled),
// and for the focused button an outline and a focus rectangle.
//
// Hovering swaps BackColor: entering saves the face colour and shows
// HoverColor; leaving puts the saved colour back (so a face colour assigned
// while the pointer is over the button gives way when it leaves). Setting a
// colour to its current value repaints nothing.
#pragma once

#include <QColor>
#include <QPushButton>

namespace mavrel {

class TColorButton : public QPushButton {
  Q_OBJECT

 public:
  // Owner-draw item states the drawing takes.
  static constexpr unsigned odsSelected = 1;
  static constexpr unsigned odsDisabled = 4;
  static constexpr unsigned odsFocus = 16;

  explicit TColorButton(const QString& caption = QString(), QWidget* parent = nullptr);

  QColor BackColor() const { return backColor_; }
  void SetBackColor(const QColor& color);
  QColor ForeColor() const { return foreColor_; }
  void SetForeColor(const QColor& color);
  QColor HoverColor() const { return hoverColor_; }
  void SetHoverColor(const QColor& color);

  // Whether the button carries the default-button look (set as focus and
  // default change); a change repaints.
  bool FocusedLook() const { return focusedLook_; }
  void SetButtonStyle(bool isDefault);

  // Draws the button into `painter` over `rect` for the item state `state`.
  void DrawButton(QPainter& painter, const QRect& rect, unsigned state);
  // How many repaints the button asked for (for tests of "no change, no repaint").
  int RepaintRequests() const { return repaints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Repaint();

  QColor savedColor_;
  bool focusedLook_ = false;
  QColor backColor_;
  QColor foreColor_;
  QColor hoverColor_;
  int repaints_ = 0;
};

}  // namespace mavrel
