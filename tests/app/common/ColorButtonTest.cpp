// The colour button: hover swaps the face colour and puts it back, equal
// values repaint nothing, and each state draws its own face (pixels of the
// button drawn into an image).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "app/common/ColorButton.h"

namespace mavrel {
namespace {

QImage Draw(TColorButton& b, unsigned state) {
  QImage image(b.size(), QImage::Format_RGB32);
  image.fill(Qt::gray);
  QPainter painter(&image);
  painter.setFont(b.font());
  b.DrawButton(painter, QRect(QPoint(0, 0), b.size()), state);
  return image;
}

void Enter(TColorButton& b) {
  QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(&b, &e);
}

void Leave(TColorButton& b) {
  QEvent e(QEvent::Leave);
  QCoreApplication::sendEvent(&b, &e);
}

TEST(ColorButtonTest, HoverSwapsTheFaceAndEqualValuesRepaintNothing) {
  TColorButton b("Cancel");
  b.SetBackColor(Qt::magenta);
  b.SetForeColor(Qt::white);
  b.SetHoverColor(Qt::red);
  const int repaints = b.RepaintRequests();
  b.SetBackColor(Qt::magenta);
  b.SetForeColor(Qt::white);
  b.SetHoverColor(Qt::red);
  EXPECT_EQ(b.RepaintRequests(), repaints);

  Enter(b);
  EXPECT_EQ(b.BackColor(), QColor(Qt::red));
  b.SetBackColor(Qt::green);  // assigned while the pointer is over it
  Leave(b);
  EXPECT_EQ(b.BackColor(), QColor(Qt::magenta));

  // Hover colour equal to the face: nothing changes, nothing repaints.
  b.SetHoverColor(Qt::magenta);
  const int before = b.RepaintRequests();
  Enter(b);
  Leave(b);
  EXPECT_EQ(b.BackColor(), QColor(Qt::magenta));
  EXPECT_EQ(b.RepaintRequests(), before);
}

TEST(ColorButtonTest, EachStateDrawsItsFace) {
  TColorButton b("OK");
  b.resize(80, 30);
  b.SetBackColor(Qt::blue);
  b.SetForeColor(Qt::yellow);
  auto count = [](const QImage& image, QColor colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour ? 1 : 0;
    return n;
  };

  const QImage plain = Draw(b, 0);
  EXPECT_EQ(plain.pixelColor(40, 5), QColor(Qt::blue));
  EXPECT_NE(plain.pixelColor(0, 0), QColor(Qt::blue));  // the frame
  EXPECT_GT(count(plain, Qt::yellow), 0);               // the caption

  // Disabled: embossed, whatever ForeColor is.
  const QImage disabled = Draw(b, TColorButton::odsDisabled);
  EXPECT_EQ(count(disabled, Qt::yellow), 0);

  // Pressed: the face moves one pixel right and down.
  const QImage pressed = Draw(b, TColorButton::odsSelected);
  EXPECT_EQ(pressed.pixelColor(1, 1), b.palette().color(QPalette::Button));
  EXPECT_EQ(pressed.pixelColor(79, 15), QColor(Qt::blue));
  EXPECT_NE(plain.pixelColor(79, 15), QColor(Qt::blue));

  // Focused: the 1-pixel outline; with the default look also the focus rectangle 4 pixels in.
  const QImage focusOnly = Draw(b, TColorButton::odsFocus);
  EXPECT_EQ(focusOnly.pixelColor(0, 15), QColor(Qt::black));
  EXPECT_EQ(focusOnly.pixelColor(4, 15), QColor(Qt::blue));
  b.SetButtonStyle(true);
  const QImage focused = Draw(b, TColorButton::odsFocus);
  EXPECT_EQ(focused.pixelColor(0, 15), QColor(Qt::black));
  EXPECT_EQ(count(focused, Qt::black) - count(focusOnly, Qt::black) > 20, true);
  // The default look without focus: the outline only.
  const QImage lookOnly = Draw(b, 0);
  EXPECT_EQ(lookOnly.pixelColor(0, 15), QColor(Qt::black));
  EXPECT_EQ(count(lookOnly, Qt::black), count(focusOnly, Qt::black));
}

// The four looks as a window shows them. With MAVREL_SHOTS set to a folder
// (run under Xvfb) the pictures are written there as PNG files.
TEST(ColorButtonTest, WindowShowsEachLook) {
  QWidget window;
  window.resize(140, 60);
  TColorButton b("Cancel", &window);
  b.setGeometry(20, 15, 100, 30);
  b.SetBackColor(QColor(128, 0, 128));
  b.SetForeColor(Qt::white);
  b.SetHoverColor(Qt::red);
  window.show();
  const QByteArray folder = qgetenv("MAVREL_SHOTS");
  auto shot = [&](const char* name) {
    const QImage image = b.grab().toImage();
    if (!folder.isEmpty()) image.save(QString::fromLocal8Bit(folder) + "/colorbutton-" + name + ".png");
    return image;
  };
  const QPoint middle(50, 8);
  EXPECT_EQ(shot("plain").pixelColor(middle), QColor(128, 0, 128));
  Enter(b);
  EXPECT_EQ(shot("hovered").pixelColor(middle), QColor(Qt::red));
  Leave(b);
  QApplication::setActiveWindow(&window);
  b.setFocus();
  b.SetButtonStyle(true);
  const QImage focused = shot("focused");
  EXPECT_EQ(focused.pixelColor(0, 15), QColor(Qt::black));
  b.setEnabled(false);
  const QImage disabled = shot("disabled");
  EXPECT_EQ(disabled.pixelColor(middle), QColor(128, 0, 128));
}

}  // namespace
}  // namespace mavrel
