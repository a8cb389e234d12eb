// The register pages' report combos: each item goes to its launcher row.
#include <QComboBox>

#include "app/documents/RegisterPage.h"
#include "app/reports/ReportLauncher.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/Guard.h"

namespace mavrel::documents {

void TRegisterPage::BuildReports() {
  if (ReportCombo == nullptr) return;
  const std::string control = spec_.ReportCombo;
  if (reports::TReportLauncher::FindRow(control, 1) != nullptr && spec_.Register != TRegister::MR)
    ReportCombo->addItem("Figures Rpt");
  ReportCombo->addItem("MasterList Rpt");
  ReportCombo->setCurrentIndex(0);
  ReportCombo->setToolTip("Preview Reports");
  // A choice of the item already shown must run too: activation, not change.
  QObject::connect(ReportCombo, &QComboBox::activated, this,
                   desktop::ui::Guard([this](int item) { ReportComboChange(item); }));
}

void TRegisterPage::ReportComboChange(int item) {
  if (Gone()) return;
  reports::TReportLauncher::ComboChange(form_, spec_.ReportCombo, item);
}

}  // namespace mavrel::documents
