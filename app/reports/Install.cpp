// The reports' start-up: the main window's launch hook and the factories
// of the templates this library holds.
#include <stdexcept>

#include "app/reports/ListReports.h"
#include "app/reports/ReportLauncher.h"
#include "app/shell/MainForm.h"

namespace mavrel::reports {

void TReportLauncher::Install() {
  TMainForm::SetReportHook([](TMainForm& form, const std::string& control, int item) {
    if (item >= 0) {
      ComboChange(form, control, item);
      return;
    }
    const TLaunchRow* row = FindRow(control);
    if (row == nullptr) row = FindLauncher(control);
    if (row == nullptr) throw std::invalid_argument("No report for \"" + control + "\"");
    Launch(form, *row);
  });
  RegisterListReports();
}

}  // namespace mavrel::reports
