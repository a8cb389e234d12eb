/*
 * Builds the colour window, previews a scheme inside it and saves it. The constructor lays out a
 * header panel with boxes 1 and 2, a grid-and-notes frame with boxes 3 and 4, and Save and Quit
 * buttons, wiring every box to the same change handler. FormCreate and FormShow seed the previews
 * from the main window and the settings. SaveBtnClick repaints the main window, stores the four
 * colour texts in the settings, saves them, redraws the grids and closes.
 */
#include "app/shell/ColourForm.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

#include "app/shell/DialogLook.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/Application.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Registry.h"
#include "desktop/ui/Responder.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Lets a plain widget show a background colour.
void SetBackground(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, c);
  w->setPalette(pal);
  // A plain QFrame or QLabel paints its Window colour only with auto-fill on.
  w->setAutoFillBackground(true);
}

}  // namespace

TColourForm::TColourForm(TMainForm& mainForm) : TForm(&mainForm), main_(mainForm), shadow_(this) {
  setObjectName("ColourForm");
  SetCaption(" Colour Configuration Form");
  // CustomizeWindowHint limits the frame to the listed hints: a title, a system menu and a close
  // button, with no minimise or maximise.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  StatusBar();
  auto* layout = new QVBoxLayout(Client());
  auto box = [this](const char* name, QWidget* parent) {
    auto* b = new TColorBox(parent);
    b->setObjectName(name);
    TForm::SetHint(b, "Select new colour");
    // Every box runs the same handler, which rereads all four boxes, so it does not matter which
    // box changed.
    b->SetOnChange([this] { ColorBox1Change(); });
    return b;
  };

  HeadPanel = new TGradientPanel(Client());
  HeadPanel->setObjectName("HeadPanel");
  auto* head = new QHBoxLayout(HeadPanel);
  head->addWidget(new QLabel("Headers", HeadPanel));
  ColorBox1 = box("ColorBox1", HeadPanel);
  ColorBox2 = box("ColorBox2", HeadPanel);
  head->addWidget(ColorBox1);
  head->addWidget(ColorBox2);
  layout->addWidget(HeadPanel);

  GridNotes = new QFrame(Client());
  GridNotes->setObjectName("GridNotes");
  auto* notes = new QGridLayout(GridNotes);
  notes->addWidget(new QLabel("Grid & Notes Color", GridNotes), 0, 0);
  ColorBox3 = box("ColorBox3", GridNotes);
  notes->addWidget(ColorBox3, 0, 1);
  AltLabel = new QLabel("Alternate Grid Rows", GridNotes);
  AltLabel->setObjectName("AltLabel");
  notes->addWidget(AltLabel, 1, 0);
  ColorBox4 = box("ColorBox4", GridNotes);
  notes->addWidget(ColorBox4, 1, 1);
  layout->addWidget(GridNotes);

  auto* buttons = new QHBoxLayout;
  SaveBtn = new TShapeButton("Save", Client());
  SaveBtn->setObjectName("SaveBtn");
  TForm::SetHint(SaveBtn, "Save new colours and close.");
  QuitBtn = new TShapeButton("Quit", Client());
  QuitBtn->setObjectName("QuitBtn");
  TForm::SetHint(QuitBtn, "Quit without saving colours.");
  buttons->addStretch();
  buttons->addWidget(SaveBtn);
  buttons->addWidget(QuitBtn);
  layout->addLayout(buttons);
  connect(SaveBtn, &QPushButton::clicked, this, Guard([this] { SaveBtnClick(); }));
  connect(QuitBtn, &QPushButton::clicked, this, Guard([this] { QuitBtnClick(); }));

  SetOnCreate([this] { FormCreate(); });
  SetOnShow([this] { FormShow(); });
  // Sizing comes before centring so that rect() already has the final size.
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  Created();
}

void TColourForm::FormCreate() {
  const TShellSettings& s = main_.Settings();
  // The header preview starts from what the main window's headers show now.
  if (auto* calHead = main_.findChild<TGradientPanel*>("CalHead")) {
    HeadPanel->SetColors(calHead->StartColor(), calHead->EndColor());
  } else {
    HeadPanel->SetColors(SchemeColour(s.Grad1Colour), SchemeColour(s.Grad2Colour));
  }
  QWidget* diaryGrid = main_.findChild<QWidget*>("DiaryGrid");
  // The frame takes DiaryGrid's current data background, or colour 3 when that grid does not
  // exist.
  SetBackground(GridNotes, diaryGrid != nullptr ? DataBackground(diaryGrid) : SchemeColour(s.Grad3Colour));
  // The boxes start from the stored texts, so they can differ from a live preview until a box is
  // changed.
  ColorBox1->SetSelected(StringToColor(s.Grad1Colour));
  ColorBox2->SetSelected(StringToColor(s.Grad2Colour));
  ColorBox3->SetSelected(StringToColor(s.Grad3Colour));
  ColorBox4->SetSelected(StringToColor(s.Grad4Colour));
}

void TColourForm::PreviewButtons(const QColor& colour2, const QColor& colour1) {
  SaveBtn->SetColors(colour2, colour1);
  QuitBtn->SetColors(colour2, colour1);
}

void TColourForm::FormShow() {
  const TShellSettings& s = main_.Settings();
  // Buttons run from colour 2 to colour 1, the reverse of the header panel.
  PreviewButtons(SchemeColour(s.Grad2Colour), SchemeColour(s.Grad1Colour));
  SetBackground(AltLabel, SchemeColour(s.Grad4Colour));
}

void TColourForm::ColorBox1Change() {
  const QColor c1 = ToQColor(ColorBox1->Selected()), c2 = ToQColor(ColorBox2->Selected());
  HeadPanel->SetColors(c1, c2);
  SetBackground(GridNotes, ToQColor(ColorBox3->Selected()));
  SetBackground(AltLabel, ToQColor(ColorBox4->Selected()));
  // The same reversed order as in FormShow.
  PreviewButtons(c2, c1);
}

void TColourForm::SaveBtnClick() {
  Screen().SetCursor(crHourGlass);
  // The texts are computed once, so what is painted and what is stored cannot differ.
  const QString texts[] = {ColorToString(ColorBox1->Selected()), ColorToString(ColorBox2->Selected()),
                           ColorToString(ColorBox3->Selected()), ColorToString(ColorBox4->Selected())};
  // Only colours 1 to 3 are painted here; colour 4 is handled by the grid redraw below.
  main_.ApplyScheme(texts[0], texts[1], texts[2]);
  TShellSettings& s = main_.Settings();
  s.Grad1Colour = texts[0];
  s.Grad2Colour = texts[1];
  s.Grad3Colour = texts[2];
  s.Grad4Colour = texts[3];
  try {
    s.SaveColours();
  } catch (const ERegistryException&) {
    Screen().SetCursor(crDefault);
    MessageDlg("Colour Registry Exception 01: Registry Read Error.", mtError, mbOK);
  }
  Screen().SetCursor(crDefault);
  // Colour 4 needs no painting: the striped grids read it when they draw.
  for (TDBGrid* grid : main_.findChildren<TDBGrid*>()) grid->View()->viewport()->update();
  Close();
}

}  // namespace mavrel
