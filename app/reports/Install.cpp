// The reports' start-up: the main window's launch hook and the factories
// of the templates this library holds.
#include <stdexcept>

#include "app/reports/Cards.h"
#include "app/reports/ContactLists.h"
#include "app/reports/DiaryReports.h"
#include "app/reports/ListReports.h"
#include "app/reports/ReportLauncher.h"
#include "app/reports/Stationery.h"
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
  RegisterContactLists();
  RegisterStationery();
  RegisterCards();
  RegisterDiaryReports();
}

}  // namespace mavrel::reports
