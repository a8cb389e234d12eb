/*
 * Builds and runs the full-screen window that shows one register's document. Build lays out three
 * parts. The head holds the title, six record captions, eight hidden figure buttons and the print
 * and close buttons. Below it are the rich-text editor and the bottom editing bar. FormCreate
 * paints the panels from the shell's scheme colours. FormShow binds every data-aware control to
 * the register's data source, fills the shared figure state from the page's dataset and reveals
 * only the figure buttons with usable figures. It also turns the user's grade, the page toggle and
 * administrator mode into rights that it writes back to the main window. FormClose ends any open
 * edit before the window goes.
 */
#include "app/documents/DocForm.h"

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/documents/DisplayForm.h"
#include "app/documents/DocCopyGuard.h"
#include "app/documents/DocumentPages.h"
#include "app/documents/DocumentPrintouts.h"
#include "app/documents/FigureGlyphs.h"
#include "app/shell/MainForm.h"
#include "platform/data/Field.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/DBRichEdit.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/PopupMenu.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::documents {

using namespace desktop::ui;

namespace {

// Gives the widget an object name and returns the same pointer, so creating, naming and storing a
// widget fit in one expression.
template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// Converts a scheme colour string from the settings through StringToColor into a QColor.
QColor SchemeColour(const QString& text) { return ToQColor(StringToColor(text)); }

}  // namespace

// How many figure buttons FormShow may reveal, passed to TakeRecord as the figure count. QM gives
// 2, Proc 4, and WI, QP and OTP 8. Forms and any other register give 0, so a Forms window reveals
// no figure button.
int TDocForm::FigureCount(TRegister reg) {
  switch (reg) {
    case TRegister::QM: return 2;
    case TRegister::Proc: return 4;
    case TRegister::WI:
    case TRegister::QP:
    case TRegister::OTP: return 8;
    default: return 0;
  }
}

// A register not listed, such as Forms' neighbours OTP or CI, yields an empty caption.
QString TDocForm::TitleOf(TRegister reg) {
  switch (reg) {
    case TRegister::QM: return " QUALITY  MANUAL";
    case TRegister::Proc: return " PROCEDURES";
    case TRegister::WI: return " WORK  INSTRUCTIONS";
    case TRegister::Forms: return " FORMS";
    case TRegister::QP: return " QUALITY  PLAN";
    default: return {};
  }
}

// Forms is the only register whose figure heading differs from its window title.
QString TDocForm::FigureHeadingOf(TRegister reg) {
  return reg == TRegister::Forms ? QString(" FORMS  MASTERLIST") : TitleOf(reg);
}

// Build runs first so that every widget exists before the show, close and create handlers that use
// them are set.
TDocForm::TDocForm(TMainForm& form, TRegister reg, QWidget* owner) : TForm(owner), form_(form), reg_(reg) {
  setObjectName("DocForm");
  Build();
  SetOnShow([this] { FormShow(); });
  SetOnClose([this](TCloseAction& action) { FormClose(action); });
  SetOnCreate([this] { FormCreate(); });
  Created();
}

// Dereferences the pointer from TDocumentPages::Of without a check, so the main window must
// already own its document pages. Page looks the register's page up again on each call.
TDocumentPages& TDocForm::Pages() const { return *TDocumentPages::Of(form_); }
TRegisterPage& TDocForm::Page() const { return Pages().Page(reg_); }

void TDocForm::Build() {
  SetCaption(" Document Display");
  // The window opens maximized; this is its size when restored, or where no
  // window manager maximizes it: its own least size would overlap the head's
  // captions and hide the text.
  resize(1000, 700);
  setWindowState(Qt::WindowMaximized);
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto* root = new QVBoxLayout(Client());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  DocMemo = Named(new QPlainTextEdit(Client()), "DocMemo");
  DocMemo->hide();

  ManHead = Named(new TGradientPanel(Client()), "ManHead");
  auto* head = new QGridLayout(ManHead);
  DocHeader = Named(new QLabel(ManHead), "DocHeader");
  QFont big = DocHeader->font();
  big.setPointSize(16);
  big.setBold(true);
  DocHeader->setFont(big);
  DocHeader->setAlignment(Qt::AlignCenter);
  DocFormTitle = Named(new TDBText(ManHead), "DocFormTitle");
  DocFormTitle->setAlignment(Qt::AlignCenter);
  QFont titleFont = DocFormTitle->font();
  titleFont.setPointSize(12);
  titleFont.setBold(true);
  DocFormTitle->setFont(titleFont);
  // The big header and the record title each span all six grid columns, in rows 0 and 1.
  head->addWidget(DocHeader, 0, 0, 1, 6);
  head->addWidget(DocFormTitle, 1, 0, 1, 6);
  const char* captions[] = {"Document Code :", "Revision Number :", "Prepared By :",
                            "Date Prepared :",  "Approved By :",     "Approval Date :"};
  const char* names[] = {"DC", "RN", "PB", "DP", "AB", "AD"};
  TDBText** values[] = {&DC, &RN, &PB, &DP, &AB, &AD};
  // Places caption i in row 2 + i % 2 and column (i / 2) * 2, with its value one column to the
  // right. For example, i = 0 (Document Code) lands at row 2, columns 0–1, i = 3 (Date Prepared)
  // at row 3, columns 2–3, and i = 5 (Approval Date) at row 3, columns 4–5. The result is three
  // caption–value pairs per row, over two rows.
  for (int i = 0; i < 6; ++i) {
    *values[i] = Named(new TDBText(ManHead), names[i]);
    head->addWidget(new QLabel(captions[i], ManHead), 2 + i % 2, (i / 2) * 2, Qt::AlignRight);
    head->addWidget(*values[i], 2 + i % 2, (i / 2) * 2 + 1);
  }
  auto* buttons = new QHBoxLayout;
  PrintBtn = Named(new TShapeButton("Portrait  ", ManHead), "PrintBtn");
  buttons->addWidget(PrintBtn);
  // Button n (1 to 8) is stored at FigBtn[n - 1] and starts hidden until FormShow finds its figure
  // usable. The lambda captures n by value, so each button opens its own figure.
  for (int n = 1; n <= 8; ++n) {
    auto* b = new QPushButton(QString::number(n), ManHead);
    b->setObjectName(QString("Fig%1Btn").arg(n));
    SetHint(b, QString("Display Fig %1").arg(n));
    b->hide();
    FigBtn[static_cast<size_t>(n - 1)] = b;
    buttons->addWidget(b);
    GuardedConnect(b, &QPushButton::clicked, this, [this, n] { FigBtnClick(n); });
  }
  buttons->addStretch(1);
  LandscapePrintBtn = Named(new TShapeButton("Landscape  ", ManHead), "LandscapePrintBtn");
  CloseBtn = Named(new TShapeButton("Close  ", ManHead), "CloseBtn");
  SetHint(PrintBtn, "Print the current document.");
  SetHint(LandscapePrintBtn, "Print the current document.");
  SetHint(CloseBtn, "Close full view ( Save changes ? )");
  buttons->addWidget(LandscapePrintBtn);
  buttons->addWidget(CloseBtn);
  // The button row sits in grid row 4, below the two caption rows 2 and 3.
  head->addLayout(buttons, 4, 0, 1, 6);
  root->addWidget(ManHead);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  Panel1 = Named(new QWidget(Client()), "Panel1");
  // A fixed 12-pixel strip left of the editor. It needs auto-fill so the Window colour set in
  // FormCreate is painted.
  Panel1->setFixedWidth(12);
  Panel1->setAutoFillBackground(true);
  RE = Named(new TDBRichEdit(Client()), "RE");
  RE->SetReadOnly(true);
  // With a custom menu policy the editor's built-in context menu is not shown. PopupMenu3,
  // attached below, supplies the menu instead.
  RE->setContextMenuPolicy(Qt::CustomContextMenu);
  middle->addWidget(Panel1);
  middle->addWidget(RE, 1);
  root->addLayout(middle, 1);

  PopupMenu3 = Named(new TPopupMenu(this), "PopupMenu3");
  Paste1 = PopupMenu3->addAction("Paste");
  Paste1->setObjectName("Paste1");
  PopupMenu3->Attach(RE);
  // The action is always in the menu, but Paste1Click pastes only in administrator mode.
  GuardedConnect(Paste1, &QAction::triggered, this, [this] { Paste1Click(); });

  ManHead1 = Named(new TGradientPanel(Client()), "ManHead1");
  // This bottom bar holds the font tool and navigator. FormShow hides it whenever editing tools
  // are hidden.
  ManHead1->SetCaption("Remember to Post changes !");
  auto* bottom = new QHBoxLayout(ManHead1);
  CustodianLabel = Named(new QLabel("Custodian :", ManHead1), "CustodianLabel");
  Custodian = Named(new TDBText(ManHead1), "Custodian");
  FontButton = Named(new QPushButton("Font", ManHead1), "FontButton");
  SetHint(FontButton, "Highlight text and then click to select font.");
  DocNavigator = Named(new TDBNavigator(ManHead1), "DocNavigator");
  bottom->addWidget(CustodianLabel);
  bottom->addWidget(Custodian);
  bottom->addStretch(1);
  bottom->addWidget(FontButton);
  bottom->addWidget(DocNavigator);
  ManHead1->setMinimumHeight(40);
  root->addWidget(ManHead1);

  // The copy guard sees the editor's keys before the editor does; the
  // window's own keys (focus on a button) are refused the same way.
  auto* guard = new TDocCopyGuard(this, [this] {
    // The message is built each time the guard refuses, so it uses the user's first name as it is
    // at that moment.
    return "Sorry " + form_.UserFirstName + ",  You are NOT permitted to copy or cut documents.\r\n\r\n" +
           "If you have Editing rights, then you may Paste new text.";
  });
  guard->Watch(RE);

  GuardedConnect(PrintBtn, &QPushButton::clicked, this, [this] { PrintBtnClick(); });
  GuardedConnect(LandscapePrintBtn, &QPushButton::clicked, this, [this] { LandscapePrintBtnClick(); });
  GuardedConnect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });
  GuardedConnect(FontButton, &QPushButton::clicked, this, [this] { FontButtonClick(); });
}

// Grad1 and Grad2 form both panel gradients and, swapped, the colours of the three shape buttons.
// Grad3 fills the editor background and the side strip.
void TDocForm::FormCreate() {
  const TShellSettings& s = form_.Settings();
  const QColor c1 = SchemeColour(s.Grad1Colour), c2 = SchemeColour(s.Grad2Colour), c3 = SchemeColour(s.Grad3Colour);
  ManHead->SetColors(c1, c2);
  ManHead1->SetColors(c1, c2);
  SetDataBackground(RE, c3);
  QPalette pal = Panel1->palette();
  pal.setColor(QPalette::Window, c3);
  Panel1->setPalette(pal);
  for (TShapeButton* b : {LandscapePrintBtn, PrintBtn, CloseBtn}) b->SetColors(c2, c1);
}

// Binds the window to the register's data, prepares the figures and applies the user's rights. It
// must run each time the window is shown because the rights depend on the page toggle at that
// moment.
void TDocForm::FormShow() {
  TDocumentPages& pages = Pages();
  TFigureState& fig = pages.Figures();
  TRegisterPage& page = Page();
  TAppQuery* ds = page.DataSet();
  // Marks the document window as the figure viewer's host, so ViewerMayPrint uses the "Doc" rule
  // (grades 1 and 2).
  fig.FigureHost = "Doc";
  DocHeader->setText(page.Header != nullptr ? page.Header->text() : QString());
  SetCaption(TitleOf(reg_));
  platform::data::TDataSource* source = nullptr;
  TMainData& d = form_.Data();
  // Each document register has its own data source. Any other register leaves source null, so the
  // captions, editor and navigator are bound to no source.
  switch (reg_) {
    case TRegister::QM: source = d.QMSource; break;
    case TRegister::Proc: source = d.ProcSource; break;
    case TRegister::WI: source = d.WISource; break;
    case TRegister::QP: source = d.QPSource; break;
    case TRegister::Forms: source = d.FormzSource; break;
    default: break;
  }
  DocFormTitle->SetDataSource(source);
  DocFormTitle->SetDataField("Title");
  const char* fields[] = {"DocCode", "RevNo", "PreparedBy", "Created", "ApprovedBy", "Approved"};
  TDBText* values[] = {DC, RN, PB, DP, AB, AD};
  for (int i = 0; i < 6; ++i) {
    values[i]->SetDataSource(source);
    values[i]->SetDataField(fields[i]);
  }
  RE->SetDataSource(source);
  RE->SetDataField("Doc");
  DocNavigator->SetDataSource(source);
  const bool forms = reg_ == TRegister::Forms;
  CustodianLabel->setVisible(forms);
  Custodian->setVisible(forms);
  // The custodian is bound only for Forms. In other registers its label and value are just hidden.
  if (forms) {
    Custodian->SetDataSource(d.FormzSource);
    Custodian->SetDataField("Custodian");
  }

  fig.FigureHeading = FigureHeadingOf(reg_);
  // Reads a field's display text from the page's dataset, converted from ANSI. It yields an empty
  // string when there is no dataset, the dataset is not active or the field does not exist.
  auto text = [&](const char* name) {
    platform::data::TField* f = ds != nullptr && ds->Active() ? ds->FindField(name) : nullptr;
    return f != nullptr ? FromAnsi(f->DisplayText()) : QString();
  };
  // TakeRecord gets a field reader, the Images folder under the program folder, the register's
  // figure count and the ".Jpg" extension. It returns one flag per figure, and button i is shown
  // where flag i is set. Nothing here hides a button again.
  const auto usable = fig.TakeRecord([&](const QString& name) { return text(name.toLatin1().constData()); },
                                     form_.ProgramFolder + "Images", FigureCount(reg_), ".Jpg");
  for (size_t i = 0; i < usable.size(); ++i)
    if (usable[i]) FigBtn[i]->show();

  // Administrator mode is only the exact lowercase "y".
  const bool admin = form_.AdminMode == "y";
  // A page without a toggle counts as unticked, that is, as the review view.
  const bool currentView = page.Toggle != nullptr && page.Toggle->isChecked();
  // For example, grade 4 with the toggle unticked and no admin gives edit allowed, approve, print
  // and delete denied, and ReadOnly false. The editing bar shows, both print buttons hide, and the
  // navigator lacks Delete.
  rights_ = TDocWindowRules::Rights(form_.UserGrade, currentView, admin);
  form_.ViewDenied = rights_.ViewDenied;
  form_.EditDenied = rights_.EditDenied;
  form_.ApproveDenied = rights_.ApproveDenied;
  form_.PrintDenied = rights_.PrintDenied;
  form_.DeleteDenied = rights_.DeleteDenied;
  pages.DocEditToolsHidden = rights_.DocEditToolsHidden;
  DocNavigator->SetVisibleButtons(rights_.Navigator);
  // The record is not put into the edit state here: the editor does that
  // when the user first changes the text or a font.
  RE->SetReadOnly(rights_.ReadOnly);
  ManHead1->setVisible(rights_.DocEditToolsHidden == 0);
  PrintBtn->setVisible(rights_.PrintDenied == 0);
  LandscapePrintBtn->setVisible(rights_.PrintDenied == 0);
}

// n (1 to 8) indexes FigBtn[n - 1]. The clicked button and the hidden DocMemo are handed to the
// viewer together with the shared figure state.
void TDocForm::FigBtnClick(int n) {
  TDisplayForm::OpenFigure(form_, Pages().Figures(), n, FigBtn[static_cast<size_t>(n - 1)], DocMemo, this);
}

void TDocForm::FontButtonClick() {
  QFont font = RE->currentFont();
  // The record enters the edit state only when a font is chosen.
  if (Responder().FontDialog(font)) RE->SetSelectionFont(font);
}

void TDocForm::Paste1Click() {
  // Pastes only when administrator mode is "y" and the popup was opened over RE. The menu can be
  // attached to other components, so the check ignores it there.
  if (form_.AdminMode != "y" || PopupMenu3->PopupComponent() != RE) return;
  RE->paste();
}

void TDocForm::PrintBtnClick() { Print(false); }
void TDocForm::LandscapePrintBtnClick() { Print(true); }

// The printout class and the name of the button that launched it are chosen as a pair from the
// same flag.
void TDocForm::Print(bool landscape) {
  LaunchPrintout(form_, reg_, landscape ? "TPrintDocLand" : "TPrintDoc", landscape ? "LandscapePrintBtn" : "PrintBtn");
}

// Does nothing without an active dataset. In edit or insert state it posts a changed record and
// cancels an unchanged one.
void TDocForm::FormClose(TCloseAction& action) {
  TRegisterPage& page = Page();
  TAppQuery* ds = page.DataSet();
  if (ds == nullptr || !ds->Active()) return;
  if (ds->State() == platform::data::dsEdit || ds->State() == platform::data::dsInsert) {
    // A post that fails keeps the window open with the change, so the user
    // can mend it or cancel it with the navigator.
    const TCloseAction wanted = action;
    // While the post runs the close is held off with caNone. If Post throws, the restore below
    // never happens, and the window stays open with the change.
    action = caNone;
    // UpdateRecord first pushes the controls' pending values into the record, so Modified reflects
    // edits still held in the editor.
    ds->UpdateRecord();
    if (ds->Modified())
      ds->Post();
    else
      ds->Cancel();
    // Reached only when Post or Cancel returned normally, so the close the caller asked for goes
    // ahead.
    action = wanted;
  }
}

}  // namespace mavrel::documents
