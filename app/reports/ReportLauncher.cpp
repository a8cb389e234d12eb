/*
 * Holds the launcher table and the registry of report factories, and runs a row from its trigger
 * to a preview. MakeRows builds the table once, Rows keeps it for the program's life, and FindRow,
 * FindLauncher and ComboChange look rows up in it. Factories are stored by report class in one map
 * shared by RegisterFactory, HasFactory and Launch. Launch posts pending edits, checks the row's
 * condition, finds the factory and hands it a context holding a cursor clone, then generates the
 * pages, shows them and returns the focus. A row whose class has no registered factory is reported
 * as not part of this version.
 */
#include "app/reports/ReportLauncher.h"

#include <QApplication>

#include <QWidget>
#include <map>
#include <stdexcept>

#include "app/reports/CursorClone.h"
#include "app/shell/MainForm.h"
#include "app/shell/WaitCursor.h"
#include "platform/data/DataSource.h"
#include "desktop/report/ReportPresenter.h"
#include "desktop/report/ReportPreview.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/Responder.h"

namespace mavrel::reports {

namespace {

using desktop::report::TReport;
using desktop::report::TReportDocument;

// Builds a combo item's row; an empty `posts` string leaves Posts empty rather than holding one
// empty name.
TLaunchRow Combo(const char* page, const char* control, int item, const char* launcher, const char* posts,
                 const char* creates, const char* focus, TLaunchCondition condition = TLaunchCondition::None) {
  TLaunchRow r;
  r.Page = page;
  r.Control = control;
  r.Item = item;
  r.Launcher = launcher;
  if (*posts != '\0') r.Posts = {posts};
  r.Condition = condition;
  r.Creates = creates;
  r.Focus = focus;
  return r;
}

// A button row keeps Item at -1 and Focus empty, so no grid is focused after it.
TLaunchRow Button(const char* page, const char* control, const char* launcher, std::vector<std::string> posts,
                  const char* creates, TLaunchCondition condition = TLaunchCondition::None) {
  TLaunchRow r;
  r.Page = page;
  r.Control = control;
  r.Launcher = launcher;
  r.Posts = std::move(posts);
  r.Condition = condition;
  r.Creates = creates;
  return r;
}

std::vector<TLaunchRow> MakeRows() {
  std::vector<TLaunchRow> rows;
  // Every Clients row posts Names and returns the focus to NamesGrid; only the ID card item asks
  // for Admin mode.
  auto clients = [&](const char* control, int item, const char* launcher, const char* creates,
                     TLaunchCondition condition = TLaunchCondition::None) {
    rows.push_back(Combo("Clients", control, item, launcher, "Names", creates, "NamesGrid", condition));
  };
  clients("HomeRptCombo", 0, "PreviewHome", "THomeForm");
  clients("HomeRptCombo", 1, "PreviewPPH", "TPPHForm");
  clients("HomeRptCombo", 2, "PreviewLetHeadH", "TLetHeadHForm");
  clients("HomeRptCombo", 3, "PreviewCHEnv", "TCHEnvForm");
  clients("HomeRptCombo", 4, "PreviewHLabel", "THLabelForm");
  clients("WorkRptCombo", 0, "PreviewWork", "TWorkForm");
  clients("WorkRptCombo", 1, "PreviewCoList", "TCoListForm");
  clients("WorkRptCombo", 2, "PreviewPPW", "TPPWForm");
  clients("WorkRptCombo", 3, "PreviewLetHeadW", "TLetHeadWForm");
  clients("WorkRptCombo", 4, "PreviewCWEnv", "TCWEnvForm");
  clients("WorkRptCombo", 5, "PreviewWLabel", "TWLabelForm");
  clients("OtherRptCombo", 0, "PreviewIDCard", "TIDCardForm", TLaunchCondition::AdminMode);
  clients("OtherRptCombo", 1, "PreviewPhone", "TPhoneForm");
  clients("OtherRptCombo", 2, "PreviewPhoneNote", "TPhoneNoteForm");
  clients("OtherRptCombo", 3, "PreviewRetEnv", "TRetEnvForm");
  clients("OtherRptCombo", 4, "PreviewSpare", "TSpareForm");
  struct TRegisterCombo {
    const char *page, *control, *dataSet, *figures, *list, *grid;
  };
  const TRegisterCombo registers[] = {
      {"Q Man", "QMRptCombo", "QM", "TListFigsQM", "TListFormQM", "QMgrid"},
      {"Proc", "ProcRptCombo", "Proc", "TListFigsProc", "TListFormProc", "ProcGrid"},
      {"WI", "WIRptCombo", "WI", "TListFigsWI", "TListFormWI", "WIgrid"},
      {"Q Plan", "QPRptCombo", "QP", "TListFigsQP", "TListFormQP", "QPgrid"},
      {"OTP", "OTPRptCombo", "OTP", "TListFigsOTP", "TListFormOTP", "OTPgrid"},
      {"Forms", "FormzRptCombo", "Formz", nullptr, "TListFormz", "FormzGrid"},
      {"CI", "CIRptCombo", "CI", nullptr, "TListFormCI", "CIgrid"},
      {"Int Ext", "IERptCombo", "IE", nullptr, "TListFormIE", "IEgrid"},
  };
  // A register with a figure list takes item 0 for it and item 1 for its list; one without has its
  // list at item 0. E.g. Q Man: item 0 TListFigsQM, item 1 TListFormQM; Forms: item 0 TListFormz.
  // Each row posts the register's own dataset.
  for (const TRegisterCombo& r : registers) {
    int item = 0;
    if (r.figures != nullptr)
      rows.push_back(Combo(r.page, r.control, item++, "PreviewRegisterReport", r.dataSet, r.figures, r.grid));
    rows.push_back(Combo(r.page, r.control, item, "PreviewRegisterReport", r.dataSet, r.list, r.grid));
  }
  TLaunchRow mr = Combo("Mgt Rev", "MRrptCombo", 0, "MRrptComboChange", "MR", "TListFormMR", "MRgrid");
  // Every non-negative item of the Mgt Rev combo launches this one row (see FindRow).
  mr.AnyItem = true;
  rows.push_back(mr);
  rows.push_back(Button("Mgt Rev", "PrintMR", "PrintMRClick", {"MR"}, "TPrintMRform", TLaunchCondition::SeniorGrade));
  rows.push_back(Button("Diary", "DiaryBtn", "DiaryBtnClick", {"Diary", "DiaryQ"}, "TDiaryForm"));
  rows.push_back(Button("Diary", "PrintToDoBtn", "PrintToDoBtnClick", {}, "TPrintToDoForm"));
  rows.push_back(Button("Diary", "BusCardBtn", "BusCardBtnClick", {}, "TBusCdForm"));
  rows.push_back(Button("Office", "BusCardBtn2", "BusCardBtn2Click", {}, "TBusCdForm2"));
  rows.push_back(Button("Admin", "ListingBtn", "ListingBtnClick", {"Names"}, "TListingForm"));
  rows.push_back(Button("Admin", "Admin1Btn", "Admin1BtnClick", {"Names"}, "TAdminPWForm"));
  rows.push_back(Button("Pres", "PrintPresBtn", "PrintPresBtnClick", {"Pres"}, "TPrintPresForm"));
  return rows;
}

// A function-local static, so the map exists before any registration call whatever the order of
// static initialisation.
std::map<std::string, TReportFactory>& Factories() {
  static std::map<std::string, TReportFactory> factories;
  return factories;
}

// Refuses the row when its condition fails; true when it may go on.
bool Allowed(TMainForm& form, const TLaunchRow& row) {
  switch (row.Condition) {
    case TLaunchCondition::None:
      return true;
    case TLaunchCondition::AdminMode:
      // Admin mode counts only when the flag is exactly "y".
      if (form.AdminMode == "y") return true;
      desktop::ui::PlainBox("May only be performed in Admin mode");
      return false;
    case TLaunchCondition::SeniorGrade:
      // Grades 1 and 2 inclusive pass; any other grade is refused with a message naming the user.
      if (form.UserGrade >= 1 && form.UserGrade <= 2) return true;
      desktop::ui::InformationBox("Sorry " + form.UserFirstName +
                                   "Only Senior Management (Grade 1,2) may print these reports");
      return false;
  }
  // Reached only for a value outside the enum; it refuses.
  return false;
}

void Focus(TMainForm& form, const TLaunchRow& row) {
  // Button rows have no grid and skip this.
  if (row.Focus.empty()) return;
  // The grid is found by object name among the form's descendants and takes the focus only when
  // enabled; a name with no widget does nothing.
  if (auto* grid = form.findChild<QWidget*>(QString::fromStdString(row.Focus)))
    if (grid->isEnabled()) grid->setFocus();
}

// The dataset the report reads: the diary report follows the diary page's
// mode (the query when the page shows it); every other row its first posted one.
platform::data::TDataSet* ReadDataSet(TMainForm& form, const TLaunchRow& row) {
  if (row.Launcher == "DiaryBtnClick") {
    platform::data::TDataSource* source = form.Data().DiarySource;
    // When the diary source shows DiaryQ the report reads the query, otherwise the Diary table, so
    // the print follows what the page displays.
    if (source != nullptr && source->DataSet() == form.Data().DiaryQ) return form.Data().DiaryQ;
    return form.Data().Diary;
  }
  // A row posting nothing (the to-do and business card buttons) reads no dataset.
  if (row.Posts.empty()) return nullptr;
  return TReportLauncher::SharedDataSet(form, row.Posts.front());
}

// The report reads a clone of the dataset's cursor, so the page's record
// stays where the user left it; the diary in particular stays on the day
// its calendar and heading show (sending it to its first record left the
// heading naming one day over another day's text, which the next typing
// would have changed).
void Show(TMainForm& form, TReport& report, TReportDocument document) {
  desktop::report::TReportPresenter& presenter = desktop::report::CurrentReportPresenter();
  // Any presenter other than the window one gets the report and pages directly, and no window
  // opens.
  if (dynamic_cast<desktop::report::TWindowPresenter*>(&presenter) == nullptr) {
    presenter.Present(report, std::move(document));
    return;
  }
  // A child window of the main window: it goes when the main window goes.
  // Launched from a modal window (a document window prints from its own),
  // it belongs to that window instead: under the main window it would be
  // blocked like the main window and take no click, not even on Close,
  // until the modal window closed. It goes when that window goes.
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = &form;
  auto* preview = new desktop::report::TReportPreview(std::move(document), owner);
  // With delete-on-close the preview frees itself, and the pages it owns, when it is closed.
  preview->setAttribute(Qt::WA_DeleteOnClose, true);
  preview->show();
  preview->raise();
  preview->activateWindow();
}

}  // namespace

const std::vector<TLaunchRow>& TReportLauncher::Rows() {
  // Built on first call and kept for the program's life, so the row pointers FindRow and
  // FindLauncher return stay valid.
  static const std::vector<TLaunchRow> rows = MakeRows();
  return rows;
}

const TLaunchRow* TReportLauncher::FindRow(const std::string& control, int item) {
  for (const TLaunchRow& row : Rows())
    if (row.Control == control && (row.AnyItem ? item >= 0 : row.Item == item)) return &row;
  return nullptr;
}

const TLaunchRow* TReportLauncher::FindLauncher(const std::string& launcher) {
  for (const TLaunchRow& row : Rows())
    if (row.Launcher == launcher) return &row;
  return nullptr;
}

void TReportLauncher::RegisterFactory(const std::string& reportClass, TReportFactory factory) {
  Factories()[reportClass] = std::move(factory);
}

bool TReportLauncher::HasFactory(const std::string& reportClass) {
  auto it = Factories().find(reportClass);
  // A class registered with an empty std::function counts as having no factory, matching Launch's
  // check.
  return it != Factories().end() && it->second;
}

void TReportLauncher::ClearFactories() { Factories().clear(); }

platform::data::TDataSet* TReportLauncher::SharedDataSet(TMainForm& form, const std::string& name) {
  TMainData& d = form.Data();
  const std::pair<const char*, platform::data::TDataSet*> sets[] = {
      {"Names", d.Names}, {"QM", d.QM},   {"Proc", d.Proc}, {"WI", d.WI},       {"QP", d.QP},
      {"Formz", d.Formz}, {"OTP", d.OTP}, {"CI", d.CI},     {"IE", d.IE},       {"MR", d.MR},
      {"Diary", d.Diary}, {"DiaryQ", d.DiaryQ}, {"Pres", d.Pres}};
  // Exact, case-sensitive name match; an unlisted name gives null, and a member that is null is
  // returned as null.
  for (const auto& [n, set] : sets)
    if (name == n) return set;
  return nullptr;
}

QString TReportLauncher::QtShortDateFormat(TMainForm& form) {
  // Only the exact setting "mm/dd/yyyy" gives month first; any other value, empty included, gives
  // day first.
  return form.Settings().DateFormatSetting == "mm/dd/yyyy" ? QStringLiteral("MM/dd/yyyy")
                                                           : QStringLiteral("dd/MM/yyyy");
}

void TReportLauncher::Launch(TMainForm& form, const TLaunchRow& row) {
  // Posting comes before the condition check, so even a refused launch stores the user's pending
  // edits; a set that is closed or in insert state is left as is. A failing Post leaves Launch
  // before anything is shown.
  for (const std::string& name : row.Posts) {
    platform::data::TDataSet* set = SharedDataSet(form, name);
    if (set != nullptr && set->Active() && set->State() == platform::data::dsEdit) set->Post();
  }
  if (!Allowed(form, row)) {
    Focus(form, row);
    return;
  }
  auto factory = Factories().find(row.Creates);
  // A class absent from the map, or mapped to an empty function, is reported by name and only the
  // focus is restored.
  if (factory == Factories().end() || !factory->second) {
    desktop::ui::InformationBox(QString::fromStdString(row.Creates) + " is not part of this version.");
    Focus(form, row);
    return;
  }
  {
    TWaitCursor wait;
    std::unique_ptr<TCursorClone> clone;
    platform::data::TDataSet* source = ReadDataSet(form, row);
    // Only an active engine dataset with a cursor is cloned; for any other dataset the context's
    // DataSet stays null while Source still names the shared set.
    if (auto* engineSet = dynamic_cast<ostrel::TOstrelDataSet*>(source);
        engineSet != nullptr && engineSet->Active() && engineSet->Cursor() != nullptr)
      clone = std::make_unique<TCursorClone>(*engineSet);
    TReportContext context{form, row, clone.get(), source, OfficeDetailsOf(form), QtShortDateFormat(form)};
    std::unique_ptr<TReport> report = factory->second(context);
    // A factory may return null to print nothing; Launch then returns at once, with no preview and
    // no refocus.
    if (report == nullptr) return;
    report->dateFormat = context.DateFormat;
    report->timeFormat = QStringLiteral("hh:mm:ss");
    // A print time the factory already set is kept; otherwise the clock source's current time is
    // stamped.
    if (!report->printTime) report->printTime = desktop::ui::ClockSource().Now();
    TReportDocument document = report->Generate();
    Show(form, *report, std::move(document));
  }
  Focus(form, row);
}

void TReportLauncher::ComboChange(TMainForm& form, const std::string& control, int item) {
  // An item with a row launches it, and Launch restores the focus itself.
  if (const TLaunchRow* row = FindRow(control, item)) {
    Launch(form, *row);
    return;
  }
  // An item without a row, e.g. an index past the table's items, only focuses the grid of the
  // first row naming this combo; an unknown combo does nothing.
  for (const TLaunchRow& row : Rows())
    if (row.Control == control) {
      Focus(form, row);
      return;
    }
}

void TReportLauncher::LaunchNamed(TMainForm& form, const std::string& launcher) {
  const TLaunchRow* row = FindLauncher(launcher);
  // Unknown launcher names throw std::invalid_argument carrying the name.
  if (row == nullptr) throw std::invalid_argument("No report launcher \"" + launcher + "\"");
  Launch(form, *row);
}

}  // namespace mavrel::reports
