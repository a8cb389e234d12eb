/*
 * Builds and runs the quality-objectives window over the main window's OTP source: a header with
 * the record title, a navigator and print and close buttons, then five data-bound memos under
 * captioned panels, with eight figure buttons in the programme panel. Build lays the widgets out
 * once, FormCreate colours them from the shell settings, and FormShow claims the shared figure
 * state and attaches a record watch. Each record move reaches RecordMoved, which compares
 * bookmarks so that OTPdoc1Change reapplies the rules only when the current record differs.
 */
#include "app/documents/OTPForm.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/documents/DisplayForm.h"
#include "app/documents/DocCopyGuard.h"
#include "app/documents/DocWindowRules.h"
#include "app/documents/DocumentPages.h"
#include "app/documents/DocumentPrintouts.h"
#include "app/documents/FigureGlyphs.h"
#include "app/shell/ClipboardGuards.h"
#include "app/shell/MainForm.h"
#include "platform/data/DataSource.h"
#include "platform/data/Field.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::documents {

using namespace desktop::ui;

// Follows the OTP data source: a move to another record runs the rule.
class TOTPForm::TRecordWatch : public platform::data::TDataLink {
 public:
  explicit TRecordWatch(TOTPForm& owner) : owner_(owner) {}

 protected:
  // A whole-dataset change and a scroll both go to RecordMoved, which filters out repeats of the
  // same record itself.
  void DataSetChanged() override { Guarded([this] { owner_.RecordMoved(); }); }
  void DataSetScrolled(int) override { Guarded([this] { owner_.RecordMoved(); }); }

 private:
  TOTPForm& owner_;
};

namespace {

// Sets the object name and hands back the same typed pointer, so a widget is created, named and
// stored in one expression.
template <class W>
W* Named(W* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

}  // namespace

// Build runs before the create and show handlers are set, so FormCreate can colour widgets that
// already exist.
TOTPForm::TOTPForm(TMainForm& form, QWidget* owner) : TForm(owner), form_(form) {
  setObjectName("OTPForm");
  Build();
  SetOnCreate([this] { FormCreate(); });
  SetOnShow([this] { FormShow(); });
  Created();
}

TOTPForm::~TOTPForm() {
  // The watch goes before the controls so no record move reaches a half-gone window.
  watch_.reset();
}

TDocumentPages& TOTPForm::Pages() const { return *TDocumentPages::Of(form_); }

void TOTPForm::Build() {
  SetCaption(" Quality Objectives");
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  platform::data::TDataSource* source = form_.Data().OTPSource;
  auto* root = new QVBoxLayout(Client());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Stays hidden; FigBtnClick passes it to the figure display form.
  OTPMemo = Named(new QPlainTextEdit(Client()), "OTPMemo");
  OTPMemo->hide();

  Head1 = Named(new TGradientPanel(Client()), "Head1");
  auto* h1 = new QHBoxLayout(Head1);
  Header = Named(new TDBText(Head1), "Header");
  QFont bold = Header->font();
  bold.setBold(true);
  bold.setPointSize(12);
  Header->setFont(bold);
  Header->SetDataSource(source);
  Header->SetDataField("Title");
  PrintBtn = Named(new TShapeButton("Print ", Head1), "PrintBtn");
  SetHint(PrintBtn, "Preview / Print the current record.");
  CloseBtn = Named(new TShapeButton("Close", Head1), "CloseBtn");
  OTPNavigator = Named(new TDBNavigator(Head1), "OTPNavigator");
  OTPNavigator->SetDataSource(source);
  h1->addWidget(Header, 1);
  h1->addWidget(OTPNavigator);
  h1->addWidget(PrintBtn);
  h1->addWidget(CloseBtn);
  root->addWidget(Head1);

  // The message is built only when the guard asks for it, so it uses the user's first name at that
  // moment.
  auto* guard = new TDocCopyGuard(this, [this] {
    return "Sorry " + form_.UserFirstName + ",  You are NOT permitted to copy or cut documents.\r\n\r\n" +
           "You may however, Paste new text.";
  });
  // Each memo binds one field, joins the clipboard handling and the copy guard, and gets stretch 1
  // so the five memos share the spare height equally.
  auto memo = [&](const char* name, const char* field) {
    auto* m = Named(new TDBMemo(Client()), name);
    m->SetDataSource(source);
    m->SetDataField(field);
    // The main window's clipboard menu: copying in administrator mode only.
    form_.RegisterClipboardControl(m, TClipboardKind::ReviewPane);
    guard->Watch(m);
    root->addWidget(m, 1);
    return m;
  };
  // Returns the layout as well as the panel so a caller can add widgets after the stretch, as the
  // programme panel does with its figure buttons.
  auto head = [&](const char* name, const char* caption) {
    auto* panel = Named(new TGradientPanel(Client()), name);
    auto* layout = new QHBoxLayout(panel);
    auto* label = new QLabel(caption, panel);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    layout->addWidget(label);
    layout->addStretch(1);
    root->addWidget(panel);
    return std::pair{panel, layout};
  };
  OTPdoc1 = memo("OTPdoc1", "Doc");
  auto [h2, h2layout] = head("Head2", "Programme");
  Head2 = h2;
  // Buttons are numbered 1 to 8 and stored at index n - 1. They start hidden until
  // ShowFigureButtons reveals them, and each click lambda captures its own n by value.
  for (int n = 1; n <= 8; ++n) {
    auto* b = Named(new QPushButton(QString::number(n), Head2), QString("Fig%1Btn").arg(n));
    b->setLayoutDirection(Qt::RightToLeft);  // the glyph at the right
    SetHint(b, QString("Display Fig %1").arg(n));
    b->hide();
    FigBtn[static_cast<size_t>(n - 1)] = b;
    h2layout->addWidget(b);
    GuardedConnect(b, &QPushButton::clicked, this, [this, n] { FigBtnClick(n); });
  }
  ProgMemo = memo("ProgMemo", "Programme");
  Head3 = head("Head3", "Responsibility").first;
  RespMemo = memo("RespMemo", "Responsibility");
  Head4 = head("Head4", "Target Dates").first;
  TargetMemo = memo("TargetMemo", "Target");
  Head5 = head("Head5", "Status").first;
  StatusMemo = memo("StatusMemo", "Status2");
  resize(900, 700);

  GuardedConnect(PrintBtn, &QPushButton::clicked, this, [this] { PrintBtnClick(); });
  GuardedConnect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });
}

// Panels take the first two gradient colours in one order and buttons take them reversed; the
// third colour is the memos' background.
void TOTPForm::FormCreate() {
  const TShellSettings& s = form_.Settings();
  const QColor c1 = ToQColor(StringToColor(s.Grad1Colour)), c2 = ToQColor(StringToColor(s.Grad2Colour)),
               c3 = ToQColor(StringToColor(s.Grad3Colour));
  for (TGradientPanel* p : {Head1, Head2, Head3, Head4, Head5}) p->SetColors(c1, c2);
  for (TShapeButton* b : {PrintBtn, CloseBtn}) b->SetColors(c2, c1);
  for (TDBMemo* m : {OTPdoc1, ProgMemo, RespMemo, TargetMemo, StatusMemo}) SetDataBackground(m, c3);
}

// Clearing checkedAny_ makes the next RecordMoved run the rule even on the record seen last time.
// The watch is created only on the first show, so showing again adds no second link.
void TOTPForm::FormShow() {
  TFigureState& fig = Pages().Figures();
  fig.FigureHost = "OTP";
  fig.FigureHeading = " QUALITY  OBJECTIVES";
  ShowFigureButtons();
  checkedAny_ = false;
  RecordMoved();
  if (!watch_) {
    watch_ = std::make_unique<TRecordWatch>(*this);
    watch_->SetDataSource(form_.Data().OTPSource);
  }
}

// An empty dataset gets a default bookmark, so a move from empty to empty counts as the same
// record. For example, the first show checks bookmark B, a scroll that stays on B returns here,
// and a move to C runs the rule again.
void TOTPForm::RecordMoved() {
  TAppQuery* ds = form_.Data().OTP;
  if (!ds->Active()) return;
  const platform::data::TBookmark here = ds->IsEmpty() ? platform::data::TBookmark{} : ds->GetBookmark();
  if (checkedAny_ && here == checked_) return;
  checkedAny_ = true;
  checked_ = here;
  OTPdoc1Change();
}

// A record is viewable only when the dataset is open and not empty and the window rules allow it
// for this user. Editing, navigator buttons and printing depend only on the user's grade and
// level. Every figure button is reset to the red glyph before its visibility is decided.
void TOTPForm::OTPdoc1Change() {
  TAppQuery* ds = form_.Data().OTP;
  TDocumentPages& pages = Pages();
  const TRecordState rec = pages.Page(TRegister::OTP).Record();
  form_.DocGrade = rec.Grade;
  form_.DocLevel = rec.Level;
  form_.DocDept = rec.Dept;
  TUserState user = pages.User();
  const bool allowed = ds->Active() && !ds->IsEmpty() && TDocWindowRules::OTPViewable(user, rec);
  refused_ = !allowed;
  for (TDBMemo* m : {OTPdoc1, ProgMemo, RespMemo, TargetMemo, StatusMemo}) m->setVisible(allowed);
  if (!allowed) InformationBox("You are NOT permitted to View this document");
  const bool editable = TDocWindowRules::OTPEditable(form_.UserGrade, form_.UserLevel);
  for (TDBMemo* m : {OTPdoc1, ProgMemo, RespMemo, TargetMemo, StatusMemo}) m->SetReadOnly(!editable);
  OTPNavigator->SetVisibleButtons(TDocWindowRules::NavigatorFor(form_.UserGrade));
  PrintBtn->setVisible(TDocWindowRules::MayPrintRecord(form_.UserGrade));
  for (QPushButton* b : FigBtn) SetFigureGlyph(form_, b, "LedRed.BMP");
  ShowFigureButtons();
}

void TOTPForm::ShowFigureButtons() {
  TFigureState& fig = Pages().Figures();
  TAppQuery* ds = form_.Data().OTP;
  auto text = [&](const QString& name) {
    // Gives empty text for a closed or empty dataset or a missing field, so TakeRecord can ask for
    // any field name.
    platform::data::TField* f = ds->Active() && !ds->IsEmpty() ? ds->FindField(name.toStdString()) : nullptr;
    return f != nullptr ? FromAnsi(f->DisplayText()) : QString();
  };
  const auto usable = fig.TakeRecord(text, form_.ProgramFolder + "Images", 8, ".JPG");
  // TakeRecord looks for up to 8 JPG figures under the Images folder and returns one flag per
  // figure, which shows or hides the button at the same index.
  for (size_t i = 0; i < usable.size(); ++i) FigBtn[i]->setVisible(usable[i]);
}

void TOTPForm::FigBtnClick(int n) {
  TDisplayForm::OpenFigure(form_, Pages().Figures(), n, FigBtn[static_cast<size_t>(n - 1)], OTPMemo, this);
}

void TOTPForm::PrintBtnClick() {
  LaunchPrintout(form_, TRegister::OTP, "TPrintOTP", "PrintBtn");
}

}  // namespace mavrel::documents
