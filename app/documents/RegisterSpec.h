// TRegisterSpec: what sets the nine document registers apart, in one table.
// Every handler family of the register pages (status views, record display,
// page show, new-record defaults, period code) is written once and reads the
// differences from here: statements, sort orders, grid columns, which columns
// an ordinary user may not see or change, navigator button sets, the pane, the
// viewing gate and the names of the controls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/DBNavigator.h"

namespace mavrel::documents {

enum class TRegister { QM, Proc, WI, QP, Forms, OTP, CI, IE, MR };

// What shows the record's `Doc` under the grid.
enum class TPaneKind { None, RichText, PlainMemo };

// Which viewing gate the page applies on entry: none (CI, IE, MR), the gate
// without the `MO` test (QM), with it (Proc, WI, QP, Forms), or the
// objectives register's own form, which may also show the pane (OTP).
enum class TGateVariant { None, NoMO, MO, OTP };

struct TGridColumn {
  std::string Field;
  std::string Title;                  // empty: the field name
  std::vector<std::string> PickList;  // values offered in the cell
};

struct TRegisterSpec {
  TRegister Register;
  std::string Name;   // prefix of the control names: "QM", "Formz"
  std::string Table;  // "QM", "Forms"
  std::string Page;   // the sheet's object name: "TabQM"

  // Status views. Outside administrator mode a ticked toggle shows the
  // ticked statement with the ticked caption; in it every view is "All Records".
  std::string TickedStatement, UntickedStatement, AllStatement;
  std::string TickedCaption, UntickedCaption;
  // The status word on which Replicate and Obsolete apply.
  std::string LiveStatus;

  // Sort orders offered (the texts after "ORDER by "), the start text. When
  // SortLabels is not empty the combo shows those instead and its selected
  // index picks the order (IE); SortStartIndex is then the item at start.
  std::vector<std::string> SortItems;
  std::string SortStart;
  std::vector<std::string> SortLabels;
  int SortStartIndex = -1;

  std::vector<TGridColumn> Columns;
  std::vector<std::string> HiddenOutsideAdmin;
  std::vector<std::string> LockedOutsideAdmin;

  TPaneKind Pane = TPaneKind::RichText;
  TGateVariant Gate = TGateVariant::None;
  // A document register: review cycle, rights, current-document state.
  bool Document = false;
  // Outside administrator mode an obsolete record's pane stays hidden.
  bool ObsoleteHidesPane = false;
  // A record added while "For Review" or "All Records" shows starts "For Review", RevNo -1.
  bool NewRecordDefaults = false;
  bool HasApprove = false;
  desktop::ui::TButtonSet NavigatorOutside = 527, NavigatorInside = 959;
  // The date the period code comes from (empty: the register has none).
  std::string DateField;
  // The heading of the page's header label (empty: none).
  std::string Heading;

  // Control names.
  std::string Grid, PaneName, Navigator, Toggle, Combo, Flag, Replicate, Obsolete, Approve, ReportCombo, Head;
  std::string ReviewersButton, ReviewersLabel, ReviewButton, ReviewLabel;

  // ---- Review cycle (DocumentCycle) ----
  // The fields that name one record (its primary key, plus what tells
  // revisions apart) and the field that names the document.
  std::vector<std::string> KeyFields;
  std::string CodeField = "DocCode";
  // How an approval checks the user: the full rights test, grade and level
  // only (OTP), or none (IE: whoever is offered the button).
  enum class TApproveTest { Full, GradeLevel, None } ApproveTest = TApproveTest::Full;
  // The number of the approval's failure box ("Exception 04") and the
  // register's name in the administrator's notice.
  std::string FailureBox = "Exception 04";
  std::string NoticeName;
  // The box after an approval that made a revision obsolete shows in every
  // mode, not only in administrator mode (Proc).
  bool ApprovalBoxAlways = false;
  std::string ApproverField = "ApprovedBy", ApprovalDateField = "Approved";
  // What a replicate copies, what it adds to `RevNo` (none: the register has
  // no revision number), which date moves on and by how many days, and
  // whether the view is re-opened on the whole table afterwards.
  std::vector<std::string> CopyFields;
  std::optional<int> CopyRevNoStep = 0;
  std::string CopyDateField;
  int CopyDateDays = 0;
  bool ReopensOnReplicate = true;
  // Replicate and Obsolete are offered at all (never for improvement requests).
  bool Replicates = true;
  // The obsolete confirmation's text.
  std::string ObsoleteQuestion;
  // Posts that make a record "Current" are refused while another record of
  // its code is "Current".
  bool GuardsCurrent = false;
};

// The nine registers in page order: QM, Proc, WI, QP, Forms, OTP, CI, IE, MR.
const std::vector<TRegisterSpec>& RegisterSpecs();
const TRegisterSpec& Spec(TRegister reg);

}  // namespace mavrel::documents
