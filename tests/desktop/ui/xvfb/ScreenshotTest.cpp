// Runs on a real X server (Xvfb): the grid is drawn by the window system's
// paint cycle, and the screen itself is photographed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include "platform/data/DataSource.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/Form.h"
#include "tests/desktop/ui/support/VectorDataSet.h"

namespace desktop::ui {
namespace {

TEST(Screenshot, GridAndNavigatorWithStripesByRecordNumber) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  testing::TVectorDataSet ds;
  ds.AddIdAndName();
  ds.Open();
  ds.Load(10);
  platform::data::TDataSource source;
  source.SetDataSet(&ds);

  const QColor background(0xFF, 0xFF, 0xE0), stripe(0x80, 0xC0, 0xFF);
  TForm form;
  form.SetCaption("Grid");
  auto* layout = new QVBoxLayout(form.Client());
  auto* grid = new TDBGrid;
  auto* nav = new TDBNavigator;
  layout->addWidget(nav);
  layout->addWidget(grid);
  nav->SetDataSource(&source);
  nav->SetVisibleButtons(527);
  grid->SetDataSource(&source);
  grid->SetOnDrawColumnCell([&](const QRect& rect, int dataCol, TColumn* column, TGridDrawState state) {
    // Odd records are striped; the drawn row is the active record.
    grid->Canvas().brush = ds.RecNo() % 2 == 1 ? stripe : background;
    grid->DefaultDrawColumnCell(rect, dataCol, column, state);
  });
  form.resize(360, 260);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ds.MoveBy(7);  // the window scrolls: stripes must follow record numbers, not rows
  QTest::qWait(200);

  QScreen* screen = form.screen();
  QImage shot = screen->grabWindow(form.winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  if (const char* path = getenv("MAVREL_SCREENSHOT")) shot.save(QString::fromLocal8Bit(path));

  QTableView* view = grid->View();
  QPoint origin = view->viewport()->mapTo(&form, QPoint(0, 0));
  int rows = grid->Model()->rowCount();
  ASSERT_GE(rows, 4);
  int x = origin.x() + view->columnWidth(0) - 3;  // right end of the ID cell: background only
  int firstRecNo = ds.RecNo() - view->currentIndex().row();
  for (int row = 0; row < rows; ++row) {
    QRect cell = view->visualRect(grid->Model()->index(row, 0));
    QColor pixel = shot.pixelColor(x * shot.width() / form.width(), (origin.y() + cell.top() + 2) * shot.height() / form.height());
    int recNo = firstRecNo + row;
    if (row == view->currentIndex().row()) continue;  // the current cell is not under test
    EXPECT_EQ(pixel, recNo % 2 == 1 ? stripe : background) << "row " << row << " record " << recNo;
  }
  EXPECT_TRUE(nav->ButtonVisible(nbRefresh));
  EXPECT_FALSE(nav->ButtonVisible(nbInsert));
  ds.Close();
}

}  // namespace
}  // namespace desktop::ui
