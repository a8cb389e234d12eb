// The colour scheme: the colour window's Save and Quit, striped grid rows,
// the proportional resize and the pointer's snap to a modal window's button.
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/ColourForm.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/GradientControls.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {
namespace {

using namespace desktop::ui;

class ColourSchemeTest : public TShellTest {};

TEST_F(ColourSchemeTest, SaveStoresAndPaintsTheSchemeQuitChangesNothing) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  {
    TColourForm colours(form);
    EXPECT_EQ(colours.ColorBox1->Selected(), clBlue);
    colours.ColorBox1->SetSelected(clTeal);
    colours.ColorBox4->SetSelected(clYellow);
    // ColorBox1Change is called by hand once the boxes are set, so the preview redraws from them
    // while the main window's head must keep its old colour.
    colours.ColorBox1Change();
    // The preview stays inside the window.
    EXPECT_EQ(colours.HeadPanel->StartColor(), ToQColor(clTeal));
    // The window's Save button takes box one as its end colour, the reverse of the head panel's
    // order.
    EXPECT_EQ(colours.SaveBtn->EndColor(), ToQColor(clTeal));
    EXPECT_EQ(form.LocalHead->StartColor(), ToQColor(clBlue));
    colours.Show();
    // Quit while the window is shown: the registry, the settings and the main head must all stay
    // as they were.
    colours.QuitBtn->click();
  }
  // The registry still holds no Grad1Str after Quit.
  EXPECT_EQ(RegistryValue("Grad1Str"), "(none)");
  // The setting keeps the decimal text it held before the window opened.
  EXPECT_EQ(form.Settings().Grad1Colour.toStdString(), "16711680");
  EXPECT_EQ(form.LocalHead->StartColor(), ToQColor(clBlue));
  {
    TColourForm colours(form);
    colours.ColorBox1->SetSelected(clTeal);
    colours.ColorBox2->SetSelected(0x00123456);
    colours.ColorBox3->SetSelected(clWhite);
    colours.ColorBox4->SetSelected(clYellow);
    colours.Show();
    // Save writes all four boxes, hides the window and repaints the main window before the block
    // ends.
    colours.SaveBtn->click();
    EXPECT_FALSE(colours.isVisible());
  }
  EXPECT_EQ(RegistryValue("Grad1Str"), "clTeal");
  // A colour with no name is stored as $ followed by eight hex digits.
  EXPECT_EQ(RegistryValue("Grad2Str"), "$00123456");
  EXPECT_EQ(RegistryValue("Grad3Str"), "clWhite");
  EXPECT_EQ(RegistryValue("Grad4Str"), "clYellow");
  EXPECT_EQ(form.LocalHead->StartColor(), ToQColor(clTeal));
  // Box two becomes the head panels' end colour but the buttons' start colour, and box one the
  // buttons' end colour.
  EXPECT_EQ(form.LocalHead->EndColor(), ToQColor(0x00123456));
  EXPECT_EQ(form.FontBtn1->StartColor(), ToQColor(0x00123456));
  EXPECT_EQ(form.AdminBtn->EndColor(), ToQColor(clTeal));
  // Every head panel of the window follows, the Admin page's included.
  for (TGradientPanel* panel : form.findChildren<TGradientPanel*>())
    EXPECT_EQ(panel->StartColor(), ToQColor(clTeal)) << panel->objectName().toStdString();

  // A registry that refuses: told, and the colours hold for this run.
  form.Settings().BeforeRegistryWrite = [](const QString&) { throw ERegistryException("refused"); };
  // One OK answers the error box raised by the refused write.
  responder_.AnswerMessage(mrOk);
  {
    TColourForm colours(form);
    colours.ColorBox1->SetSelected(clMaroon);
    colours.Show();
    colours.SaveBtn->click();
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{"Colour Registry Exception 01: Registry Read Error."});
  // The setting and the head take maroon for this run even though the registry refused it.
  EXPECT_EQ(form.Settings().Grad1Colour.toStdString(), "clMaroon");
  EXPECT_EQ(form.LocalHead->StartColor(), ToQColor(clMaroon));
  // Cleared so that registry writes after this point are not refused.
  form.Settings().BeforeRegistryWrite = {};
}

TEST_F(ColourSchemeTest, OddRecordsOfAStripedGridAreDrawnInColourFour) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  auto* grid = new TDBGrid(form.TabClients);
  grid->setGeometry(0, 0, 400, 300);
  grid->SetDataSource(form.Data().NamesSource);
  form.PageControl->SetActivePage(form.TabClients);
  // Striping is applied only after the grid has its data source and the Clients page is active.
  form.StripeGrid(grid);
  form.Data().Names->First();
  // Lets the grid lay out and paint before its viewport is grabbed.
  QCoreApplication::processEvents();
  QTableView* view = grid->View();
  const QImage image = view->viewport()->grab().toImage();
  // The stripe colour comes from the Grad4Colour text, the setting that colour box four saves.
  const QColor stripe = ToQColor(StringToColor(form.Settings().Grad4Colour));
  // Each sample is taken three pixels left of column 0's right edge and two below the row's top,
  // inside the cell: view rows 0 and 2 (the first and third records) must be the stripe colour,
  // and rows 1 and 3 must not.
  const int x = view->columnWidth(0) - 3;
  for (int row = 0; row < 4; ++row) {
    const int y = view->rowViewportPosition(row) + 2;
    EXPECT_EQ(image.pixelColor(x, y) == stripe, row % 2 == 0) << "row " << row;
  }
}

TEST_F(ColourSchemeTest, ColumnsFollowTheWindowsWidthOnceItHasBeenShown) {
  MakeData();
  KnownOwner();
  TMainFormOptions options;
  options.ProgramFolder = QString::fromStdString(home_);
  options.SignIn = As(1);
  // Built directly instead of through Start, so the window can be resized before it has ever been
  // shown.
  form_ = new TMainForm(options);
  TMainForm& form = *form_;
  auto* grid = new TDBGrid(form.TabQM);
  grid->setObjectName("QMgrid");
  grid->SetDataSource(form.Data().NamesSource);
  TColumn* column = grid->Columns().Add();
  column->SetFieldName("Surname");
  column->SetWidth(75);
  // Before the first show a resize only notes the width.
  form.resize(800, 600);
  // FormResize is called by hand because Qt holds back a hidden widget's resize event until the
  // widget is shown.
  form.FormResize();
  EXPECT_EQ(form.PreviousFormWidth, 800);
  EXPECT_EQ(column->Width(), 75);
  form.Show();
  // The first show must keep 800 as the width the next resize is measured against.
  ASSERT_EQ(form.width(), 800);
  form.resize(1000, 600);
  // Each column width is scaled by the new width over the previous one and rounded: 75 × 1000 /
  // 800 gives 94.
  EXPECT_EQ(column->Width(), 94);  // 93.75
  EXPECT_EQ(form.PreviousFormWidth, 1000);
  form.resize(800, 600);
  // Scaling back starts from the rounded 94: 94 × 800 / 1000 rounds to 75 again.
  EXPECT_EQ(column->Width(), 75);  // 75.2
}

TEST_F(ColourSchemeTest, ThePointerSnapsToAModalWindowsFocusedButtonOnlyWhenAsked) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    form.ForceSnapToDefault(on);
    const QPoint away(3, 4);
    QPoint pointer = away;
    // The hook replaces the real cursor move, so the test reads where the form would put the
    // pointer.
    form.MovePointer = [&pointer](const QPoint& to) { pointer = to; };
    TForm dialog(&form);
    dialog.setGeometry(100, 100, 300, 200);
    auto* layout = new QVBoxLayout(dialog.Client());
    // The stretch pushes the button to the dialog's bottom, so its centre differs from the
    // dialog's own centre.
    layout->addStretch();
    auto* button = new QPushButton("Later", dialog.Client());
    layout->addWidget(button);
    button->setFocus();
    QPoint seen, centre;
    // Runs once the modal loop is going. It records the pointer, works out the button's centre in
    // screen coordinates and closes the dialog so that ShowModal returns.
    QTimer::singleShot(0, [&] {
      seen = pointer;
      centre = button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2));
      dialog.Close();
    });
    dialog.ShowModal();
    // With snapping off, the pointer must still be at (3, 4).
    EXPECT_EQ(seen, on ? centre : away);
  }
  // Cleared because the hook refers to a point that lived only inside the loop.
  form.MovePointer = {};
}

}  // namespace
}  // namespace mavrel::test
