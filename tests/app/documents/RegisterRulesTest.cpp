// The register decisions without any window: status views and sort checks,
// rights by grade and level, reviewer membership, the record-scroll and page
// gates, and the period code.
#include <gtest/gtest.h>

#include "app/documents/DocumentRights.h"
#include "app/documents/RegisterRules.h"
#include "app/documents/StatusView.h"
#include "desktop/ui/Colors.h"

namespace mavrel::documents {
namespace {

using desktop::ui::ToQColor;

TEST(StatusViewTest, StatementCaptionAndColourByRegisterModeAndToggle) {
  struct TCase {
    TRegister reg;
    bool admin, ticked;
    const char *sql, *caption;
    desktop::ui::TColor color;
    bool checked;
  };
  const TCase cases[] = {
      {TRegister::QM, false, true, "SELECT * FROM QM WHERE Status = \"Current\"", "Current", desktop::ui::clLime, true},
      {TRegister::QM, false, false, "SELECT * FROM QM WHERE Status = \"For Review\"", "For Review",
       desktop::ui::clRed, false},
      {TRegister::QM, true, false, "SELECT * FROM QM", "All Records", desktop::ui::clWhite, true},
      {TRegister::Forms, false, true, "SELECT * FROM Forms WHERE Status = \"Current\"", "Current",
       desktop::ui::clLime, true},
      {TRegister::CI, false, true, "SELECT * FROM CI WHERE Status LIKE \"%Closed%\"", "Closed", desktop::ui::clLime,
       true},
      {TRegister::CI, false, false, "SELECT * FROM CI WHERE Status = \"Open\"", "Open", desktop::ui::clRed, false},
      {TRegister::MR, true, true, "SELECT * FROM MR", "All Records", desktop::ui::clWhite, true},
      {TRegister::IE, false, false, "SELECT * FROM IE WHERE Status = \"For Review\"", "For Review",
       desktop::ui::clRed, false},
  };
  for (const TCase& c : cases) {
    const TStatusView view(Spec(c.reg));
    const TViewState v = view.View(c.admin, c.ticked);
    SCOPED_TRACE(Spec(c.reg).Name + (c.admin ? " admin" : "") + (c.ticked ? " ticked" : ""));
    EXPECT_EQ(v.Statement, c.sql);
    EXPECT_EQ(v.Caption.toStdString(), c.caption);
    EXPECT_EQ(v.Color, ToQColor(c.color));
    EXPECT_EQ(v.Checked, c.checked);
  }
  EXPECT_EQ(TStatusView::SqlText("SELECT * FROM QM", "DocCode,RevNo,Status"),
            "SELECT * FROM QM\nORDER by DocCode,RevNo,Status");
}

TEST(StatusViewTest, SortTextMustNameTheTablesFields) {
  const TStatusView qm(Spec(TRegister::QM));
  struct TCase {
    const char* text;
    bool ok;
    const char* order;
  };
  const TCase cases[] = {
      {"Title; DROP TABLE QM", false, ""},
      {"Nope", false, ""},
      {"title desc", true, "Title DESC"},
      {"", false, ""},
      {"  DocCode , revno ASC,Status", true, "DocCode,RevNo ASC,Status"},
      {"Title,", false, ""},
      {"Title sideways", false, ""},
      {"Custodian", false, ""},  // a Forms field, not one of QM's
  };
  for (const TCase& c : cases) {
    const TSortCheck check = qm.CheckSort(c.text);
    EXPECT_EQ(check.Ok, c.ok) << c.text;
    EXPECT_EQ(check.Order, c.order) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(check.Message.contains(QString("\"") + c.text + "\"")) << check.Message.toStdString();
    }
  }
  // Every offered order passes its own register's check unchanged.
  for (const TRegisterSpec& s : RegisterSpecs())
    for (const std::string& item : s.SortItems) EXPECT_EQ(TStatusView(s).CheckSort(item.c_str()).Order, item);
  // IE picks by index; none selected is refused, not run with an empty order.
  const TStatusView ie(Spec(TRegister::IE));
  EXPECT_EQ(ie.OrderFor("Source, Title, RevNo", 4).Order, "Srce,Title,RevNo");
  EXPECT_FALSE(ie.OrderFor("", -1).Ok);
}

TEST(DocumentRightsTest, GradeGivesTheFlagsAndLevelTheDepartments) {
  for (int grade = 1; grade <= 5; ++grade)
    for (int level = 1; level <= 6; ++level) {
      const TDocumentRights r = ComputeDocumentRights(grade, level);
      SCOPED_TRACE("grade " + std::to_string(grade) + " level " + std::to_string(level));
      EXPECT_EQ(r.CrossDeptRight.toStdString(), level <= 3 ? "y" : "n");
      EXPECT_EQ(r.ViewDenied, 0);
      EXPECT_EQ(r.EditDenied, grade >= 5 ? 1 : 0);
      EXPECT_EQ(r.ApproveDenied, grade >= 4 ? 1 : 0);
      EXPECT_EQ(r.PrintDenied, grade >= 3 ? 1 : 0);
      EXPECT_EQ(r.DeleteDenied, grade >= 2 ? 1 : 0);
    }
  const TDocumentRights none = ComputeDocumentRights(6, 1);
  EXPECT_EQ(none.ViewDenied, 1);
  EXPECT_EQ(none.DeleteDenied, 1);
}

TEST(RegisterRulesTest, ReviewerMembershipIsByWholeEntry) {
  EXPECT_FALSE(TRegisterRules::Listed("11,", "1"));
  EXPECT_TRUE(TRegisterRules::Listed("11,1,", "1"));
  EXPECT_FALSE(TRegisterRules::Listed("XABY,", "AB"));
  EXPECT_TRUE(TRegisterRules::Listed("AB,CD,", "AB"));
  EXPECT_TRUE(TRegisterRules::Listed("AB,CD,", "CD"));
  EXPECT_FALSE(TRegisterRules::Listed("AB,CD,", ""));
  EXPECT_FALSE(TRegisterRules::Listed("", "AB"));
}

TEST(RegisterRulesTest, DepartmentTextConvertsToANumberOrZero) {
  bool ok = true;
  EXPECT_EQ(TRegisterRules::DeptNumber(" 3 ", &ok), 3);
  EXPECT_TRUE(ok);
  EXPECT_EQ(TRegisterRules::DeptNumber("abc", &ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(TRegisterRules::DeptNumber("", &ok), 0);
  EXPECT_FALSE(ok);
}

TUserState User(int grade, int level, int dept, const char* id = "AB") {
  TUserState u;
  u.ID = id;
  u.Grade = grade;
  u.Level = level;
  u.Dept = dept;
  const TDocumentRights r = ComputeDocumentRights(grade, level);
  u.CrossDeptRight = r.CrossDeptRight;
  u.ViewDenied = r.ViewDenied != 0;
  return u;
}

TRecordState Doc(const char* status, int dept, const char* mo = "") {
  TRecordState r;
  r.Status = status;
  r.Grade = 2;
  r.Level = 2;
  r.Dept = dept;
  r.MO = mo;
  return r;
}

TEST(RegisterRulesTest, ScrollShowsTheCycleButtonsForTheRecord) {
  const TRegisterSpec& qm = Spec(TRegister::QM);
  TRecordState rec = Doc("For Review", 1);
  rec.Reviewer = "XABY,AB,";
  rec.Need = 2;
  rec.Done = 2;
  TScrollDecision d = TRegisterRules::AfterScroll(qm, User(2, 2, 1), rec, true);
  EXPECT_EQ(d.ReplicateObsolete, std::optional<bool>(false));
  EXPECT_EQ(d.Pane, std::optional<bool>(true));
  EXPECT_TRUE(d.Review);
  EXPECT_EQ(d.Approve, std::optional<bool>(true));
  EXPECT_FALSE(d.Reviewers);
  // Signed off already: no Review; "1" against "11,": not a reviewer at all.
  rec.Reviewed = "AB,";
  EXPECT_FALSE(TRegisterRules::AfterScroll(qm, User(2, 2, 1), rec, true).Review);
  rec.Reviewer = "11,";
  rec.Reviewed.clear();
  d = TRegisterRules::AfterScroll(qm, User(2, 2, 1, "1"), rec, true);
  EXPECT_FALSE(d.Review);
  EXPECT_EQ(d.Approve, std::optional<bool>(false));
  // Review is for records under review only.
  TRecordState current = Doc("Current", 1);
  current.Reviewer = "AB,";
  d = TRegisterRules::AfterScroll(qm, User(2, 2, 1), current, true);
  EXPECT_FALSE(d.Review);
  EXPECT_FALSE(d.ReplicateObsolete.has_value());  // left as the page set it
  TUserState admin = User(1, 1, 1);
  admin.AdminMode = true;
  d = TRegisterRules::AfterScroll(qm, admin, current, true);
  EXPECT_EQ(d.ReplicateObsolete, std::optional<bool>(true));
  // Reviewers are assigned in administrator mode on the active page of an unassigned record.
  EXPECT_TRUE(TRegisterRules::AfterScroll(qm, admin, Doc("For Review", 1), true).Reviewers);
  EXPECT_FALSE(TRegisterRules::AfterScroll(qm, admin, Doc("For Review", 1), false).Reviewers);
  // An obsolete form stays readable, an obsolete procedure does not.
  EXPECT_EQ(TRegisterRules::AfterScroll(Spec(TRegister::Forms), User(2, 2, 1), Doc("Obsolete", 1), true).Pane,
            std::optional<bool>(true));
  EXPECT_EQ(TRegisterRules::AfterScroll(Spec(TRegister::Proc), User(2, 2, 1), Doc("Obsolete", 1), true).Pane,
            std::optional<bool>(false));
  // CI: Replicate and Obsolete never show, not even on open requests in administrator mode.
  EXPECT_EQ(TRegisterRules::AfterScroll(Spec(TRegister::CI), admin, Doc("Open", 1), true).ReplicateObsolete,
            std::optional<bool>(false));
  EXPECT_EQ(TRegisterRules::AfterScroll(Spec(TRegister::CI), admin, Doc("Closed", 1), true).ReplicateObsolete,
            std::optional<bool>(false));
  // IE approval by grade and level outside administrator mode.
  EXPECT_EQ(TRegisterRules::AfterScroll(Spec(TRegister::IE), User(3, 3, 1), Doc("For Review", 1), true).Approve,
            std::optional<bool>(true));
  EXPECT_EQ(TRegisterRules::AfterScroll(Spec(TRegister::IE), User(4, 3, 1), Doc("For Review", 1), true).Approve,
            std::optional<bool>(false));
}

TEST(RegisterRulesTest, GatesByDepartmentFlagLevelAndStatus) {
  // A user of department 3 against documents of departments 1, 2 and 3, with
  // each flag, at levels 3 to 6.
  for (int level = 3; level <= 6; ++level)
    for (int dept : {1, 2, 3})
      for (const char* mo : {"", "y", "Y"}) {
        const TUserState user = User(2, level, 3);
        const TRecordState rec = Doc("Current", dept, mo);
        SCOPED_TRACE("level " + std::to_string(level) + " dept " + std::to_string(dept) + " MO '" + mo + "'");
        const bool crossDept = level >= 4 && dept == 2;
        const bool flagged = std::string(mo) == "y" || std::string(mo) == "Y";
        // QM has no flag test; the other pages hide flagged documents above level 3.
        EXPECT_EQ(TRegisterRules::PageGate(Spec(TRegister::QM), user, rec),
                  crossDept ? std::optional<bool>(false) : std::nullopt);
        for (TRegister reg : {TRegister::Proc, TRegister::WI, TRegister::QP, TRegister::Forms})
          EXPECT_EQ(TRegisterRules::PageGate(Spec(reg), user, rec),
                    crossDept || (flagged && level > 3) ? std::optional<bool>(false) : std::nullopt);
        // The objectives gate lets a flagged document of another department
        // through only above level 5, and otherwise shows the pane.
        EXPECT_EQ(TRegisterRules::PageGate(Spec(TRegister::OTP), user, rec),
                  std::optional<bool>(!crossDept || (flagged && level > 5)));
        EXPECT_EQ(TRegisterRules::MayOpenWindow(Spec(TRegister::Proc), user, rec),
                  !crossDept || (flagged && level > 5));
        EXPECT_EQ(TRegisterRules::MayOpenWindow(Spec(TRegister::QM), user, rec), !crossDept);
        EXPECT_EQ(TRegisterRules::PaneViewable(Spec(TRegister::WI), user, rec), !crossDept);
      }
  // "Obsolete": the page keeps the pane in administrator mode, the window never opens.
  TUserState admin = User(1, 1, 1);
  admin.AdminMode = true;
  EXPECT_EQ(TRegisterRules::PageGate(Spec(TRegister::Proc), admin, Doc("Obsolete", 1)), std::nullopt);
  EXPECT_EQ(TRegisterRules::PageGate(Spec(TRegister::Proc), User(1, 1, 1), Doc("Obsolete", 1)),
            std::optional<bool>(false));
  EXPECT_FALSE(TRegisterRules::MayOpenWindow(Spec(TRegister::Proc), admin, Doc("Obsolete", 1)));
  // A department that was not a number (0) fails the ranges: hidden, no error.
  EXPECT_FALSE(TRegisterRules::PaneViewable(Spec(TRegister::QM), User(2, 2, 0), Doc("Current", 1)));
  // Out-of-range documents (a level 7 record) stay hidden.
  TRecordState odd = Doc("Current", 1);
  odd.Level = 7;
  EXPECT_FALSE(TRegisterRules::PaneViewable(Spec(TRegister::QM), User(2, 2, 1), odd));
}

TEST(RegisterRulesTest, PeriodCodeFromTheCreationDate) {
  struct TCase {
    const char* setting;
    QDate date;
    const char* code;
  };
  const QDate nov2007(2007, 11, 20), may1999(1999, 5, 2);
  const TCase cases[] = {
      {"1", nov2007, "0711"}, {"3", nov2007, "0704"}, {"6", nov2007, "0702"}, {"12", nov2007, ""},
      {"1", may1999, "9905"}, {"3", may1999, "9902"}, {"6", may1999, "9901"}, {"12", may1999, ""},
      {"1", QDate(), ""},     {"3", QDate(), ""},     {"6", QDate(), ""},     {"", nov2007, ""},
      {"3", QDate(2010, 1, 1), "1001"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TRegisterRules::PeriodCode(c.date, c.setting).toStdString(), c.code)
        << c.setting << " " << c.date.toString().toStdString();
}

}  // namespace
}  // namespace mavrel::documents
