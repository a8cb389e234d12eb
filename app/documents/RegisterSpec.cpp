/*
 * Builds, on first use, the nine TRegisterSpec rows that drive the register pages: QM, Proc, WI,
 * QP, Forms, OTP, CI, IE and MR. Base gives each row its statements, captions, sort defaults and
 * prefix-named controls. Document marks the six review-cycle registers, and each block in Build
 * then sets the register's columns, hidden lists and control names. AddCycleColumns runs last over
 * every row, setting keys, copy lists, notices and per-register cycle differences. RegisterSpecs
 * keeps the result, and Spec looks up a row in it.
 */
#include "app/documents/RegisterSpec.h"

#include <stdexcept>

#include "app/schema/AppTables.h"

namespace mavrel::documents {

namespace {

using TColumns = std::vector<TGridColumn>;

// With the defaults, the grid uses its own title and offers no pick list. A pick list such as
// kFlag or kStatusWords gives the column fixed choices.
TGridColumn C(std::string field, std::string title = {}, std::vector<std::string> pick = {}) {
  return TGridColumn{std::move(field), std::move(title), std::move(pick)};
}

// Appending keeps the order, and the vector's order is the grid's column order.
void Add(TColumns& to, const TColumns& more) { to.insert(to.end(), more.begin(), more.end()); }

// Figures(3) gives the columns Figure1, Figure2 and Figure3, and a count of 0 gives none.
TColumns Figures(int count) {
  TColumns out;
  for (int i = 1; i <= count; ++i) out.push_back(C("Figure" + std::to_string(i)));
  return out;
}

// These are the same names Figures makes, used for the hidden and copy lists so they stay in step
// with the columns.
std::vector<std::string> FigureNames(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("Figure" + std::to_string(i));
  return out;
}

// The first list is taken by value, so Join can be nested without altering any named list.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kStatusWords = {"Current", "For Review", "Obsolete"};
// The flag offers an empty choice or "y". The rules' MO test also accepts "Y".
const std::vector<std::string> kFlag = {"", "y"};

// The columns the QM grid shows from `Dept` on, which Proc, WI and QP repeat.
TColumns DocumentTail() {
  // Thirteen columns, from Dept to Done.
  return {C("Dept"),     C("Period"),   C("DocCode"),   C("RevNo"),
          C("Title"),    C("PreparedBy", "Prepared By"), C("Created"),
          C("ApprovedBy", "Approved By"), C("Approved"), C("Reviewer"),
          C("Need"),     C("Reviewed"), C("Done")};
}

// Statement("QM", "") gives "SELECT * FROM QM", and a where clause is appended after " WHERE ".
// The text values are written in double quotes.
std::string Statement(const std::string& table, const std::string& where) {
  return "SELECT * FROM " + table + (where.empty() ? "" : " WHERE " + where);
}

// The parts every register shares, named from its prefix.
TRegisterSpec Base(TRegister reg, const std::string& name, const std::string& table, const std::string& page) {
  // The ticked view is "Current", the unticked view is "For Review", and AllStatement reads the
  // whole table. The flag and head are named from the prefix: QM gives "FlashQM" and "QMHead". OTP
  // and CI replace Head later. Forms uses the prefix "Formz", so its flag is "FlashFormz" while
  // its table is Forms.
  TRegisterSpec s;
  s.Register = reg;
  s.Name = name;
  s.Table = table;
  s.Page = page;
  s.TickedStatement = Statement(table, "Status = \"Current\"");
  s.UntickedStatement = Statement(table, "Status = \"For Review\"");
  s.AllStatement = Statement(table, "");
  s.TickedCaption = "Current";
  s.UntickedCaption = "For Review";
  s.LiveStatus = "Current";
  s.SortItems = schema::RegisterSortOrders(table);
  s.SortStart = "DocCode,RevNo,Status";
  s.Flag = "Flash" + name;
  s.Head = name + "Head";
  return s;
}

// A register of the review cycle (QM, Proc, WI, QP, Forms, OTP).
void Document(TRegisterSpec& s) {
  // The gate defaults to MO, and QM and OTP override it. The "Created" date field makes Show
  // install the before-delete hook. The review columns are locked outside administrator mode.
  s.Document = true;
  s.ObsoleteHidesPane = true;
  s.NewRecordDefaults = true;
  s.HasApprove = true;
  s.Gate = TGateVariant::MO;
  s.DateField = "Created";
  s.LockedOutsideAdmin = {"Reviewer", "Reviewed", "Need", "Done"};
}

const char* const kObsoleteQuestion =
    "Change this record with a \"Current\" status to \"Obsolete\"  ?\r\n\r\nEnsure that you have a \"For Review\" "
    "copy if necessary !Click \"Yes\" to continue with changes.   Do you wish to procede ?";
// IE gets this longer question in AddCycleColumns, and every other row gets the first one.
const char* const kObsoleteQuestionIE =
    "Change this record with a \"Current\" status to \"Obsolete\"  ?\r\n\r\nEnsure that you have a \"For Review\" "
    "copy if necessary !\r\n\r\nObsolete Documents can NOT be Replicated !\r\n\r\nClick \"Yes\" to continue with "
    "changes.   Do you wish to procede ?";

// The review cycle's differences: keys, approval, notice and what a
// replicate copies.
void AddCycleColumns(std::vector<TRegisterSpec>& specs) {
  // QM's copy list, which Proc and WI extend. It already contains Figure1 and Figure2.
  const std::vector<std::string> qm = {"Period", "DocCode", "Dept",    "Title",   "PreparedBy", "Doc",     "Created",
                                       "Grade",  "Level",   "Figure1", "Figure2", "Reviewer",   "Need"};
  for (TRegisterSpec& s : specs) {
    // The defaults are set before the switch, so the IE, MR and CI cases can replace the keys.
    s.KeyFields = {"DocCode", "RevNo", "Status"};
    s.ObsoleteQuestion = kObsoleteQuestion;
    // This covers the six review-cycle rows. IE turns the guard on in its own case.
    s.GuardsCurrent = s.Document;
    switch (s.Register) {
      case TRegister::QM:
        s.NoticeName = "Quality Manual";
        s.CopyFields = qm;
        break;
      case TRegister::Proc:
        s.FailureBox = "Exception 05";
        s.NoticeName = "Procedures";
        s.ApprovalBoxAlways = true;
        // MO plus Figure3 and Figure4 make up the four figures that the Proc grid shows.
        s.CopyFields = Join(qm, {"MO", "Figure3", "Figure4"});
        break;
      case TRegister::WI:
        s.FailureBox = "Exception 06";
        s.NoticeName = "Work Instructions";
        // MO plus Figure3 to Figure8 match WI's eight figure columns.
        s.CopyFields = Join(Join(qm, {"MO"}), {"Figure3", "Figure4", "Figure5", "Figure6", "Figure7", "Figure8"});
        break;
      case TRegister::QP:
        s.NoticeName = "Quality Plan";
        // The plan's figures travel with it like a work instruction's.
        s.CopyFields = Join({"Period", "DocCode", "Title", "PreparedBy", "Created", "Doc", "Dept", "Grade", "Level",
                             "MO", "Reviewer", "Need"},
                            FigureNames(8));
        break;
      case TRegister::Forms:
        s.NoticeName = "Forms";
        s.CopyFields = {"Period", "Dept", "DocCode", "Title", "PreparedBy", "Created", "Custodian", "Retention",
                        "Doc",    "Tipe", "MO",      "Grade", "Level",      "Reviewer", "Need"};
        break;
      case TRegister::OTP:
        s.ApproveTest = TRegisterSpec::TApproveTest::GradeLevel;
        s.NoticeName = "Objectives,  Targets  and  Programs";
        s.CopyFields = Join(Join({"Period", "Created", "Title", "PreparedBy", "Doc", "DocCode", "MO", "Grade", "Level",
                                  "Dept"},
                                 FigureNames(8)),
                            {"Reviewer", "Need"});
        break;
      case TRegister::IE:
        // IE's key includes the copy number and title. Approval is recorded in AppDist and
        // Distributed, and a copy's revision number steps by 1.
        s.KeyFields = {"Title", "RevNo", "CopyNo", "DocCode", "Status"};
        s.ApproveTest = TRegisterSpec::TApproveTest::None;
        s.NoticeName = "Internal - External Documents";
        s.ApproverField = "AppDist";
        s.ApprovalDateField = "Distributed";
        s.CopyFields = {"AppDist", "DocCode", "Holder", "IssueStatus", "PreparedBy", "Srce",
                        "Title",   "Type",    "CopyNo", "Dept",        "Distributed"};
        s.CopyRevNoStep = 1;
        s.ObsoleteQuestion = kObsoleteQuestionIE;
        s.GuardsCurrent = true;
        break;
      case TRegister::MR:
        s.KeyFields = {"Date", "Meeting_Type", "Status"};
        s.CodeField = "Meeting_Type";
        s.CopyFields = {"Meeting_Type", "Present", "Description", "Doc"};
        // Clearing the step means a minutes copy gets no revision step. It takes its date from
        // "Date" with the 30 days set below, and replicating does not reopen it.
        s.CopyRevNoStep.reset();
        s.CopyDateField = "Date";
        s.CopyDateDays = 30;
        s.ReopensOnReplicate = false;
        break;
      case TRegister::CI:
        s.KeyFields = {"DocCode", "Dept", "DateRaised"};
        // Both AfterScroll and ShowCI read this, which keeps CI's Replicate and Obsolete buttons
        // hidden.
        s.Replicates = false;
        break;
    }
  }
}

// The rows are pushed in this order, and Spec returns the first row that matches.
std::vector<TRegisterSpec> Build() {
  std::vector<TRegisterSpec> out;
  {
    TRegisterSpec s = Base(TRegister::QM, "QM", "QM", "TabQM");
    Document(s);
    // QM's grid has no MO column, so it uses the gate without the MO test.
    s.Gate = TGateVariant::NoMO;
    s.Columns = {C("Status"), C("Grade"), C("Level"), C("Figure1"), C("Figure2")};
    Add(s.Columns, DocumentTail());
    s.HiddenOutsideAdmin = {"Status", "Grade", "Level", "Figure1", "Figure2", "Need", "Done"};
    s.Heading = " QUALITY  MANUAL";
    // The comma operator chains these assignments into one statement per line of names.
    s.Grid = "QMgrid", s.PaneName = "QMdoc1", s.Navigator = "QMNavigator", s.Toggle = "QMtog";
    s.Combo = "QMCombo", s.Replicate = "QMReplicateBtn", s.Obsolete = "QMobsBtn", s.Approve = "QMApproveBtn";
    s.ReportCombo = "QMRptCombo", s.ReviewersButton = "ReviewersQMbtn", s.ReviewersLabel = "FlashQMReviewers";
    s.ReviewButton = "ReviewQMBtn", s.ReviewLabel = "ReviewFlashQM";
    out.push_back(s);
  }
  {
    TRegisterSpec s = Base(TRegister::Proc, "Proc", "Proc", "TabProc");
    Document(s);
    s.Columns = {C("Status"), C("Grade"), C("Level"), C("MO", "", kFlag)};
    Add(s.Columns, Figures(4));
    Add(s.Columns, DocumentTail());
    // Outside administrator mode this hides Status, Grade, Level, MO, Figure1 to Figure4, Need and
    // Done.
    s.HiddenOutsideAdmin = Join({"Status", "Grade", "Level", "MO"}, Join(FigureNames(4), {"Need", "Done"}));
    s.Heading = " PROCEDURES";
    s.Grid = "ProcGrid", s.PaneName = "ProcDoc1", s.Navigator = "ProcNavigator", s.Toggle = "ProcTog";
    s.Combo = "ProcCombo", s.Replicate = "ProcReplicateBtn", s.Obsolete = "ProcObsBtn", s.Approve = "ProcApproveBtn";
    s.ReportCombo = "ProcRptCombo", s.ReviewersButton = "ReviewersProcbtn", s.ReviewersLabel = "FlashProcReviewers";
    s.ReviewButton = "ReviewProcBtn", s.ReviewLabel = "ReviewFlashProc";
    out.push_back(s);
  }
  {
    TRegisterSpec s = Base(TRegister::WI, "WI", "WI", "TabWI");
    Document(s);
    s.Columns = {C("Status"), C("Grade"), C("Level"), C("MO", "", kFlag)};
    Add(s.Columns, Figures(8));
    Add(s.Columns, DocumentTail());
    s.HiddenOutsideAdmin = Join({"Status", "Grade", "Level", "MO"}, Join(FigureNames(8), {"Need", "Done"}));
    s.Heading = " WORK  INSTRUCTIONS";
    s.Grid = "WIgrid", s.PaneName = "WIdoc1", s.Navigator = "WINavigator", s.Toggle = "WItog";
    s.Combo = "WICombo", s.Replicate = "WIReplicateBtn", s.Obsolete = "WIobsBtn", s.Approve = "WIapproveBtn";
    s.ReportCombo = "WIRptCombo", s.ReviewersButton = "ReviewersWIbtn", s.ReviewersLabel = "FlashWIReviewers";
    s.ReviewButton = "ReviewWIBtn", s.ReviewLabel = "ReviewFlashWI";
    out.push_back(s);
  }
  {
    TRegisterSpec s = Base(TRegister::QP, "QP", "QP", "TabQP");
    Document(s);
    s.Columns = {C("Status"), C("MO", "", kFlag), C("Grade"), C("Level")};
    Add(s.Columns, Figures(8));
    Add(s.Columns, DocumentTail());
    s.HiddenOutsideAdmin = Join({"Status", "MO", "Grade", "Level"}, Join(FigureNames(8), {"Need", "Done"}));
    s.Heading = " QUALITY  PLAN";
    s.Grid = "QPgrid", s.PaneName = "QPdoc1", s.Navigator = "QpNavigator", s.Toggle = "QPtog";
    s.Combo = "QPCombo", s.Replicate = "QpReplicateBtn", s.Obsolete = "QPObsBtn", s.Approve = "QPapproveBtn";
    s.ReportCombo = "QPRptCombo", s.ReviewersButton = "ReviewersQPbtn", s.ReviewersLabel = "FlashQPReviewers";
    s.ReviewButton = "ReviewQPbtn", s.ReviewLabel = "ReviewFlashQP";
    out.push_back(s);
  }
  {
    // The prefix "Formz" names the controls, while "Forms" stays the table.
    TRegisterSpec s = Base(TRegister::Forms, "Formz", "Forms", "TabForms");
    Document(s);
    // An obsolete form stays readable: people still hold filled-in copies.
    s.ObsoleteHidesPane = false;
    s.Columns = {C("Status"),  C("MO", "", kFlag), C("Grade"), C("Level"), C("Dept"), C("Period"), C("DocCode"),
                 C("RevNo"),   C("Title"),         C("Tipe", "Type"), C("PreparedBy", "Prepared By"),
                 C("Created"), C("ApprovedBy", "Approved By"), C("Approved"), C("Custodian"), C("Retention"),
                 C("Reviewer"), C("Need"), C("Reviewed"), C("Done")};
    s.HiddenOutsideAdmin = {"Status", "MO", "Grade", "Level", "Need", "Done"};
    s.Heading = " FORMS  MASTERLIST";
    s.Grid = "FormzGrid", s.PaneName = "FormzDoc1", s.Navigator = "FormzNavigator", s.Toggle = "FormzTog";
    s.Combo = "FormzCombo", s.Replicate = "FormzReplicateBtn", s.Obsolete = "FormzObsBtn";
    s.Approve = "FormzApproveBtn", s.ReportCombo = "FormzRptCombo", s.ReviewersButton = "ReviewersFormzBtn";
    s.ReviewersLabel = "FlashFormzReviewers", s.ReviewButton = "ReviewFormzBtn", s.ReviewLabel = "ReviewFlashFormz";
    out.push_back(s);
  }
  {
    TRegisterSpec s = Base(TRegister::OTP, "OTP", "OTP", "TabOTP");
    Document(s);
    // OTP shows a plain memo pane and uses the only gate that can show it.
    s.Pane = TPaneKind::PlainMemo;
    s.Gate = TGateVariant::OTP;
    s.Columns = Figures(8);
    Add(s.Columns, {C("Period"), C("MO", "", kFlag), C("Grade"), C("Level"), C("Dept"), C("DocCode"), C("RevNo"),
                    C("Title"), C("PreparedBy", "Prepared By"), C("Status", "", kStatusWords), C("Created"),
                    C("ApprovedBy", "Approved By"), C("Approved"), C("Reviewer"), C("Need"), C("Reviewed"),
                    C("Done")});
    // Status and the review columns stay visible for OTP and are locked rather than hidden.
    s.HiddenOutsideAdmin = Join(FigureNames(8), {"MO", "Grade", "Level"});
    // Its status and review columns show, so an ordinary user must not be
    // able to make an objective "Current" or sign a review in the grid.
    s.LockedOutsideAdmin = {"Status", "Reviewer", "Reviewed", "Need", "Done"};
    s.Heading = " QUALITY  OBJECTIVES";
    // This replaces the "OTPHead" name that Base built.
    s.Head = "OTPhead";
    s.Grid = "OTPgrid", s.PaneName = "OTPdoc1", s.Navigator = "OTPNavigator", s.Toggle = "OTPtog";
    s.Combo = "OTPCombo", s.Replicate = "OTPreplicateBtn", s.Obsolete = "OTPobsBtn", s.Approve = "OTPapproveBtn";
    s.ReportCombo = "OTPRptCombo", s.ReviewersButton = "ReviewersOTPbtn", s.ReviewersLabel = "FlashOTPReviewers";
    s.ReviewButton = "ReviewOTPBtn", s.ReviewLabel = "ReviewFlashOTP";
    out.push_back(s);
  }
  {
    TRegisterSpec s = Base(TRegister::CI, "CI", "CI", "TabCI");
    // The ticked view takes any status containing "Closed", while the unticked view takes only
    // exactly "Open".
    s.TickedStatement = "SELECT * FROM CI WHERE Status LIKE \"%Closed%\"";
    s.UntickedStatement = "SELECT * FROM CI WHERE Status = \"Open\"";
    s.TickedCaption = "Closed";
    s.UntickedCaption = "Open";
    s.LiveStatus = "Open";
    s.SortStart = "DocCode,Dept,DateRaised";
    s.Columns = {C("Status", "", {"Open", "Closed"}), C("Period"), C("DocCode"), C("RaisedBy"),
                 C("DateRaised", "Date Raised"), C("Dept"),
                 C("InfoSource", "Source",
                   {"Customer Complaint", "Inspection", "IQA", "Other", "Procedure", "Quality Plan",
                    "Work Instruction"}),
                 C("Clause"), C("ResponsibleCA"), C("DateCA"), C("FollowUp1"), C("FollowUp2"), C("FollowUp3"),
                 C("Remarks")};
    s.HiddenOutsideAdmin = {"Status"};
    s.NavigatorOutside = 991;
    // CI is not a review-cycle register, but this date field still gives it the before-delete
    // hook.
    s.DateField = "DateRaised";
    s.Head = "CIhead";
    s.Grid = "CIgrid", s.PaneName = "CIdoc1", s.Navigator = "CINavigator", s.Toggle = "CItog";
    s.Combo = "CICombo", s.Replicate = "CiReplicateBtn", s.Obsolete = "CIobsBtn", s.ReportCombo = "CIRptCombo";
    out.push_back(s);
  }
  {
    TRegisterSpec s = Base(TRegister::IE, "IE", "IE", "TabIE");
    // IE has no pane and no pane name, yet it still takes new-record defaults and the Approve
    // button.
    s.Pane = TPaneKind::None;
    s.NewRecordDefaults = true;
    s.HasApprove = true;
    s.SortStart.clear();
    // Seven sort labels, and the starting choice is index 6 of them.
    s.SortLabels = {"AppDist, Distributed", "DocCode, RevNo, Status", "DocCode, Status, RevNo", "PreparedBy",
                    "Source, Title, RevNo", "Status, DocCode, RevNo", "Title, RevNo"};
    s.SortStartIndex = 6;
    s.Columns = {C("Status"),      C("Dept"),  C("Type"), C("Srce", "Source"), C("DocCode"), C("Title"),
                 C("IssueStatus", "Issue Status"), C("PreparedBy", "Prepared By"),
                 C("AppDist", "Approved Distribution"), C("Distributed"), C("CopyNo", "No Copies"), C("Holder")};
    s.HiddenOutsideAdmin = {"Status"};
    s.Grid = "IEgrid", s.Navigator = "IENavigator", s.Toggle = "IEtog", s.Combo = "IECombo";
    s.Replicate = "IEreplicateBtn", s.Obsolete = "IEobsBtn", s.Approve = "IEapproveBtn", s.ReportCombo = "IERptCombo";
    out.push_back(s);
  }
  {
    TRegisterSpec s = Base(TRegister::MR, "MR", "MR", "TabMR");
    s.SortStart = "Date,Meeting_Type,Status";
    s.Columns = {C("Status", "", kStatusWords), C("Date"), C("Meeting_Type", "Meeting Type"), C("Present"),
                 C("Description")};
    s.NavigatorInside = 1023;
    s.Grid = "MRgrid", s.PaneName = "MRdoc1", s.Navigator = "MRNavigator", s.Toggle = "MRtog";
    s.Combo = "MRcombo", s.Replicate = "MRReplicateBtn", s.Obsolete = "MRobsBtn", s.ReportCombo = "MRrptCombo";
    out.push_back(s);
  }
  // This must run after every row exists, because it overwrites fields the blocks above set or
  // leave as defaults.
  AddCycleColumns(out);
  return out;
}

}  // namespace

const std::vector<TRegisterSpec>& RegisterSpecs() {
  // The function-local static is built once, on the first call, and lives until the program ends.
  // This keeps references to its rows, such as a page's spec_, valid.
  static const std::vector<TRegisterSpec> specs = Build();
  return specs;
}

// A linear search over the nine rows. A register without a row throws std::logic_error.
const TRegisterSpec& Spec(TRegister reg) {
  for (const TRegisterSpec& s : RegisterSpecs())
    if (s.Register == reg) return s;
  throw std::logic_error("unknown register");
}

}  // namespace mavrel::documents
