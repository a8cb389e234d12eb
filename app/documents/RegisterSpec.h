// TRegisterSpec: what sets the nine document registers apart, in one table.
// Every handler family of the register pages (status views, record display,
// page show, new-record defaults, period code) is written once and reads the
// differences from here: statements, sort orders, grid columns, which columns
// an ordinary user may not see or change, navigator button sets, the pane, the
// viewing gate and the names of the controls.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/DBNavigator.h"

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
  // A record added while "For Review" or "All Records" shows is stored at once.
  bool NewRecordDefaults = false;
  bool HasApprove = false;
  platform::ui::TButtonSet NavigatorOutside = 527, NavigatorInside = 959;
  // The date the period code comes from (empty: the register has none).
  std::string DateField;
  // The heading of the page's header label (empty: none).
  std::string Heading;

  // Control names.
  std::string Grid, PaneName, Navigator, Toggle, Combo, Flag, Replicate, Obsolete, Approve, ReportCombo, Head;
  std::string ReviewersButton, ReviewersLabel, ReviewButton, ReviewLabel;
};

// The nine registers in page order: QM, Proc, WI, QP, Forms, OTP, CI, IE, MR.
const std::vector<TRegisterSpec>& RegisterSpecs();
const TRegisterSpec& Spec(TRegister reg);

}  // namespace mavrel::documents
