// The Admin page: grades and levels, shown in administrator mode only.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/shell/DialogLook.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/GradientControls.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

const char* const kGradesAndLevels =
    "Everyone's access to the documents and authority over them are set by two numbers: a level "
    "(access) and a grade (authority).\r\n"
    "The management group reaches every document and is the only group that approves. Department "
    "staff, casual and probationary employees and trainees reach the quality manual, the system "
    "procedures, the improvement requests and the documents of their own department only.\r\n"
    "\r\n"
    "GRADES (Authority)\r\n"
    "  1  read, edit, approve, print and delete\r\n"
    "  2  everything except delete\r\n"
    "  3  read, edit and approve\r\n"
    "  4  read and edit\r\n"
    "  5  read only\r\n"
    "  6  no access\r\n"
    "\r\n"
    "LEVELS (Access)\r\n"
    "  1  all documents, administrator mode and president mode\r\n"
    "  2  all documents and administrator mode\r\n"
    "  3  all documents, management review records included, but neither mode\r\n"
    "  4  general documents and the documents of one's own department only\r\n"
    "\r\n"
    "Each person's grade and level are set on the \"Clients\" page in administrator mode.";

// A head panel with a caption and room for buttons at its right end. The
// caption is a label centred in the room the buttons leave: drawn over the
// whole panel it ran under them ("GRADE (").
TGradientPanel* Head(QWidget* parent, const char* name, const QString& caption, QHBoxLayout*& buttons) {
  TGradientPanel* panel = MakeHeadPanel(parent, name);
  panel->setMinimumHeight(30);
  buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(4, 2, 4, 2);
  auto* label = new QLabel(caption, panel);
  label->setObjectName(QString::fromLatin1(name) + "Caption");
  buttons->addStretch();
  buttons->addWidget(label);
  buttons->addStretch();
  return panel;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

TDBGrid* Grid(QWidget* parent, const char* name, platform::data::TDataSource* source) {
  auto* grid = new TDBGrid(parent);
  grid->setObjectName(name);
  grid->SetDataSource(source);
  grid->SetReadOnly(true);
  return grid;
}

TDBNavigator* Navigator(QWidget* parent, const char* name, platform::data::TDataSource* source) {
  auto* nav = new TDBNavigator(parent);
  nav->setObjectName(name);
  nav->SetDataSource(source);
  nav->SetVisibleButtons(NavButton(nbInsert) | NavButton(nbDelete) | NavButton(nbPost) | NavButton(nbCancel) |
                         NavButton(nbRefresh));
  // The navigator's buttons grow in both directions; in the page's grid
  // they would take a share of the height beside the tables and stand a
  // hundred pixels tall. They keep one row's height and the tables grow.
  nav->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return nav;
}

}  // namespace

void TMainForm::BuildAdminPage() {
  auto* layout = new QGridLayout(TabAdmin);
  QHBoxLayout* buttons = nullptr;

  ExplanationsHead = Head(TabAdmin, "AdminHead", "EXPLANATIONS", buttons);
  ClrMemosBtn = Button(ExplanationsHead, "ClrMemosBtn", "Clear Memos");
  ClrMemosBtn->setVisible(false);
  buttons->addWidget(ClrMemosBtn);
  GLMemo = new QPlainTextEdit(TabAdmin);
  GLMemo->setObjectName("GLMemo");
  GLMemo->setReadOnly(true);
  GLMemo->setPlainText(QString(kGradesAndLevels).replace("\r\n", "\n"));
  TForm::SetHint(GLMemo, "Explanations of Grades and Levels");

  GradeHead = Head(TabAdmin, "AdminHead1", "GRADE   ( Authority )", buttons);
  AdminOffBtn = Button(GradeHead, "AdminOffBtn", " Admin ");
  // The user listing and the password list: the page shows only in
  // administrator mode, and the password list checks the mode again itself.
  ListingBtn = Button(GradeHead, "ListingBtn", "Listing");
  ListingBtn->setToolTip("Preview / Print Listing Report");
  Admin1Btn = Button(GradeHead, "Admin1Btn", "Passwords");
  Admin1Btn->setToolTip("Preview / Print CONFIDENTIAL PASSWORD Report - Keep locked away.");
  for (QPushButton* b : {AdminOffBtn, ListingBtn, Admin1Btn}) buttons->addWidget(b);
  GradeGrid = Grid(TabAdmin, "GradeGrid", Data().GradeSource);
  DBNavigator2 = Navigator(TabAdmin, "DBNavigator2", Data().GradeSource);

  LevelHead = Head(TabAdmin, "AdminHead2", "LEVEL  ( Access )", buttons);
  PresBtn = Button(LevelHead, "PresBtn", " Pres ");
  buttons->addWidget(PresBtn);
  LevelGrid = Grid(TabAdmin, "LevelGrid", Data().LevelSource);
  DBNavigator3 = Navigator(TabAdmin, "DBNavigator3", Data().LevelSource);

  layout->addWidget(ExplanationsHead, 0, 0);
  layout->addWidget(GLMemo, 1, 0, 5, 1);
  layout->addWidget(GradeHead, 0, 1);
  layout->addWidget(GradeGrid, 1, 1);
  layout->addWidget(DBNavigator2, 2, 1);
  layout->addWidget(LevelHead, 3, 1);
  layout->addWidget(LevelGrid, 4, 1);
  layout->addWidget(DBNavigator3, 5, 1);

  connect(AdminOffBtn, &QPushButton::clicked, this, Guard([this] { AdminOffBtnClick(); }));
  connect(PresBtn, &QPushButton::clicked, this, Guard([this] { PresBtnClick(); }));
  connect(ListingBtn, &QPushButton::clicked, this, Guard([this] { LaunchReport("ListingBtn"); }));
  connect(Admin1Btn, &QPushButton::clicked, this, Guard([this] { LaunchReport("Admin1Btn"); }));
  TabAdmin->SetOnShow([this] { TabAdminShow(); });
}

void TMainForm::TabAdminShow() { GLMemo->setFocus(); }

}  // namespace mavrel
