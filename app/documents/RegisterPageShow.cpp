// The register page's entry: what the mode and the user's grade let the
// user see and change, then the status view, the pane gate and the Approve
// rule.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>

#include "app/documents/DocumentPages.h"
#include "app/documents/RegisterPage.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/DBRichEdit.h"
#include "desktop/ui/PopupMenu.h"

namespace mavrel::documents {

using namespace desktop::ui;

namespace {
// Matches a grid column's field name against a spec list by whole name, ignoring case. An empty
// list matches nothing, so that column keeps its current visibility and read-only state.
bool Among(const std::vector<std::string>& names, const QString& field) {
  for (const std::string& n : names)
    if (field.compare(QString::fromStdString(n), Qt::CaseInsensitive) == 0) return true;
  return false;
}
}  // namespace

// Once the data has gone there is nothing left to post.
void TRegisterPage::Exit() {
  if (!Gone()) PostEdit();
}

// The comparison with the spec's live status is exact and case-sensitive: "Open" for CI, "Current"
// for the others. An empty view gives an empty status, which never matches.
bool TRegisterPage::LiveStatus() const { return Record().Status == QString::fromStdString(spec_.LiveStatus); }

// The menus follow the clipboard rules of each registered control's kind.
void TRegisterPage::ApplyPopupMenus() { form_.ApplyClipboardMenus(); }

// The grid is dereferenced without a check, so every page calling this needs one. Each pane kind
// is set only where the page has it.
void TRegisterPage::SetEditable(bool grid, bool pane) {
  Grid->SetReadOnly(!grid);
  if (RichPane != nullptr) RichPane->SetReadOnly(!pane);
  if (MemoPane != nullptr) MemoPane->SetReadOnly(!pane);
}

// A column on neither list keeps its state. A column on both lists is hidden and locked outside
// administrator mode.
void TRegisterPage::SetColumns(bool admin) {
  for (int i = 0; i < Grid->Columns().Count(); ++i) {
    TColumn* c = Grid->Columns()[i];
    if (Among(spec_.HiddenOutsideAdmin, c->FieldName())) c->SetVisible(admin);
    if (Among(spec_.LockedOutsideAdmin, c->FieldName())) c->SetReadOnly(!admin);
  }
}

// Outside administrator mode, the OTP page first copies the current record's grade, level and
// department into the form's document fields. Every other case judges with whatever those form
// fields already hold. A nullopt from PageGate leaves the pane's visibility untouched.
void TRegisterPage::ApplyGate() {
  if (Pane == nullptr) return;
  const TRecordState now = Record();
  TRecordState rec = now;
  if (spec_.Gate == TGateVariant::OTP) {
    if (form_.AdminMode != "y") {
      form_.DocGrade = now.Grade;
      form_.DocLevel = now.Level;
      form_.DocDept = now.Dept;
    }
  }
  rec.Grade = form_.DocGrade;
  rec.Level = form_.DocLevel;
  rec.Dept = form_.DocDept;
  if (const std::optional<bool> shown = TRegisterRules::PageGate(spec_, pages_.User(), rec)) Pane->setVisible(*shown);
}

// This can only show the button. Hiding it is left to the Show branches and the scroll decisions.
void TRegisterPage::ApplyApproveRule() {
  if (ApproveBtn != nullptr && TRegisterRules::ApproveRule(pages_.User(), Record())) ApproveBtn->setVisible(true);
}

// The before-delete hook is installed only where the spec names a date field, which means the six
// review-cycle registers and CI. Dispatch sends QM, Proc, WI, QP, Forms and OTP to
// ShowDocumentPage. The grid takes the focus last, after every mode has been applied.
void TRegisterPage::Show() {
  if (Gone()) return;
  // The delete's own before-scroll leaves a record that goes: it needs no
  // date. The shell's deletion warning still comes first. Set here, after
  // the shell has given every dataset that warning.
  if (!spec_.DateField.empty()) {
    // The shell's warning runs before the flag is set. deleting_ is what the following
    // before-scroll reads so that it skips the date check.
    dataSet_->SetBeforeDelete([this](platform::data::TDataSet* dataSet) {
      form_.NamesBeforeDelete(dataSet);
      deleting_ = true;
    });
  }
  switch (spec_.Register) {
    case TRegister::CI:
      ShowCI();
      break;
    case TRegister::IE:
      ShowIE();
      break;
    case TRegister::MR:
      ShowMR();
      break;
    default:
      ShowDocumentPage();
      break;
  }
  Grid->setFocus();
}

// Outside administrator mode, the grid and pane are editable only for grade 1. Inside it,
// Replicate and Obsolete first follow the live status, then QP forces both to show and OTP forces
// Approve and Replicate. ApplyApproveRule runs in both modes, so it can re-show the OTP Approve
// button hidden in the outside branch.
void TRegisterPage::ShowDocumentPage() {
  const bool admin = form_.AdminMode == "y";
  if (OpenerBtn != nullptr) OpenerBtn->setVisible(!Record().Tipe.isEmpty());
  if (!admin) {
    ApplyPopupMenus();
    TogClick();
    const bool editable = form_.UserGrade == 1;
    SetEditable(editable, editable);
    ReplicateBtn->setVisible(false);
    ObsoleteBtn->setVisible(false);
    if (spec_.Register == TRegister::OTP) ApproveBtn->setVisible(false);
    ReportCombo->setVisible(false);
    Navigator->SetVisibleButtons(spec_.NavigatorOutside);
    SetColumns(false);
  } else {
    const bool live = LiveStatus();
    ReplicateBtn->setVisible(live);
    ObsoleteBtn->setVisible(live);
    ApplyPopupMenus();
    TogClick();
    SetEditable(true, true);
    ReportCombo->setVisible(true);
    Navigator->SetVisibleButtons(spec_.NavigatorInside);
    SetColumns(true);
    if (spec_.Register == TRegister::QP) {
      ReplicateBtn->setVisible(true);
      ObsoleteBtn->setVisible(true);
    }
    if (spec_.Register == TRegister::OTP) {
      ApproveBtn->setVisible(true);
      ReplicateBtn->setVisible(true);
    }
  }
  ApplyGate();
  ApplyApproveRule();
}

// Outside administrator mode, the CI grid is always read-only and only the pane follows grade 1.
// CI's spec has Replicates false, so even in administrator mode `live` is false and Replicate and
// Obsolete stay hidden.
void TRegisterPage::ShowCI() {
  const bool admin = form_.AdminMode == "y";
  if (!admin) {
    ApplyPopupMenus();
    TogClick();
    SetEditable(false, form_.UserGrade == 1);
    ReplicateBtn->setVisible(false);
    ObsoleteBtn->setVisible(false);
    ReportCombo->setVisible(false);
    Navigator->SetVisibleButtons(spec_.NavigatorOutside);
  } else {
    const bool live = LiveStatus() && spec_.Replicates;
    ReplicateBtn->setVisible(live);
    ObsoleteBtn->setVisible(live);
    ApplyPopupMenus();
    TogClick();
    SetEditable(true, true);
    ReportCombo->setVisible(true);
    Navigator->SetVisibleButtons(spec_.NavigatorInside);
  }
  SetColumns(admin);
}

void TRegisterPage::ShowIE() {
  const bool admin = form_.AdminMode == "y";
  if (!admin) {
    ApplyPopupMenus();
    TogClick();
    SetEditable(form_.UserGrade == 1, false);
    ReplicateBtn->setVisible(false);
    ObsoleteBtn->setVisible(false);
    ReportCombo->setVisible(false);
    Navigator->SetVisibleButtons(spec_.NavigatorOutside);
  } else {
    const TRecordState rec = Record();
    ReplicateBtn->setVisible(rec.Status == "Current");
    ObsoleteBtn->setVisible(rec.Status == "Current");
    ApproveBtn->setVisible(rec.Status == "For Review");
    ApplyPopupMenus();
    TogClick();
    SetEditable(true, false);
    ReplicateBtn->setVisible(true);
    ObsoleteBtn->setVisible(true);
    ReportCombo->setVisible(true);
    Navigator->SetVisibleButtons(spec_.NavigatorInside);
  }
  SetColumns(admin);
  const int grade = form_.UserGrade, level = form_.UserLevel;
  if (grade >= 1 && grade <= 3 && level >= 1 && level <= 3)
    ApproveBtn->setVisible(Record().Status == "For Review");
  else
    ApproveBtn->setVisible(false);
  // With grade and level both in 1..4 and the toggle unticked, the navigator gets the button set
  // 959 and the grid becomes editable, whatever SetEditable chose above.
  if (grade >= 1 && grade <= 4 && level >= 1 && level <= 4 && !Toggle->isChecked()) {
    Navigator->SetVisibleButtons(959);
    Grid->SetReadOnly(false);
  }
}

// The status bar's font is copied, made bold in administrator mode and plain outside it, then
// written back. Outside administrator mode the report combo is not touched. In administrator mode,
// Replicate is finally shown whether or not the record is live.
void TRegisterPage::ShowMR() {
  const bool admin = form_.AdminMode == "y";
  QFont status = form_.StatusBar()->font();
  if (!admin) {
    ApplyPopupMenus();
    TogClick();
    const bool editable = form_.UserGrade == 1;
    SetEditable(editable, editable);
    Navigator->SetVisibleButtons(spec_.NavigatorOutside);
    status.setBold(false);
    ReplicateBtn->setVisible(false);
    ObsoleteBtn->setVisible(false);
    MRfontBtn->setVisible(false);
  } else {
    const bool live = LiveStatus();
    ReplicateBtn->setVisible(live);
    ObsoleteBtn->setVisible(live);
    ApplyPopupMenus();
    TogClick();
    ReportCombo->setVisible(true);
    SetEditable(true, true);
    MRfontBtn->setVisible(true);
    Navigator->SetVisibleButtons(spec_.NavigatorInside);
    status.setBold(true);
    Pane->setToolTip("Right Click to Copy and Paste this Document and/or Grid entries if required.");
    ReplicateBtn->setVisible(true);
  }
  form_.StatusBar()->setFont(status);
}

}  // namespace mavrel::documents
