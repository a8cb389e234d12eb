// The register pages in the main window, on a demo program folder: status
// views and their statements, new-record defaults, rights on scrolling, what
// a page shows by register, mode and grade, the period code in
// administrator mode, the pane's double click, and users whose department
// is not a number.
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <fstream>
#include <functional>
#include <set>

#include "app/documents/DocumentWindows.h"
#include "app/documents/RegisterRules.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/PopupMenu.h"
#include "tests/app/documents/DocumentsFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using documents::TRegister;
using desktop::ui::mrOk;

class RegisterPagesTest : public TDocumentsTest {};

std::string View(const char* statement, const char* order) {
  return std::string(statement) + "\r\nORDER by " + order + "\r\n";
}

TEST_F(RegisterPagesTest, ToggleAndSortRunTheViewsAndRefuseForeignSortText) {
  MakeDemo();
  TMainForm& form = Start(As(1));
  documents::TRegisterPage& qm = Show(TRegister::QM);
  EXPECT_EQ(SqlOf(qm), View("SELECT * FROM QM WHERE Status = \"Current\"", "DocCode,RevNo,Status"));
  EXPECT_EQ(qm.Toggle->text().toStdString(), "Current");
  EXPECT_EQ(qm.Toggle->palette().color(QPalette::Window), desktop::ui::ToQColor(desktop::ui::clLime));
  EXPECT_EQ(qm.DataSet()->RecordCount(), 1);
  EXPECT_FALSE(Shown(qm.Flag));

  qm.Toggle->click();
  EXPECT_EQ(SqlOf(qm), View("SELECT * FROM QM WHERE Status = \"For Review\"", "DocCode,RevNo,Status"));
  EXPECT_EQ(qm.Toggle->text().toStdString(), "For Review");
  EXPECT_EQ(qm.Toggle->palette().color(QPalette::Window), desktop::ui::ToQColor(desktop::ui::clRed));
  EXPECT_FALSE(qm.Toggle->isChecked());

  qm.Combo->setCurrentText("title desc");
  qm.TogClick();
  EXPECT_EQ(SqlOf(qm), View("SELECT * FROM QM WHERE Status = \"For Review\"", "Title DESC"));
  for (const char* bad : {"Title; DROP TABLE QM", "Nope", ""}) {
    responder_.AnswerMessage(mrOk);
    qm.Combo->setCurrentText(bad);
    qm.Toggle->click();  // the refused order leaves the view, and the toggle, as they were
    EXPECT_EQ(SqlOf(qm), View("SELECT * FROM QM WHERE Status = \"For Review\"", "Title DESC")) << bad;
    EXPECT_FALSE(qm.Toggle->isChecked());
    EXPECT_TRUE(qm.DataSet()->Active());
    EXPECT_TRUE(QString::fromStdString(Messages().back()).startsWith("Cannot sort by")) << bad;
  }
  qm.Combo->setCurrentText("DocCode,RevNo,Status");
  form.AdminMode = "y";
  qm.TogClick();
  EXPECT_EQ(SqlOf(qm), View("SELECT * FROM QM", "DocCode,RevNo,Status"));
  EXPECT_EQ(qm.Toggle->text().toStdString(), "All Records");
  EXPECT_TRUE(qm.Toggle->isChecked());
  EXPECT_EQ(qm.DataSet()->RecordCount(), 2);
  qm.Toggle->click();  // every click leads back to all records
  EXPECT_TRUE(qm.Toggle->isChecked());
  EXPECT_EQ(qm.Toggle->text().toStdString(), "All Records");

  documents::TRegisterPage& ci = Show(TRegister::CI);
  EXPECT_EQ(SqlOf(ci), View("SELECT * FROM CI", "DocCode,Dept,DateRaised"));
  form.AdminMode = "n";
  ci.TogClick();
  EXPECT_EQ(SqlOf(ci), View("SELECT * FROM CI WHERE Status LIKE \"%Closed%\"", "DocCode,Dept,DateRaised"));
  documents::TRegisterPage& ie = Show(TRegister::IE);
  EXPECT_EQ(SqlOf(ie), View("SELECT * FROM IE WHERE Status = \"Current\"", "Title,RevNo"));
  ie.Combo->setCurrentIndex(4);
  ie.TogClick();
  EXPECT_EQ(SqlOf(ie), View("SELECT * FROM IE WHERE Status = \"Current\"", "Srce,Title,RevNo"));
}

TEST_F(RegisterPagesTest, NewRecordsInTheReviewAndAllViewsAreStoredAtOnce) {
  MakeDemo();
  TMainForm& form = Start(As(1));
  documents::TRegisterPage& qm = Show(TRegister::QM);
  auto* ds = qm.DataSet();
  // The records the new-record defaults stored: "For Review" with RevNo -1.
  auto added = [&] {
    int n = 0;
    for (ds->First(); !ds->Eof(); ds->Next())
      if (ds->FieldByName("RevNo")->AsInteger() == -1 && ds->FieldByName("Status")->AsString() == "For Review") ++n;
    return n;
  };
  ds->Append();  // "Current" view: nothing set, nothing stored yet
  EXPECT_EQ(ds->State(), platform::data::dsInsert);
  EXPECT_TRUE(ds->FieldByName("Status")->IsNull());
  ds->Cancel();

  qm.Toggle->click();  // "For Review"
  ds->Append();
  EXPECT_EQ(ds->State(), platform::data::dsBrowse);
  EXPECT_EQ(added(), 1);
  // Give it a code and a date, so that a second one does not collide with it.
  ASSERT_TRUE(ds->Locate("RevNo", platform::data::TVariant(-1), {}));
  ds->Edit();
  ds->FieldByName("DocCode")->SetAsString("QM-010");
  ds->FieldByName("Created")->SetAsDateTime(platform::data::EncodeDate(2007, 11, 20));
  ds->Post();

  form.AdminMode = "y";
  qm.TogClick();  // "All Records"
  ds->Append();
  EXPECT_EQ(ds->State(), platform::data::dsBrowse);
  qm.TogClick();
  EXPECT_EQ(ds->RecordCount(), 4);
  form.AdminMode = "n";  // the walk below is no user's move: no "Enter Date" for the undated record
  EXPECT_EQ(added(), 2);
}

// Another workstation's new revision shows here at the next Refresh and at
// every change of the view, whatever this workstation read before (a reader
// that had taken over another workstation's index header once wrote it back
// when its table went idle, over the next write, and then took the index
// pages it held for current).
TEST_F(RegisterPagesTest, AnotherWorkstationsNewCopyShowsOnRefreshAndEveryViewChange) {
  // The other workstation adds a "For Review" revision of the code it is sent.
  TChildProcess other([&](TChildProcess& self) {
    char n = 0;
    while (self.Receive() == 'g' && self.Receive(n)) {
      AddRecord("QM", {{"DocCode", "QM-9" + std::to_string(static_cast<int>(n))}, {"RevNo", "-1"},
                       {"Status", "For Review"}});
      self.Send('d');
    }
    return 0;
  });
  auto added = [&](int n) { return other.Send('g') && other.Send(static_cast<char>(n)) && other.Receive() == 'd'; };
  MakeDemo();
  Start(As(1));
  documents::TRegisterPage& qm = Show(TRegister::QM);
  auto* ds = qm.DataSet();
  auto codes = [&] {
    std::set<std::string> c;
    for (ds->First(); !ds->Eof(); ds->Next()) c.insert(ds->FieldByName("DocCode")->AsString());
    return c;
  };
  qm.Toggle->click();  // "For Review"
  ASSERT_EQ(qm.Toggle->text().toStdString(), "For Review");
  const size_t before = codes().size();
  ASSERT_TRUE(added(0));
  qm.Navigator->BtnClick(desktop::ui::nbRefresh);
  EXPECT_EQ(codes().size(), before + 1);
  EXPECT_EQ(codes().count("QM-90"), 1u);
  ASSERT_TRUE(added(1));
  qm.Toggle->click();  // "Current"
  qm.Toggle->click();  // "For Review" again, the same statement
  EXPECT_EQ(codes().count("QM-91"), 1u);
  ASSERT_TRUE(added(2));
  qm.TogClick();
  EXPECT_EQ(codes().count("QM-92"), 1u);
  ASSERT_TRUE(added(3));
  qm.Navigator->BtnClick(desktop::ui::nbRefresh);
  EXPECT_EQ(codes().size(), before + 4);
  other.Send('q');
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(RegisterPagesTest, EveryGradeAndLevelGetsItsRightsOnTheFirstScroll) {
  MakeDemo();
  AddRecord("QM", {{"DocCode", "QM-005"}, {"RevNo", "0"}, {"Status", "Current"}, {"Grade", "2"}, {"Level", "5"},
                   {"Dept", "1"}, {"Created", "2007-11-20"}});
  TMainForm& form = Start(As(2));
  documents::TRegisterPage& qm = Show(TRegister::QM);
  for (int grade = 1; grade <= 5; ++grade)
    for (int level = 1; level <= 6; ++level) {
      SCOPED_TRACE("grade " + std::to_string(grade) + " level " + std::to_string(level));
      form.UserGrade = grade;
      form.UserLevel = level;
      form.CrossDeptRight.clear();
      form.ViewDenied = form.EditDenied = form.ApproveDenied = form.PrintDenied = form.DeleteDenied = 7;
      form.PresMode = "n";
      qm.DataSet()->Last();  // QM-005, a level-5 document
      EXPECT_EQ(form.DocLevel, 5);
      EXPECT_EQ(form.CrossDeptRight.toStdString(), level <= 3 ? "y" : "n");
      EXPECT_EQ(form.ViewDenied, 0);
      EXPECT_EQ(form.EditDenied, grade >= 5 ? 1 : 0);
      EXPECT_EQ(form.ApproveDenied, grade >= 4 ? 1 : 0);
      EXPECT_EQ(form.PrintDenied, grade >= 3 ? 1 : 0);
      EXPECT_EQ(form.DeleteDenied, grade >= 2 ? 1 : 0);
      EXPECT_EQ(form.PresMode.toStdString(), "n");  // modes are the sign-in's business
      EXPECT_TRUE(Shown(qm.Pane));
    }
}

struct TShowCase {
  TRegister reg;
  bool admin;
  int grade;
  unsigned navigator;
  bool gridReadOnly, reportCombo, replicate;
  std::vector<std::string> hidden;  // columns hidden
};

TEST_F(RegisterPagesTest, PageShowSetsColumnsNavigatorAndButtonsByModeAndGrade) {
  MakeDemo();
  TMainForm& form = StartAs(2, 3, 2);
  const std::vector<std::string> none;
  const TShowCase cases[] = {
      {TRegister::QM, false, 3, 527, true, false, false, {"Status", "Grade", "Level", "Figure1", "Figure2", "Need", "Done"}},
      {TRegister::QM, false, 1, 527, false, false, false, {"Status", "Grade", "Level", "Figure1", "Figure2", "Need", "Done"}},
      {TRegister::QM, true, 1, 959, false, true, true, none},
      {TRegister::Forms, false, 3, 527, true, false, false, {"Status", "MO", "Grade", "Level", "Need", "Done"}},
      {TRegister::QP, true, 3, 959, false, true, true, none},
      {TRegister::OTP, false, 2, 527, true, false, false,
       {"Figure1", "Figure2", "Figure3", "Figure4", "Figure5", "Figure6", "Figure7", "Figure8", "MO", "Grade",
        "Level"}},
      {TRegister::CI, false, 1, 991, true, false, false, {"Status"}},
      {TRegister::CI, true, 1, 959, false, true, false, none},
      {TRegister::IE, false, 3, 527, true, false, false, {"Status"}},
      {TRegister::MR, false, 1, 527, false, true, false, none},
      {TRegister::MR, true, 1, 1023, false, true, true, none},
  };
  for (const TShowCase& c : cases) {
    documents::TRegisterPage& page = Page(c.reg);
    SCOPED_TRACE(page.Spec().Name + (c.admin ? " admin" : " grade " + std::to_string(c.grade)));
    form.PageControl->SetActivePage(form.TabDiary);
    form.AdminMode = c.admin ? "y" : "n";
    form.UserGrade = c.grade;
    Show(c.reg);
    EXPECT_EQ(page.Navigator->VisibleButtons(), c.navigator);
    EXPECT_EQ(page.Grid->ReadOnly(), c.gridReadOnly);
    EXPECT_EQ(Shown(page.ReportCombo), c.reportCombo);
    EXPECT_EQ(Shown(page.ReplicateBtn), c.replicate);
    // The review grid keeps the copying menu in every mode; the registers' only in administrator mode.
    EXPECT_EQ(desktop::ui::TPopupMenu::MenuOf(page.Grid),
              c.admin || c.reg == TRegister::MR ? form.PopupMenu1 : form.PopupMenu2);
    std::vector<std::string> hidden;
    for (int i = 0; i < page.Grid->Columns().Count(); ++i)
      if (!page.Grid->Columns()[i]->Visible()) hidden.push_back(page.Grid->Columns()[i]->FieldName().toStdString());
    EXPECT_EQ(hidden, c.hidden);
  }
  // Outside administrator mode the review columns, and OTP's status, cannot be changed in the grid.
  form.AdminMode = "n";
  form.PageControl->SetActivePage(form.TabDiary);
  documents::TRegisterPage& otp = Show(TRegister::OTP);
  for (const char* field : {"Status", "Reviewer", "Reviewed", "Need", "Done"})
    EXPECT_TRUE(otp.Grid->Columns().ColumnOf(field)->ReadOnly()) << field;
  EXPECT_FALSE(otp.Grid->Columns().ColumnOf("Title")->ReadOnly());
  EXPECT_FALSE(Shown(otp.ApproveBtn));
  // MR's status stays editable for grade 1.
  form.UserGrade = 1;
  documents::TRegisterPage& mr = Show(TRegister::MR);
  EXPECT_FALSE(mr.Grid->Columns().ColumnOf("Status")->ReadOnly());
  // The grids' pick lists reach their columns.
  EXPECT_EQ(mr.Grid->Columns().ColumnOf("Status")->PickList(), QStringList({"Current", "For Review", "Obsolete"}));
  EXPECT_EQ(otp.Grid->Columns().ColumnOf("MO")->PickList(), QStringList({"", "y"}));
  EXPECT_TRUE(otp.Grid->Columns().ColumnOf("Title")->PickList().isEmpty());
  EXPECT_FALSE(Shown(mr.MRfontBtn));
  // IE: a grade 1-4, level 1-4 user gets the editing navigator in the "For Review" view.
  form.UserGrade = 3;
  documents::TRegisterPage& ie = Show(TRegister::IE);
  ie.Toggle->click();
  form.PageControl->SetActivePage(form.TabDiary);
  Show(TRegister::IE);
  EXPECT_EQ(ie.Navigator->VisibleButtons(), 959u);
  EXPECT_FALSE(ie.Grid->ReadOnly());
  // The five document pages carry their headings.
  EXPECT_EQ(Page(TRegister::QM).Header->text().toStdString(), " QUALITY  MANUAL");
  EXPECT_EQ(Page(TRegister::WI).Header->text().toStdString(), " WORK  INSTRUCTIONS");
}

TEST_F(RegisterPagesTest, ReviewAndApproveFollowTheRecordAndAnEmptyViewHidesTheCycle) {
  MakeDemo();
  AddRecord("QM", {{"DocCode", "QM-003"}, {"RevNo", "-1"}, {"Status", "For Review"}, {"Grade", "2"},
                   {"Level", "2"}, {"Dept", "1"}, {"Reviewer", "daniel,admin,"}, {"Reviewed", "daniel,"},
                   {"Need", "2"}, {"Done", "2"}, {"Created", "2007-11-20"}});
  TMainForm& form = Start(As(1));
  form.CurrentUserID = "admin";  // what the sign-in sets
  documents::TRegisterPage& qm = Show(TRegister::QM);
  EXPECT_FALSE(Shown(qm.ReviewBtn));
  qm.Toggle->click();  // "For Review": QM-002, then QM-003
  EXPECT_FALSE(Shown(qm.ApproveBtn));
  qm.DataSet()->Last();
  EXPECT_TRUE(Shown(qm.ReviewBtn));
  EXPECT_TRUE(Shown(qm.ReviewLabel));
  EXPECT_TRUE(Shown(qm.ApproveBtn));
  EXPECT_FALSE(Shown(qm.ReviewersBtn));

  form.AdminMode = "y";
  documents::TRegisterPage& ie = Show(TRegister::IE);
  EXPECT_TRUE(Shown(ie.ReplicateBtn));
  form.AdminMode = "n";
  ie.Toggle->setChecked(false);
  ie.TogClick();  // the "For Review" view of IE is empty
  EXPECT_TRUE(ie.DataSet()->IsEmpty());
  EXPECT_FALSE(Shown(ie.ReplicateBtn));
  EXPECT_FALSE(Shown(ie.ObsoleteBtn));
  EXPECT_FALSE(Shown(ie.ApproveBtn));
}

TEST_F(RegisterPagesTest, AnIEEditSurvivesASortChange) {
  MakeDemo();
  Start(As(1));
  documents::TRegisterPage& ie = Show(TRegister::IE);
  ASSERT_EQ(ie.DataSet()->RecordCount(), 1);
  ie.DataSet()->Edit();
  ie.DataSet()->FieldByName("Holder")->SetAsString("Quality office");
  ie.Combo->setCurrentIndex(1);
  ie.TogClick();
  EXPECT_EQ(ie.DataSet()->FieldByName("Holder")->AsString(), "Quality office");
  EXPECT_EQ(ie.DataSet()->State(), platform::data::dsBrowse);
}

TEST_F(RegisterPagesTest, ADepartmentThatIsNoNumberBrowsesWithoutAnErrorBox) {
  MakeDemo();
  TMainForm& form = StartAs(3, 2, 4, "abc");
  for (TRegister reg : {TRegister::QM, TRegister::Proc, TRegister::OTP}) {
    documents::TRegisterPage& page = Show(reg);
    page.DataSet()->First();
    page.DataSet()->Next();
    EXPECT_FALSE(Shown(page.Pane)) << page.Spec().Name;
  }
  EXPECT_FALSE(AskedError());
  EXPECT_TRUE(responder_.Asked().empty());
  const std::string log = ReadFile(home_ + "mavrel.Log");
  EXPECT_NE(log.find("Department \"abc\""), std::string::npos);
  EXPECT_EQ(log.find("Department \"abc\""), log.rfind("Department \"abc\""));  // logged once
  (void)form;
}

TEST_F(RegisterPagesTest, DoubleClickOpensOnlyWhatTheUserMayRead) {
  MakeDemo();
  AddRecord("QM", {{"DocCode", "QM-000"}, {"RevNo", "0"}, {"Status", "Current"}, {"Grade", "2"}, {"Level", "2"},
                   {"Dept", "2"}, {"Created", "2007-11-20"}});
  TMainForm& form = StartAs(4, 2, 4, "3");  // Maria: level 4, department 3
  documents::TRegisterPage& qm = Show(TRegister::QM);
  qm.DataSet()->First();  // QM-000 of department 2
  EXPECT_EQ(form.CrossDeptRight.toStdString(), "n");
  EXPECT_FALSE(Shown(qm.Pane));
  responder_.AnswerMessage(mrOk);
  qm.PaneDblClick();
  EXPECT_EQ(Messages().back(), "Sorry Maria, you are not authorised to view this document.");
  qm.DataSet()->Next();  // QM-001 of department 1
  EXPECT_TRUE(Shown(qm.Pane));
  int opened = 0;
  auto previous = documents::SetDocumentWindowFactory([&](TMainForm&, TRegister reg) {
    EXPECT_EQ(reg, TRegister::QM);
    ++opened;
  });
  qm.PaneDblClick();
  documents::SetDocumentWindowFactory(previous);
  EXPECT_EQ(opened, 1);
}

uint32_t ChangeCounter(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  uint32_t value = 0;
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  return value;
}

TEST_F(RegisterPagesTest, AdministratorScrollsWriteThePeriodCodeOnlyWhenItChanges) {
  MakeDemo();
  AddRecord("QM", {{"DocCode", "QM-000"}, {"RevNo", "0"}, {"Status", "Current"}, {"Dept", "1"}, {"Created", ""}});
  AddRecord("QM", {{"DocCode", "QM-007"}, {"RevNo", "0"}, {"Status", "Current"}, {"Dept", "1"},
                   {"Created", "2007-11-20"}});
  TMainForm& form = Start(As(1));
  form.AdminMode = "y";
  form.Settings().PeriodSetting = "3";
  documents::TRegisterPage& qm = Show(TRegister::QM);
  auto* ds = qm.DataSet();
  ASSERT_EQ(ds->FieldByName("DocCode")->AsString(), "QM-000");
  responder_.AnswerMessage(mrOk);
  ds->Next();  // leaving a record without a date
  EXPECT_EQ(Messages().back(), "Enter Date");
  EXPECT_TRUE(ds->FieldByName("Period")->IsNull() || ds->FieldByName("Period")->AsString().empty());
  const std::string file = home_ + "Data/QM.DAT";
  ds->FlushCursorBuffers();
  const uint32_t start = ChangeCounter(file);
  ds->Last();  // QM-007
  ds->Prior();  // leaves QM-007: its code is written
  ds->Last();
  EXPECT_EQ(ds->FieldByName("Period")->AsString(), "0704");
  ds->Prior();
  ds->FlushCursorBuffers();
  const uint32_t before = ChangeCounter(file);
  EXPECT_NE(before, start);
  ds->Last();
  ds->Prior();  // QM-007 again: its code is already right
  ds->FlushCursorBuffers();
  EXPECT_EQ(ChangeCounter(file), before);
  // Outside administrator mode nothing is written and nothing asked.
  form.AdminMode = "n";
  const size_t asked = responder_.Asked().size();
  ds->First();
  ds->Next();
  EXPECT_EQ(responder_.Asked().size(), asked);
}

// "Enter Date" is for a record the user leaves: the program's own moves (a
// view re-read and put on a record, a walk with the controls held) leave
// none of the user's, so they neither ask nor write.
TEST_F(RegisterPagesTest, TheProgramsOwnMovesDoNotAskForADate) {
  MakeDemo();
  AddRecord("QM", {{"DocCode", "QM-000"}, {"RevNo", "0"}, {"Status", "Current"}, {"Dept", "1"}, {"Created", ""}});
  TMainForm& form = Start(As(1));
  form.AdminMode = "y";
  documents::TRegisterPage& qm = Show(TRegister::QM);
  auto* ds = qm.DataSet();
  // Where each case starts is set outside administrator mode, which asks nothing.
  auto goTo = [&](const std::string& code) {
    form.AdminMode = "n";
    ASSERT_TRUE(ds->Locate("DocCode;Status",
                           platform::data::TVariant{platform::data::TVariant(code),
                                                    platform::data::TVariant(std::string("Current"))},
                           {}));
    form.AdminMode = "y";
  };
  const struct {
    const char* name;
    const char* from;
    std::function<void()> move;
  } cases[] = {
      // The re-read view starts on the undated QM-000 before it is put on the copy.
      {"replicate re-reads the view and finds the copy", "QM-001", [&] { qm.ReplicateBtn->click(); }},
      {"a walk with the controls held", "QM-000",
       [&] {
         ds->DisableControls();
         for (ds->First(); !ds->Eof(); ds->Next()) {
         }
         ds->EnableControls();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    goTo(c.from);
    responder_.Clear();
    c.move();
    for (const std::string& m : Messages()) EXPECT_NE(m, "Enter Date");
  }
  // The user's own move off the undated record still asks.
  goTo("QM-000");
  responder_.Clear();
  responder_.AnswerMessage(mrOk);
  ds->Next();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Enter Date"});
}

// Pictures of the pages for the documentation; only under a real X server.
TEST_F(RegisterPagesTest, ScreenshotsOfTheQualityManualPage) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  const char* dir = getenv("MAVREL_SCREENSHOT_DIR");
  MakeDemo();
  TMainForm& form = StartAs(2, 3, 2);
  form.resize(1024, 700);
  Show(TRegister::QM);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::qWait(300);
  QImage shot = form.screen()->grabWindow(form.winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  if (dir != nullptr) shot.save(QString::fromLocal8Bit(dir) + "/qm-page-grade3.png");
  form.AdminMode = "y";
  form.PageControl->SetActivePage(form.TabDiary);
  Show(TRegister::QM);
  QTest::qWait(300);
  shot = form.screen()->grabWindow(form.winId()).toImage();
  if (dir != nullptr) shot.save(QString::fromLocal8Bit(dir) + "/qm-page-admin.png");
}

}  // namespace
}  // namespace mavrel::test
