// TReportLauncher: the one way every printed product of the program is made.
// A launcher row names its trigger (a page's report combo item or a button),
// the shared datasets whose pending edit is stored first, the condition
// that may refuse it, the report class it creates and the grid that gets
// the focus afterwards.
//
// Launch runs the steps of a row without a nested event loop:
//   1. each dataset of `Posts` in edit state is posted (an insert is left alone);
//   2. a failed condition shows its refusal and stops, nothing is created;
//   3. the report is created by the factory registered for the row's class,
//      reading a clone of the dataset's engine cursor (TCursorClone), so the
//      shared dataset does not move and later edits leave the pages alone;
//   4. every page is generated, the pages are handed to a non-modal preview
//      that owns them (a child window of the main window, closed with it),
//      the report and its clone are freed and Launch returns;
//   5. the row's after-close step runs when the preview closes;
//   6. combo rows give the focus back to their grid (after a refusal too).
// An error of steps 1 and 3-4 (a failing post, a missing logo) leaves Launch
// with nothing previewed; the caller's guard logs and shows it.
//
// With a report presenter installed (desktop/report's SetReportPresenter
// or MAVREL_REPORT_FOLDER) the pages go to it instead of a preview window,
// and the after-close step runs at once.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/reports/OfficeDetails.h"
#include "desktop/report/Report.h"

namespace platform::data {
class TDataSet;
}

namespace mavrel {
class TMainForm;
}

namespace mavrel::reports {

enum class TLaunchCondition {
  None,
  AdminMode,    // "May only be performed in Admin mode"
  SeniorGrade,  // grades 1 and 2 only
};

struct TLaunchRow {
  std::string Page;      // the main window page's caption
  std::string Control;   // the combo or button
  int Item = -1;         // the combo item; -1 for a button
  bool AnyItem = false;  // a combo whose every item launches this row
  std::string Launcher;  // the handler's name
  std::vector<std::string> Posts;  // shared datasets posted first, in order
  TLaunchCondition Condition = TLaunchCondition::None;
  std::string Creates;  // the report class
  std::string Focus;    // the grid focused afterwards (empty: none)
};

// What a report factory is given.
struct TReportContext {
  TMainForm& Form;
  const TLaunchRow& Row;
  // The dataset the report reads: a clone of the row's dataset (null when
  // the row has none or it is closed).
  platform::data::TDataSet* DataSet = nullptr;
  // The shared dataset the clone was taken from (null likewise).
  platform::data::TDataSet* Source = nullptr;
  TOfficeDetails Office;
  // Qt date format of the program's short date ("dd/MM/yyyy", "MM/dd/yyyy").
  QString DateFormat;
};

using TReportFactory = std::function<std::unique_ptr<desktop::report::TReport>(TReportContext& context)>;

class TReportLauncher {
 public:
  // Every row, the Clients page's first, then the registers' and buttons'.
  static const std::vector<TLaunchRow>& Rows();
  // The row of a combo item or a button (item -1); null for none.
  static const TLaunchRow* FindRow(const std::string& control, int item = -1);
  // The first row of a launcher name ("PreviewHome", "DiaryBtnClick").
  static const TLaunchRow* FindLauncher(const std::string& launcher);

  // Registers the factory of a report class; a later one replaces it.
  static void RegisterFactory(const std::string& reportClass, TReportFactory factory);
  static bool HasFactory(const std::string& reportClass);
  // Forgets every factory (Install registers this library's again).
  static void ClearFactories();

  // Runs the row's steps (see above).
  static void Launch(TMainForm& form, const TLaunchRow& row);
  // A combo's change: the item's row, or nothing for an index outside the
  // table; then the focus to the combo's grid.
  static void ComboChange(TMainForm& form, const std::string& control, int item);
  // A launcher by name (the shell pages' hook); an unknown name raises.
  static void LaunchNamed(TMainForm& form, const std::string& launcher);

  // Installs the main window's report hook (a button's name or launcher
  // name, or a combo's item) and registers the list templates' factories.
  static void Install();

  // The shared dataset of a name ("Names", "Formz", "DiaryQ"); null for none.
  static platform::data::TDataSet* SharedDataSet(TMainForm& form, const std::string& name);
  // The Qt form of the program's short date format.
  static QString QtShortDateFormat(TMainForm& form);
};

}  // namespace mavrel::reports
