// TRegisterPage: one register's page on the main window: header, status
// toggle, sort combo, "Edits Disabled" flag, navigator, grid, review-cycle
// buttons and the document pane, with the page's handlers. What differs
// between the nine pages comes from its TRegisterSpec row; the decisions
// come from TStatusView, ComputeDocumentRights and TRegisterRules.
//
// Handlers run on the main thread and may raise the component layer's
// errors; the controls call them guarded, the dataset events raise through
// whatever moved the dataset (itself guarded).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/documents/DocumentCycle.h"
#include "app/documents/RegisterRules.h"
#include "app/documents/RegisterSpec.h"
#include "app/shell/MainData.h"

class QCheckBox;
class QColor;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace desktop::ui {
class TBlinkingLabel;
class TDBGrid;
class TDBMemo;
class TDBNavigator;
class TDBRichEdit;
class TGradientPanel;
class TTabSheet;
}  // namespace desktop::ui

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

class TDocumentPages;

class TRegisterPage : public QObject {
  Q_OBJECT

 public:
  TRegisterPage(TDocumentPages& pages, TMainForm& form, const TRegisterSpec& spec, TAppQuery* dataSet,
                platform::data::TDataSource* source, desktop::ui::TTabSheet* sheet);

  TRegisterPage(const TRegisterPage&) = delete;
  TRegisterPage& operator=(const TRegisterPage&) = delete;
  ~TRegisterPage() override;

  const TRegisterSpec& Spec() const { return spec_; }
  // The register's dataset; null once the main window's data has gone (the
  // window's own teardown moves the focus, which must then do nothing).
  TAppQuery* DataSet() const { return dataSet_; }
  desktop::ui::TTabSheet* Sheet() const { return sheet_; }
  bool Active() const;

  // The status view (toggle click, sort choice, page show): posts a pending
  // edit, checks the sort text (a refused one is reported and leaves the
  // view as it was), runs the view's statement and shows the flag when the
  // result cannot be edited.
  void TogClick();
  // The page's entry: modes, columns, navigator, then the view, the pane
  // gate and the Approve rule.
  void Show();
  // Leaving the page posts a pending edit (never an insert).
  void Exit();
  // A new record in the "For Review" or "All Records" view starts as
  // "For Review" with `RevNo` -1; it is stored once the user fills it in.
  void NewRecordDefaults();
  // Sets the cycle buttons and the pane for the record that became current.
  void AfterScroll();
  // Administrator mode: brings the `Period` code of the record the user
  // leaves up to date (written only when it differs); a record without its
  // date gets "Enter Date". Moves the program makes on its own (putting a
  // re-read view on a record, walking the records with the controls held)
  // leave no record of the user's, so they neither ask nor write.
  void BeforeScroll();
  // Writes the Period code of the record being left from its stored values, under its lock.
  void StampPeriodFresh();
  // Opens the full window under the viewing rule, or says why not.
  void PaneDblClick();
  // Forms: opens the form's file; MR: sets the selected minutes' font.
  void OpenerBtnClick();
  void MRfontBtnClick();

  // The current record as the rules see it (empty for an empty view).
  TRecordState Record() const;

  // ---- Review cycle: nominate, sign off, approve, replicate, obsolete (RegisterCycle.cpp) ----
  // Connects the cycle's buttons and installs the register's guard against
  // a second "Current" revision (the constructor calls it once).
  void InstallCycle();
  // The click handlers of the register's family members (QM:
  // `ReviewersQMbtnClick`, `ReviewQMBtnClick`, `QMApproveBtnClick`,
  // `QMReplicateBtnClick`, `QMobsBtnClick`; the others likewise). Each first
  // re-checks the rule that shows its button: a button left visible on a
  // record it does not belong to does nothing but hide.
  void ReviewersBtnClick();
  void ReviewBtnClick();
  void ApproveBtnClick();
  void ReplicateBtnClick();
  void ObsBtnClick();
  // How the approval notice reaches the administrator, made per main window:
  // by default the message send (MessageNoticeSender); an empty factory puts
  // that back.
  using TNoticeSenderFactory = std::function<TNoticeSender(TMainForm& form)>;
  static void SetNoticeSenderFactory(TNoticeSenderFactory factory);

  // ---- Reports: the register's report combo (RegisterReports.cpp) ----
  // Fills the report combo ("Figures Rpt" where the register has figures,
  // "MasterList Rpt") with item 0 chosen, and connects it.
  void BuildReports();
  // A choice in the report combo: that item's launcher (the MR combo's
  // every item is its list), then the focus back to the grid.
  void ReportComboChange(int item);

  // Controls (null where the register has none).
  desktop::ui::TGradientPanel* Head = nullptr;
  QLabel* Header = nullptr;
  QCheckBox* Toggle = nullptr;
  QComboBox* Combo = nullptr;
  desktop::ui::TBlinkingLabel* Flag = nullptr;
  QComboBox* ReportCombo = nullptr;
  desktop::ui::TDBNavigator* Navigator = nullptr;
  desktop::ui::TDBGrid* Grid = nullptr;
  QPushButton *ReplicateBtn = nullptr, *ObsoleteBtn = nullptr, *ApproveBtn = nullptr;
  QPushButton *ReviewersBtn = nullptr, *ReviewBtn = nullptr;
  desktop::ui::TBlinkingLabel *ReviewersLabel = nullptr, *ReviewLabel = nullptr;
  QPushButton *OpenerBtn = nullptr, *MRfontBtn = nullptr, *PrintMR = nullptr;
  desktop::ui::TDBRichEdit* RichPane = nullptr;
  desktop::ui::TDBMemo* MemoPane = nullptr;
  QWidget* Pane = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build(platform::data::TDataSource* source);
  void BuildColumns();
  void ShowDocumentPage();
  void ShowCI();
  void ShowIE();
  void ShowMR();
  // Modes shared by every page: popup menu, editability, report combo.
  void SetEditable(bool grid, bool pane);
  void SetColumns(bool admin);
  void ApplyPopupMenus();
  void HideCycle();
  void SetFlag(bool shown);
  void SetToggleColor(const QColor& color);
  void ApplyGate();
  void ApplyApproveRule();
  bool LiveStatus() const;
  void PostEdit();

  // Review cycle helpers (RegisterCycle.cpp).
  TCycleUser CycleUser();
  TDocumentCycle MakeCycle();
  // Re-reads the view and puts it on the keyed record, else on the first
  // record of the code.
  void ShowRecord(const TRecordKey& key);
  bool LocateCode(const std::string& code, const char* status = nullptr);

  class TFreeWatch;
  friend class TFreeWatch;
  bool Gone() const { return dataSet_ == nullptr; }

  TDocumentPages& pages_;
  TMainForm& form_;
  const TRegisterSpec& spec_;
  TAppQuery* dataSet_;
  // Set by the before-delete event for the delete's before-scroll.
  bool deleting_ = false;
  desktop::ui::TTabSheet* sheet_;
  bool lastChecked_ = true;
  // Above 0 while the program itself puts the view on a record.
  int positioning_ = 0;
  std::unique_ptr<TFreeWatch> watch_;
};

}  // namespace mavrel::documents
