// The main window's colour scheme: what colours 1 to 4 paint, the striped
// grid rows, the proportional resize and the pointer's snap onto a modal
// window's focused button. Controls are found by name, so a page built
// later is painted as soon as its controls carry the names below.
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

#include "app/shell/ColourForm.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/GridStriping.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Header panels: colour 1 to colour 2.
const char* const kHeaderPanels[] = {
    "CalHead",    "TealPanel",  "DiaryHeadPanel", "ClientHead", "ClientHead1", "QMHead",
    "QMHead1",    "ProcHead",   "ProcHead1",      "WIHead",     "WIhead1",     "FormzHead",
    "FormzHead1", "QPHead",     "QPHead1",        "OTPhead",    "OTPhead1",    "CIhead",
    "CIhead1",    "IEHead",     "IEHead1",        "MRHead",     "MRHead1",     "LocalHead",
    "AdminHead",  "AdminHead1", "AdminHead2",     "OwnerPanel", "PresHead"};

// Scheme buttons: colour 2 to colour 1, the reverse of the panels.
const char* const kSchemeButtons[] = {
    "NowBtn",           "MateBtn",         "QMApproveBtn",   "ProcApproveBtn",    "WIapproveBtn",
    "QPapproveBtn",     "FormzApproveBtn", "OTPapproveBtn",  "IEapproveBtn",      "ReviewersQMbtn",
    "ReviewersProcbtn", "ReviewersWIbtn",  "ReviewersQPbtn", "ReviewersFormzBtn", "ReviewersOTPbtn",
    "PrintMR",          "MRfontBtn",       "AdminBtn",       "AdminOffBtn",       "PresBtn",
    "PresOffBtn",       "FontBtn1",        "FontBtn2",       "FontBtn3",          "FontBtn4"};

// Review labels: their text in colour 1.
const char* const kReviewLabels[] = {"ReviewFlashQM", "ReviewFlashProc",  "ReviewFlashWI",
                                     "ReviewFlashQP", "ReviewFlashFormz", "ReviewFlashOTP"};

// Data backgrounds: colour 3.
const char* const kDataBackgrounds[] = {
    "ToDo",   "DiaryGrid", "Calendar",  "Daytime",   "NamesGrid", "ClientNotes", "QMgrid",
    "QMdoc1", "ProcGrid",  "ProcDoc1",  "WIgrid",    "WIdoc1",    "FormzGrid",   "FormzDoc1",
    "QPgrid", "QPdoc1",    "OTPgrid",   "OTPdoc1",   "CIgrid",    "CIdoc1",      "IEgrid",
    "MRgrid", "MRdoc1",    "GradeGrid", "LevelGrid", "GLMemo",    "PresGrid",    "MemoPres"};

// The grids whose columns follow the window's width, in this order.
const char* const kResizedGrids[] = {"CIgrid",  "FormzGrid", "GradeGrid", "IEgrid", "LevelGrid", "NamesGrid",
                                     "OTPgrid", "PresGrid",  "ProcGrid",  "QMgrid", "QPgrid",    "WIgrid"};

QColor Colour(const QString& text) {
  return ToQColor(StringToColor(text));
}

// A width scaled by now / before, to the nearest pixel (halves away from zero).
int Scaled(int width, int now, int before) {
  return static_cast<int>(std::lround(static_cast<double>(width) * now / before));
}

}  // namespace

void TMainForm::ApplyScheme(const QString& colour1, const QString& colour2, const QString& colour3) {
  const QColor c1 = Colour(colour1), c2 = Colour(colour2), c3 = Colour(colour3);
  for (const char* name : kHeaderPanels) SetGradientColours(findChild<QWidget*>(name), c1, c2);
  for (const char* name : kSchemeButtons) SetGradientColours(findChild<QWidget*>(name), c2, c1);
  for (const char* name : kReviewLabels) SetFontColour(findChild<QWidget*>(name), c1);
  for (const char* name : kDataBackgrounds) SetDataBackground(findChild<QWidget*>(name), c3);
}

void TMainForm::PaintSchemeAtCreate() {
  const QColor c1 = Colour(settings_.Grad1Colour), c2 = Colour(settings_.Grad2Colour);
  const QColor c3 = Colour(settings_.Grad3Colour);
  for (const char* name : kHeaderPanels) SetGradientColours(findChild<QWidget*>(name), c1, c2);
  for (const char* name : kDataBackgrounds) SetDataBackground(findChild<QWidget*>(name), c3);
  SetDataBackground(DiaryHead, c3);
}

void TMainForm::PaintSchemeAtShow() {
  const QColor c1 = Colour(settings_.Grad1Colour), c2 = Colour(settings_.Grad2Colour);
  for (const char* name : kSchemeButtons) SetGradientColours(findChild<QWidget*>(name), c2, c1);
  for (const char* name : kReviewLabels) SetFontColour(findChild<QWidget*>(name), c1);
  schemeShown_ = true;
}

void TMainForm::Colours2Click() {
  TColourForm colours(*this);
  colours.ShowModal();
}

void TMainForm::StripeGrid(TDBGrid* grid) {
  if (grid == nullptr) return;
  grid->SetOnDrawColumnCell(
      [this, grid](const QRect& rect, int dataCol, TColumn* column, TGridDrawState state) {
        NamesGridDrawColumnCell(grid, rect, dataCol, column, state);
      });
}

void TMainForm::NamesGridDrawColumnCell(TDBGrid* grid, const QRect& rect, int dataCol, TColumn* column,
                                        TGridDrawState state) {
  DrawStripedCell(*grid, Colour(settings_.Grad4Colour), rect, dataCol, column, state);
}

void TMainForm::FormResize() {
  const int now = width();
  // Before the first show there is no width to scale from: only note this one.
  if (!schemeShown_ || PreviousFormWidth <= 0) {
    PreviousFormWidth = now;
    return;
  }
  const int before = PreviousFormWidth;
  if (now == before) return;
  for (const char* name : kResizedGrids) {
    auto* grid = findChild<TDBGrid*>(name);
    if (grid == nullptr) continue;
    for (int i = 0; i < grid->Columns().Count(); ++i) {
      TColumn* column = grid->Columns()[i];
      column->SetWidth(Scaled(column->Width(), now, before));
    }
  }
  for (QLineEdit* edit : {ABN, Addr1, Addr2, Addr3, Addr4, Addr5, Addr6})
    if (edit != nullptr) edit->resize(Scaled(edit->width(), now, before), edit->height());
  PreviousFormWidth = now;
}

void TMainForm::SnapToDefaultButton() {
  TForm* form = TForm::ActiveForm();
  if (form == nullptr || !form->Modal()) return;
  QWidget* control = form->focusWidget();
  if (qobject_cast<QPushButton*>(control) == nullptr || !SnapToDefaultEnabled()) return;
  const QPoint centre = control->mapToGlobal(QPoint(control->width() / 2, control->height() / 2));
  if (MovePointer) {
    MovePointer(centre);
  } else {
    QCursor::setPos(centre);
  }
}

}  // namespace mavrel
