// The contacts on the main window's Clients page, striped by the scheme,
// photographed on a real X server: record 1 in colour 4, record 2 in the
// grid's own colour 3, and so on.
#include <QGuiApplication>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {
namespace {

using namespace desktop::ui;

class StripedGridTest : public TShellTest {};

TEST_F(StripedGridTest, OddRecordsInColourFourEvenInColourThree) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  // The contacts grid, striped by the scheme when the page is built.
  TDBGrid* grid = form.NamesGrid;
  const QColor colour3 = ToQColor(StringToColor(form.Settings().Grad3Colour));
  const QColor colour4 = ToQColor(StringToColor(form.Settings().Grad4Colour));
  SetDataBackground(grid, colour3);
  form.StripeGrid(grid);
  form.AdminMode = "y";  // every column shown, the first ones too
  form.PageControl->SetActivePage(form.TabClients);
  form.resize(1024, 768);  // the default size: the two-row Clients head leaves room for the rows
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.Data().Names->First();
  QTest::qWait(300);

  QImage shot = form.screen()->grabWindow(form.winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  if (const char* path = getenv("MAVREL_SCREENSHOT")) shot.save(QString::fromLocal8Bit(path));
  QTableView* view = grid->View();
  const QPoint origin = view->viewport()->mapTo(&form, QPoint(0, 0));
  const int rows = grid->Model()->rowCount();
  ASSERT_GE(rows, 4);
  const int x = origin.x() + view->columnWidth(0) - 3;
  for (int row = 1; row < rows; ++row) {  // row 0 holds the current cell
    const QRect cell = view->visualRect(grid->Model()->index(row, 0));
    const QColor pixel =
        shot.pixelColor(x * shot.width() / form.width(), (origin.y() + cell.top() + 2) * shot.height() / form.height());
    EXPECT_EQ(pixel, row % 2 == 0 ? colour4 : colour3) << "record " << row + 1;
  }
  // Record 1 beside its current cell.
  const QRect first = view->visualRect(grid->Model()->index(0, 1));
  EXPECT_EQ(shot.pixelColor((origin.x() + first.right() - 3) * shot.width() / form.width(),
                            (origin.y() + first.top() + 2) * shot.height() / form.height()),
            colour4);
}

}  // namespace
}  // namespace mavrel::test
