// The register pages in the main window, on a demo program folder: status
// views and their statements, new-record defaults, rights on scrolling, what
// a page shows by register, mode and grade, the period code in
// administrator mode, the pane's double click, and users whose department
// is not a number.
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTableView>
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

// A new record in the "For Review" and "All Records" views starts as a
// "For Review" revision -1 and is stored with those values once the user
// types into it; one nobody filled in is dropped when it is left, so no
// blank revision (and no second blank key) is left behind.
TEST_F(RegisterPagesTest, NewRecordsInTheReviewAndAllViewsStartForReviewAndAreStoredWhenFilled) {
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
  ds->Append();  // "Current" view: nothing set
  EXPECT_EQ(ds->State(), platform::data::dsInsert);
  EXPECT_TRUE(ds->FieldByName("Status")->IsNull());
  ds->Cancel();

  qm.Toggle->click();  // "For Review"
  ds->Append();
  EXPECT_EQ(ds->State(), platform::data::dsInsert);
  EXPECT_EQ(ds->FieldByName("Status")->AsString(), "For Review");
  EXPECT_EQ(ds->FieldByName("RevNo")->AsInteger(), -1);
  EXPECT_FALSE(ds->Modified());
  ds->Refresh();  // left untouched: dropped
  EXPECT_EQ(added(), 0);
  ds->Append();
  ds->FieldByName("DocCode")->SetAsString("QM-010");
  ds->FieldByName("Created")->SetAsDateTime(platform::data::EncodeDate(2007, 11, 20));
  ds->Post();
  EXPECT_EQ(added(), 1);

  form.AdminMode = "y";
  qm.TogClick();  // "All Records"
  ds->Append();
  EXPECT_EQ(ds->FieldByName("Status")->AsString(), "For Review");
  ds->FieldByName("DocCode")->SetAsString("QM-011");
  ds->FieldByName("Created")->SetAsDateTime(platform::data::EncodeDate(2007, 11, 21));
  ds->Post();
  qm.TogClick();
  EXPECT_EQ(ds->RecordCount(), 4);
  form.AdminMode = "n";  // the walk below is no user's move
  EXPECT_EQ(added(), 2);
}

// The Down arrow on the last row of an administrator's register grid opens a
// new record; left untouched (Down again, Up, a click on another row, a
// Refresh, a delete) it is dropped without a word: nothing stored, no
// "Enter Date" for the record being dropped.
TEST_F(RegisterPagesTest, AnUntouchedAppendFromTheDownArrowIsDroppedWithoutAskingForADate) {
  MakeDemo();
  // The last row, dated: leaving it asks nothing of its own.
  AddRecord("QM", {{"DocCode", "QM-999"}, {"RevNo", "0"}, {"Status", "Current"}, {"Dept", "1"},
                   {"Created", "2008-01-02"}});
  TMainForm& form = Start(As(1));
  form.AdminMode = "y";
  documents::TRegisterPage& qm = Show(TRegister::QM);
  qm.TogClick();  // "All Records"
  ASSERT_EQ(qm.Toggle->text().toStdString(), "All Records");
  auto* ds = qm.DataSet();
  const int stored = ds->RecordCount();
  const std::string file = home_ + "Data/QM.DAT";
  struct TCase {
    const char* name;
    std::function<void()> leave;
  };
  QTableView* view = qm.Grid->View();
  const TCase cases[] = {
      {"Down again, then Up", [&] {
         QTest::keyClick(view, Qt::Key_Down);
         QTest::keyClick(view, Qt::Key_Up);
       }},
      {"Refresh", [&] { ds->Refresh(); }},
      {"delete", [&] { ds->Delete(); }},
      {"another page", [&] { Show(TRegister::Proc); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Show(TRegister::QM);
    ds->Last();
    view->setFocus();
    responder_.Clear();
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(ds->State(), platform::data::dsInsert);
    c.leave();
    if (ds->State() == platform::data::dsInsert) ds->CheckBrowseMode();
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    ds->Refresh();
    EXPECT_EQ(ds->RecordCount(), stored);
  }
  // A new record the user typed into is stored, with the defaults.
  Show(TRegister::QM);
  ds->Last();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Down);
  ds->FieldByName("DocCode")->SetAsString("QM-020");
  ds->FieldByName("Created")->SetAsDateTime(platform::data::EncodeDate(2008, 1, 2));
  ds->Post();
  ds->Refresh();
  EXPECT_EQ(ds->RecordCount(), stored + 1);
  ASSERT_TRUE(ds->Locate("DocCode", platform::data::TVariant(std::string("QM-020")), {}));
  EXPECT_EQ(ds->FieldByName("Status")->AsString(), "For Review");
  EXPECT_EQ(ds->FieldByName("RevNo")->AsInteger(), -1);
  // A stored new record without a date is deleted without asking for one.
  ds->Append();
  ds->FieldByName("DocCode")->SetAsString("QM-021");
  ds->Post();
  form.AdminMode = "n";
  ds->Refresh();
  ASSERT_TRUE(ds->Locate("DocCode", platform::data::TVariant(std::string("QM-021")), {}));
  form.AdminMode = "y";
  responder_.Clear();
  ds->Delete();
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  EXPECT_EQ(Stored("QM", "QM-021", "DocCode"), "(none)");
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

// Another administrator's workstation has the record too: leaving it writes
// the Period code only from the record as stored, under its lock, and only
// when it differs from the stored code; a record locked elsewhere is left
// for the next move, all without a word to a user who only moved.
TEST_F(RegisterPagesTest, LeavingARecordStampsThePeriodFromTheStoredRecordAndNeverRefuses) {
  MakeDemo();
  for (const char* code : {"QM-077", "QM-078"})
    AddRecord("QM", {{"DocCode", code}, {"RevNo", "0"}, {"Status", "Current"}, {"Dept", "1"}, {"Created", "2007-11-20"}});
  // The other administrator, on QM-077: 'l' takes the record's lock, 'u'
  // lets it go, 's' stamps the quarter's code; on QM-078: 'd' moves the
  // date into 2008 (and stamps nothing).
  TChildProcess other([&](TChildProcess& self) {
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    session.AddTablePassword(schema::kDefaultTablePassword);
    ostrel::TOstrelTable t;
    t.SetDatabaseName(home_ + "Data");
    t.SetTableName("QM");
    t.Open();
    auto goTo = [&](const std::string& code) {
      for (t.First(); !t.Eof() && t.FieldByName("DocCode")->AsString() != code; t.Next()) {
      }
    };
    for (char c = self.Receive(); c != '\0' && c != 'q'; c = self.Receive()) {
      if (t.State() == platform::data::dsBrowse) {
        t.Refresh();
        goTo(c == 'd' ? "QM-078" : "QM-077");
      }
      if (c == 'l') t.Edit();
      if (c == 'u') t.Cancel();
      if (c == 's' || c == 'd') {
        t.Edit();
        if (c == 's') t.FieldByName("Period")->SetAsString("0704");
        if (c == 'd') t.FieldByName("Created")->SetAsDateTime(platform::data::EncodeDate(2008, 5, 1));
        t.Post();
      }
      self.Send('d');
    }
    t.Close();
    return 0;
  });
  TMainForm& form = Start(As(1));
  form.Settings().PeriodSetting = "3";
  documents::TRegisterPage& qm = Show(TRegister::QM);
  auto* ds = qm.DataSet();
  const struct {
    const char* name;
    const char* code;
    char command;
    const char* stored;  // the Period stored after the move
  } cases[] = {
      {"locked elsewhere: left for the next move", "QM-077", 'l', ""},
      {"stamped elsewhere with the same code: nothing written", "QM-077", 's', "0704"},
      {"date changed elsewhere: the code of the stored date", "QM-078", 'd', "0802"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form.AdminMode = "n";  // getting there asks and writes nothing
    ds->Refresh();
    ASSERT_TRUE(ds->Locate("DocCode", platform::data::TVariant(std::string(c.code)), {}));
    form.AdminMode = "y";
    ASSERT_TRUE(other.Send(c.command));
    ASSERT_EQ(other.Receive(), 'd');
    responder_.Clear();
    ds->Next();  // the user leaves the record
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(ds->State(), platform::data::dsBrowse);
    if (c.command == 'l') {
      ASSERT_TRUE(other.Send('u'));
      ASSERT_EQ(other.Receive(), 'd');
    }
    EXPECT_EQ(Stored("QM", c.code, "Period"), c.stored);
  }
  form.AdminMode = "n";
  other.Send('q');
  EXPECT_EQ(other.Wait(), 0);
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
