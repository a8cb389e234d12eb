/*
 * Builds the continuous-improvement request window, with every data control bound to the main
 * window's CI data source. Build lays out the gradient head, a scrolling "paper" of group boxes
 * and a navigator, and collects each bound control into editSet_. FormShow derives the user's
 * rights from the grade and the record's Status. It does so on each show and, through the CI
 * number's textChanged, on each record change, and it then locks or unlocks the edit set through
 * SetEditable. FormCreate applies the configured head colours and opens the dataset if needed.
 */
#include "app/documents/CIForm.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/documents/DocWindowRules.h"
#include "app/documents/DocumentPrintouts.h"
#include "app/shell/MainForm.h"
#include "platform/data/Field.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/DBRichEdit.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::documents {

using namespace desktop::ui;

// The controls are built before the create and show handlers are set, since both handlers reach
// into those controls.
TCIForm::TCIForm(TMainForm& form, QWidget* owner) : TForm(owner), form_(form) {
  setObjectName("CIForm");
  Build();
  SetOnCreate([this] { FormCreate(); });
  SetOnShow([this] { FormShow(); });
  Created();
}

void TCIForm::Build() {
  SetCaption(" Continuous Improvement Request");
  // The window opens maximized; this is its size when restored, or where no
  // window manager maximizes it: its own least size would overlap the head's
  // captions and hide the text.
  resize(1000, 700);
  setWindowState(Qt::WindowMaximized);
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  // Every data control below binds to this one source, so moving the navigator moves them all
  // together.
  platform::data::TDataSource* source = form_.Data().CISource;
  auto* root = new QVBoxLayout(Client());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  ManHead = new TGradientPanel(Client());
  ManHead->setObjectName("ManHead");
  auto* head = new QGridLayout(ManHead);
  DocHeader = new QLabel("CONTINUOUS   IMPROVEMENT  REQUEST", ManHead);
  DocHeader->setObjectName("DocHeader");
  QFont big = DocHeader->font();
  big.setPointSize(16);
  big.setBold(true);
  DocHeader->setFont(big);
  head->addWidget(DocHeader, 0, 0, 1, 8, Qt::AlignCenter);
  // Four caption/value pairs across head row 1, in columns 0 to 7. For example, "Status :" lands
  // in column 4 and its TDBText in column 5, which is named "HeadStatus".
  const std::pair<const char*, const char*> headValues[] = {
      {"CI Number :", "DocCode"}, {"Department :", "Dept"}, {"Status :", "Status"}, {"Date Raised :", "DateRaised"}};
  int col = 0;
  for (const auto& [caption, field] : headValues) {
    head->addWidget(new QLabel(caption, ManHead), 1, col++, Qt::AlignRight);
    auto* value = new TDBText(ManHead);
    value->setObjectName(QString("Head") + field);
    value->SetDataSource(source);
    value->SetDataField(field);
    head->addWidget(value, 1, col++);
  }
  PrintBtn = new TShapeButton("Print", ManHead);
  PrintBtn->setObjectName("PrintBtn");
  SetHint(PrintBtn, "Print / Preview the current document.");
  CloseBtn = new TShapeButton("Close", ManHead);
  CloseBtn->setObjectName("CloseBtn");
  SetHint(CloseBtn, "Close the form.");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(PrintBtn);
  buttons->addWidget(CloseBtn);
  head->addLayout(buttons, 2, 0, 1, 8);
  root->addWidget(ManHead);

  ScrollBox1 = new QScrollArea(Client());
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setWidgetResizable(true);
  auto* paper = new QWidget;
  // With widgetResizable the paper fills the viewport but never gets shorter than 1320 pixels, so
  // the groups keep their height and the area scrolls vertically.
  paper->setMinimumHeight(1320);
  auto* column = new QVBoxLayout(paper);
  ScrollBox1->setWidget(paper);
  root->addWidget(ScrollBox1, 1);

  // Every control passed through bind joins editSet_, so it is locked and unlocked with the rest.
  // This includes CIRno, which therefore becomes read-only too when the record may not be edited.
  auto bind = [&](auto* control, const QString& name, const QString& field) {
    control->setObjectName(name);
    control->SetDataSource(source);
    control->SetDataField(field);
    editSet_.push_back(control);
    return control;
  };
  auto edit = [&](QWidget* parent, const QString& name, const QString& field) {
    return bind(new TDBEdit(parent), name, field);
  };
  // A group of caption / control pairs, two pairs to a row.
  auto group = [&](const char* title, const char* name) {
    auto* box = new QGroupBox(title, paper);
    box->setObjectName(name);
    column->addWidget(box);
    return box;
  };

  auto* g1 = group("", "GroupBox1");
  auto* l1 = new QGridLayout(g1);
  CIRno = edit(g1, "CIRno", "DocCode");
  // The items come before the binding: adding items to an empty combo would
  // replace the record's text with the first item.
  auto combo = [&](const QString& name, const QString& field, const QStringList& items) {
    auto* c = new TDBComboBox(g1);
    c->addItems(items);
    return bind(c, name, field);
  };
  InfoSource = combo("InfoSource", "InfoSource",
                     {"Continual Improvement", "Customer Complaints", "IQA", "Procedure Non-conformance",
                      "Quality Plan Non-conformance", "Regulation Non-conformance"});
  Stat = combo("Stat", "Status", {"Open", "Closed"});
  // The edit() calls in this initializer run left to right, so the RefDoc, ISO and Department
  // controls enter editSet_ after InfoSource and Stat, in display order.
  const std::pair<const char*, QWidget*> first[] = {{"CIR Number", CIRno},
                                                    {"Source", InfoSource},
                                                    {"Status", Stat},
                                                    {"Reference Document", edit(g1, "RefDoc", "RD")},
                                                    {"ISO 9001:2000 Clause", edit(g1, "ISO", "Clause")},
                                                    {"Department", edit(g1, "Department", "Dept")}};
  // Items fill three rows in two caption/control column pairs. For example, i = 4 ("ISO 9001:2000
  // Clause") goes to row 4 % 3 = 1, with its caption in column 2 and its control in column 3.
  for (int i = 0; i < 6; ++i) {
    l1->addWidget(new QLabel(first[i].first, g1), i % 3, (i / 3) * 2);
    l1->addWidget(first[i].second, i % 3, (i / 3) * 2 + 1);
  }

  // Caption and control alternate along one row. Two pairs fill columns 0 to 3, which matches the
  // four-column span of the memos above them.
  auto pairs = [&](QGroupBox* box, QGridLayout* layout, int row,
                   std::initializer_list<std::pair<const char*, QWidget*>> items) {
    int c = 0;
    for (const auto& [caption, control] : items) {
      layout->addWidget(new QLabel(caption, box), row, c++);
      layout->addWidget(control, row, c++);
    }
  };

  auto* g6 = group(" Area For Improvement ", "GroupBox6");
  auto* l6 = new QGridLayout(g6);
  l6->addWidget(new QLabel("Detailed Description", g6), 0, 0, 1, 4);
  ImpDoc = bind(new TDBRichEdit(g6), "ImpDoc", "Doc");
  ImpDoc->setMinimumHeight(150);
  l6->addWidget(ImpDoc, 1, 0, 1, 4);
  pairs(g6, l6, 2, {{"Raised By", edit(g6, "ImpRB", "RaisedBy")}, {"Date Raised", edit(g6, "ImpDateRaze", "DateRaised")}});
  pairs(g6, l6, 3, {{"Process Owner", edit(g6, "ProcOwn", "PO")}, {"Date", edit(g6, "ImpDate", "POd")}});

  auto* g2 = group(" Immediate  Corrective  Action ", "GroupBox2");
  auto* l2 = new QGridLayout(g2);
  ICAdoc = bind(new TDBMemo(g2), "ICAdoc", "ICA");
  l2->addWidget(ICAdoc, 0, 0, 1, 4);
  pairs(g2, l2, 1, {{"Manager Responsible", edit(g2, "ICAMR", "ManResp")}, {"Date", edit(g2, "ICAdate", "ICAd")}});

  auto* g3 = group(" Root Cause  Analysis ", "GroupBox3");
  auto* l3 = new QGridLayout(g3);
  RCAdoc = bind(new TDBMemo(g3), "RCAdoc", "RCA");
  l3->addWidget(RCAdoc, 0, 0, 1, 4);
  pairs(g3, l3, 1, {{"Analysis Done By", edit(g3, "RCAadb", "Adb")}, {"Date", edit(g3, "RCAdateAnal", "RCAD")}});
  pairs(g3, l3, 2, {{"Responsible Supv / Mgr", edit(g3, "RCAResp", "RS")}, {"Date", edit(g3, "RCARespDate", "MR")}});

  auto* g4 = group(" Proposed Corrective / Preventative Actions ", "GroupBox4");
  auto* l4 = new QGridLayout(g4);
  PCdoc = bind(new TDBMemo(g4), "PCdoc", "CA");
  l4->addWidget(PCdoc, 0, 0, 1, 4);
  pairs(g4, l4, 1, {{"Responsible", edit(g4, "PCR", "ResponsibleCA")}, {"Implemented By", edit(g4, "PCib", "DateCA")}});
  pairs(g4, l4, 2, {{"Prepared By", edit(g4, "PDpb", "PreparedBy")}, {"Date Prepared", edit(g4, "PCdp", "Created")}});
  pairs(g4, l4, 3, {{"Approved By", edit(g4, "PCab", "ApprovedBy")}, {"Date Approved", edit(g4, "PCda", "Approved")}});
  l4->addWidget(new QLabel("Responsible Supervisor / Manager", g4), 4, 0, 1, 4);

  auto* g5 = group(" Follow Up ", "GroupBox5");
  auto* l5 = new QGridLayout(g5);
  l5->addWidget(new QLabel("Date", g5), 0, 0);
  l5->addWidget(new QLabel("Evidence", g5), 0, 1);
  l5->addWidget(new QLabel("Auditor", g5), 0, 2);
  // Three follow-up rows with matching names. Row 2, for example, binds FUd2 to FollowUp2, FUe2 to
  // E2 and FUa2 to A2.
  for (int r = 1; r <= 3; ++r) {
    const QString n = QString::number(r);
    l5->addWidget(edit(g5, "FUd" + n, "FollowUp" + n), r, 0);
    l5->addWidget(edit(g5, "FUe" + n, "E" + n), r, 1);
    l5->addWidget(edit(g5, "FUa" + n, "A" + n), r, 2);
  }
  // Only the Evidence column takes spare width, so the date and auditor edits stay narrow.
  l5->setColumnStretch(1, 1);
  column->addStretch(1);

  CINavigator = new TDBNavigator(Client());
  CINavigator->setObjectName("CINavigator");
  CINavigator->SetDataSource(source);
  // This is only the starting set of buttons, because FormShow replaces it with the one for the
  // user's grade.
  CINavigator->SetVisibleButtons(kBrowseEditButtons);
  root->addWidget(CINavigator);
  StatusBar();
  resize(1000, 760);

  GuardedConnect(PrintBtn, &QPushButton::clicked, this, [this] { PrintBtnClick(); });
  GuardedConnect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });
  // The rights follow the CI number: another record, or the number typed.
  GuardedConnect(CIRno, &QLineEdit::textChanged, this, [this] {
    if (isVisible()) FormShow();
  });
  CIRno->setFocus();
}

void TCIForm::FormCreate() {
  // The colours are set inside Guarded, so a colour setting that fails is reported without
  // stopping the caption and dataset steps below.
  Guarded([this] {
    const TShellSettings& s = form_.Settings();
    ManHead->SetColors(ToQColor(StringToColor(s.Grad1Colour)), ToQColor(StringToColor(s.Grad2Colour)));
  });
  SetCaption(" CONTINUOUS IMPROVEMENT FORM");
  // An already open dataset is left open, so its current record stays the one shown.
  if (!form_.Data().CI->Active()) form_.Data().CI->Open();
}

void TCIForm::FormShow() {
  TAppQuery* ci = form_.Data().CI;
  QString status;
  // With no open record, or no Status field, status stays empty and is passed as empty to the
  // rule.
  if (ci->Active() && !ci->IsEmpty())
    if (platform::data::TField* f = ci->FindField("Status")) status = FromAnsi(f->AsString());
  SetEditable(TDocWindowRules::CIEditable(form_.UserGrade, status));
  CINavigator->SetVisibleButtons(TDocWindowRules::NavigatorFor(form_.UserGrade));
  PrintBtn->setVisible(TDocWindowRules::MayPrintRecord(form_.UserGrade));
}

// Every member of editSet_ is one of the four control types below, so each one gets a read-only
// switch.
void TCIForm::SetEditable(bool editable) {
  editable_ = editable;
  for (QWidget* w : editSet_) {
    if (auto* e = qobject_cast<TDBEdit*>(w))
      e->SetReadOnly(!editable);
    else if (auto* c = qobject_cast<TDBComboBox*>(w)) {
      // Combo boxes are disabled as well as set read-only.
      c->SetReadOnly(!editable);
      c->setEnabled(editable);
    } else if (auto* m = qobject_cast<TDBMemo*>(w))
      m->SetReadOnly(!editable);
    else if (auto* r = qobject_cast<TDBRichEdit*>(w))
      r->SetReadOnly(!editable);
  }
}

void TCIForm::PrintBtnClick() {
  LaunchPrintout(form_, TRegister::CI, "TPrintCIform", "PrintBtn");
}

}  // namespace mavrel::documents
