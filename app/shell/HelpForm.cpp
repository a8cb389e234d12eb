/*
 * Shows the main window's HelpText in a modal viewer with a gradient heading, Copy, Print and
 * Close. The text is read when the viewer is shown: CR LF becomes LF, the text is appended to a
 * read-only plain-text area, and its first line blinks as the heading. Copy takes the shown text;
 * Print builds a report from HelpText as it stands at that moment. ShowHelpForm keeps the viewer
 * on its stack, so it is freed when ShowModal returns.
 */
#include "app/shell/HelpForm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/shell/HelpPrint.h"
#include "app/shell/MainForm.h"
#include "desktop/report/ReportError.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/Shell.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Turns a scheme colour string from the settings into a QColor.
QColor Colour(const QString& text) { return ToQColor(StringToColor(text)); }

}  // namespace

TMsgForm::TMsgForm(TMainForm& mainForm, QWidget* owner)
    : TForm(owner != nullptr ? owner : &mainForm), main_(mainForm) {
  setObjectName("MsgForm");
  SetCaption(" Help Information");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  StatusBar();
  auto* layout = new QVBoxLayout(Client());
  layout->setContentsMargins(0, 0, 0, 0);
  HeadPanel = new TGradientPanel(Client());
  HeadPanel->setObjectName("HeadPanel");
  HeadPanel->setMinimumHeight(40);
  auto* head = new QHBoxLayout(HeadPanel);
  FlashHelp = new TBlinkingLabel("Help   Information", HeadPanel);
  FlashHelp->setObjectName("FlashHelp");
  QFont big = FlashHelp->font();
  big.setPointSize(14);
  big.setBold(true);
  FlashHelp->setFont(big);
  head->addWidget(FlashHelp);
  head->addStretch();
  CopyBtn = new TShapeButton("Copy", HeadPanel);
  CopyBtn->setObjectName("CopyBtn");
  TForm::SetHint(CopyBtn, "Copy Contents to ClipBoard");
  PrintBtn = new TShapeButton("Print", HeadPanel);
  PrintBtn->setObjectName("PrintBtn");
  TForm::SetHint(PrintBtn, "Print  the current document.");
  CloseBtn = new QPushButton(" Close", HeadPanel);
  CloseBtn->setObjectName("CloseBtn");
  head->addWidget(CopyBtn);
  head->addWidget(PrintBtn);
  head->addWidget(CloseBtn);
  layout->addWidget(HeadPanel);
  HMsg = new QTextEdit(Client());
  HMsg->setObjectName("HMsg");
  HMsg->setReadOnly(true);
  HMsg->setAcceptRichText(false);
  HMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(HMsg, 1);

  connect(CopyBtn, &QPushButton::clicked, this, Guard([this] { CopyBtnClick(); }));
  connect(PrintBtn, &QPushButton::clicked, this, Guard([this] { PrintBtnClick(); }));
  connect(CloseBtn, &QPushButton::clicked, this, Guard([this] {
            // Setting mrOk before closing gives ShowModal's caller that result for the Close
            // button; the title-bar close does not set it.
            SetModalResult(mrOk);
            CloseBtnClick();
          }));
  SetOnCreate([this] { FormCreate(); });
  SetOnShow([this] { FormShow(); });
  resize(800, 600);
  // Centres the 800×600 viewer on the main window's frame. Example: a frame centred at (960,540)
  // and a rect centred at (399,299) move the viewer to (561,241).
  if (QWidget* screen = main_.window()) move(screen->geometry().center() - rect().center());
  Created();
}

void TMsgForm::FormCreate() {
  const TShellSettings& s = main_.Settings();
  const QColor c1 = Colour(s.Grad1Colour), c2 = Colour(s.Grad2Colour);
  HeadPanel->SetColors(c1, c2);
  CopyBtn->SetColors(c2, c1);
  PrintBtn->SetColors(c2, c1);
  SetDataBackground(HMsg, Colour(s.Grad3Colour));
}

void TMsgForm::FormShow() {
  QString text = main_.HelpText;
  text.replace("\r\n", "\n");
  // The heading is the first line of everything in the area. For the fixer's text that line is
  // "DATA  MANAGEMENT :".
  HMsg->append(text);
  const QString all = HMsg->toPlainText();
  FlashHelp->setText(all.section('\n', 0, 0));
  FlashHelp->SetBlinking(true);
}

void TMsgForm::CopyBtnClick() {
  CopyBtn->SetColors(Qt::green, Qt::green);
  // Copies the shown text, with LF breaks, rather than HelpText.
  Clipboard().SetAsText(HMsg->toPlainText());
}

void TMsgForm::PrintBtnClick() {
  PrintBtn->SetColors(Qt::green, Qt::green);
  TPrintMsgForm report(main_.HelpText);
  // Through the preview, as every report goes: it prints, or saves a PDF
  // where the machine has no printer.
  try {
    // Only EReportError is turned into a message here; any other exception passes on to the
    // caller.
    report.Present();
  } catch (const desktop::report::EReportError& e) {
    ErrorBox(QString("The help text could not be printed: ") + e.what());
  }
}

void ShowHelpForm(TMainForm& mainForm, QWidget* owner) {
  TMsgForm viewer(mainForm, owner);
  viewer.ShowModal();
}

}  // namespace mavrel
