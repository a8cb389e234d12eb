// Frenwick's window as the X server shows it: the gradient runs from lime
// at the top right toward blue at the bottom left, the memo is pale yellow,
// and both buttons show their faces.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "app/common/ColorButton.h"
#include "upgrade/MainForm.h"
#include "upgrade/PanelFill.h"

namespace frenwick {
namespace {

TEST(Screenshot, GradientMemoAndButtons) {
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  QTemporaryDir install;
  quint16 deadPort = 0;
  {
    QTcpServer s;
    ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
    deadPort = s.serverPort();
  }
  TUpgradeSettings settings;
  settings.DownloadBase = QStringLiteral("https://127.0.0.1:%1/").arg(deadPort);
  // The pointer rests in the screen's middle, over the cancel button of the
  // centred window, which would show its hover colour.
  QCursor::setPos(QPoint(1, 1));
  TMainForm form(settings, install.path());
  QSignalSpy checked(&form, &TMainForm::ConnectionChecked);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(checked.count() > 0 || checked.wait(10000));
  emit form.Selecta->activated(0);
  QTest::qWait(300);

  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QImage shot = screen->grabWindow(form.winId()).toImage();
  if (const char* path = getenv("MAVREL_SCREENSHOT")) shot.save(QString::fromLocal8Bit(path));
  ASSERT_FALSE(shot.isNull());

  auto at = [&](QWidget* w, QPoint p) { return QColor(shot.pixel(w->mapTo(&form, p))); };
  QWidget* panel = form.BodyPanel;
  const int memoTop = form.Memo1->geometry().top();
  // Near the top right: lime; near the bottom left above the memo: mostly blue.
  QColor topRight = at(panel, QPoint(panel->width() - 6, 5));
  QColor lowLeft = at(panel, QPoint(5, memoTop - 5));
  EXPECT_GT(topRight.green(), 230) << topRight.name().toStdString();
  EXPECT_LT(topRight.blue(), 30) << topRight.name().toStdString();
  EXPECT_GT(lowLeft.blue(), lowLeft.green()) << lowLeft.name().toStdString();
  // The gradient moves one way along the diagonal.
  QColor middle = at(panel, QPoint(panel->width() / 2, memoTop / 2));
  EXPECT_LT(middle.green(), topRight.green());
  EXPECT_GT(middle.blue(), topRight.blue());

  EXPECT_EQ(at(form.Memo1->viewport(), QPoint(10, 10)), QColor(255, 255, 196));
  EXPECT_EQ(at(form.CancelBtn, QPoint(5, 5)), QColor(0, 255, 0));
  EXPECT_EQ(at(form.CheckBtn, QPoint(5, 5)), QColor(0, 0, 255));
}

}  // namespace
}  // namespace frenwick
