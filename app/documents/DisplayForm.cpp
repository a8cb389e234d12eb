/*
 * Shows one figure picture in a modal viewer. OpenFigure makes the figure the shown one in
 * TFigureState, fills the caller's notes memo, and runs a stack-based TDisplayForm. Its FormCreate
 * takes the heading and the picture path from that same state, and FormShow decides whether
 * printing is offered. TFigureImage holds the loaded picture, paints it stretched and reports left
 * clicks through OnClick, which the viewer wires to Close.
 */
#include "app/documents/DisplayForm.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/documents/DocWindowRules.h"
#include "app/documents/DocumentPrintouts.h"
#include "app/documents/FigureGlyphs.h"
#include "app/documents/FigureState.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"

namespace mavrel::documents {

using namespace desktop::ui;

TFigureImage::TFigureImage(QWidget* parent) : QWidget(parent) {}

// The old picture is cleared first, so a failed load leaves an empty area instead of the previous
// figure.
void TFigureImage::LoadFromFile(const QString& path) {
  image_ = QImage();
  update();
  QImageReader reader(path);
  QImage image = reader.read();
  // QImageReader returns a null image for both a missing file and unreadable data, and its
  // errorString names which.
  if (image.isNull())
    throw std::runtime_error("Cannot load the picture " + QDir::toNativeSeparators(path).toStdString() + ": " +
                             reader.errorString().toStdString());
  image_ = std::move(image);
}

void TFigureImage::paintEvent(QPaintEvent*) {
  // With no picture nothing is painted, so the form's black background shows through.
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Drawing into rect() stretches the picture to the widget's whole size, ignoring its aspect
  // ratio.
  painter.drawImage(rect(), image_);
}

void TFigureImage::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left-button release counts, and it does nothing while OnClick is empty.
  if (event->button() == Qt::LeftButton && OnClick) Guarded([this] { OnClick(); });
}

TDisplayForm::TDisplayForm(TMainForm& form, TFigureState& figures, QPlainTextEdit* notes, QWidget* owner)
    : TForm(owner), form_(form), figures_(figures), notes_(notes) {
  setObjectName("DisplayForm");
  SetCaption(" ");
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  auto* root = new QVBoxLayout(Client());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  DocHeadPanel = new TGradientPanel(Client());
  DocHeadPanel->setObjectName("DocHeadPanel");
  DocHeadPanel->setFixedHeight(45);
  auto* head = new QHBoxLayout(DocHeadPanel);
  DocHeader = new QLabel("QUALITY   MANUAL", DocHeadPanel);
  DocHeader->setObjectName("DocHeader");
  DocHeader->setAlignment(Qt::AlignCenter);
  QFont big = DocHeader->font();
  big.setPointSize(14);
  big.setBold(true);
  DocHeader->setFont(big);
  PrintBtn = new TShapeButton("Print", DocHeadPanel);
  PrintBtn->setObjectName("PrintBtn");
  NotesBtn = new TShapeButton("Notes", DocHeadPanel);
  NotesBtn->setObjectName("NotesBtn");
  CloseBtn = new TShapeButton("Close", DocHeadPanel);
  CloseBtn->setObjectName("CloseBtn");
  SetHint(PrintBtn, "Print the current document.");
  SetHint(NotesBtn, "View notes on the current Figure.");
  SetHint(CloseBtn, "Close the form.");
  head->addWidget(PrintBtn);
  head->addWidget(NotesBtn);
  head->addWidget(DocHeader, 1);
  head->addWidget(CloseBtn);
  root->addWidget(DocHeadPanel);
  Panel1 = new QWidget(Client());
  Panel1->setObjectName("Panel1");
  auto* area = new QVBoxLayout(Panel1);
  area->setContentsMargins(0, 0, 0, 0);
  DisplayImage = new TFigureImage(Panel1);
  DisplayImage->setObjectName("DisplayImage");
  DisplayImage->setMinimumSize(400, 300);
  DisplayImage->resize(800, 600);
  SetHint(DisplayImage, "Click to close   . JPG file 800*600 pixels");
  DisplayImage->OnClick = [this] { Close(); };
  area->addWidget(DisplayImage);
  root->addWidget(Panel1, 1);
  resize(800, 645);

  GuardedConnect(PrintBtn, &QPushButton::clicked, this, [this] { PrintBtnClick(); });
  GuardedConnect(NotesBtn, &QPushButton::clicked, this, [this] { NotesBtnClick(); });
  GuardedConnect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });
  SetOnCreate([this] { FormCreate(); });
  SetOnShow([this] { FormShow(); });
  Created();
}

void TDisplayForm::FormCreate() {
  const TShellSettings& s = form_.Settings();
  const QColor c1 = ToQColor(StringToColor(s.Grad1Colour)), c2 = ToQColor(StringToColor(s.Grad2Colour));
  DocHeadPanel->SetColors(c1, c2);
  // The buttons take the head's two colours in reverse order, so they stand out against the panel.
  for (TShapeButton* b : {NotesBtn, PrintBtn, CloseBtn}) b->SetColors(c2, c1);
  DocHeader->setText(figures_.FigureHeading);
  // A picture that cannot be read is reported (logged and shown); the
  // viewer still opens, with an empty picture area.
  Guarded([this] { DisplayImage->LoadFromFile(figures_.ShownFigurePicture); });
}

void TDisplayForm::FormShow() {
  PrintBtn->setVisible(TDocWindowRules::ViewerMayPrint(figures_.FigureHost, form_.UserGrade));
}

void TDisplayForm::NotesBtnClick() {
  // The memo's text is shown only when the figure names a notes file and that file exists.
  // Otherwise the fixed message explains that there are no notes.
  if (!figures_.ShownFigureNotes.isEmpty() && QFile::exists(figures_.ShownFigureNotes)) {
    InformationBox(notes_ != nullptr ? notes_->toPlainText() : QString());
    return;
  }
  InformationBox(
      "No associated Text file resides in the \\Images sub-folder,\r\n\r\n - so no further information is "
      "available about this Image.");
}

void TDisplayForm::PrintBtnClick() {
  // The printout prints the notes as the opening window holds them.
  figures_.ShownFigureNotesText = notes_ != nullptr ? notes_->toPlainText() : QString();
  // A figure hosted by "OTP" prints under the OTP register, and any other host prints under QM.
  LaunchPrintout(form_, figures_.FigureHost == "OTP" ? TRegister::OTP : TRegister::QM, "TPrintDisplay", "PrintBtn");
}

// The order matters: ShowFigure(n) has to run before ShownFigureNotes is read, since it chooses
// the figure. The memo is cleared first, so a figure without a notes file shows none. Unlike the
// viewer, this function dereferences notes, so it must not be null.
void TDisplayForm::OpenFigure(TMainForm& form, TFigureState& figures, int n, QAbstractButton* button,
                              QPlainTextEdit* notes, QWidget* owner) {
  SetFigureGlyph(form, button, "Led.BMP");
  figures.ShowFigure(n);
  notes->clear();
  if (QFile::exists(figures.ShownFigureNotes)) notes->setPlainText(TFigureFiles::ReadNotes(figures.ShownFigureNotes));
  figures.ShownFigureNotesText = notes->toPlainText();
  // The viewer lives on the stack. ShowModal returns only once it is closed, and the viewer is
  // destroyed when this function returns.
  TDisplayForm viewer(form, figures, notes, owner);
  viewer.ShowModal();
}

}  // namespace mavrel::documents
