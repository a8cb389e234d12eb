// The report launchers, reached through the hook the program installs, and
// the Clients page's report combos that lead to them.
#include <QBoxLayout>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <stdexcept>

#include "app/shell/MainForm.h"
#include "desktop/ui/Guard.h"

namespace mavrel {

namespace {
TMainForm::TReportHook& ReportHook() {
  static TMainForm::TReportHook hook;
  return hook;
}
}  // namespace

void TMainForm::SetReportHook(TReportHook hook) { ReportHook() = std::move(hook); }

void TMainForm::LaunchReport(const std::string& control, int item) {
  if (!ReportHook()) throw std::runtime_error("Reports are not available: " + control);
  ReportHook()(*this, control, item);
}

void TMainForm::BuildClientReportCombos(QBoxLayout* row) {
  struct TCombo {
    QComboBox*& combo;
    const char* name;
    const char* text;
    const char* hint;
    QStringList items;
  };
  TCombo combos[] = {
      {HomeRptCombo, "HomeRptCombo", "Home Reports", "Preview Home Reports",
       {"Personal Information", "Letters PlainPaper", "Letters LetterHead", "Home Addr Envelope",
        "Home Addr Labels"}},
      {WorkRptCombo, "WorkRptCombo", "Work Reports", "Preview Work Reports",
       {"Work Information", "Company Info", "Letters PlainPaper", "Letters LetterHead", "Work Addr Envelope",
        "Work Addr Labels"}},
      {OtherRptCombo, "OtherRptCombo", "Other Reports", "Preview Other Reports",
       {"ID Cards", "Phone", "Phone + Notes", "Return Envelope", "Spare Field"}},
  };
  for (TCombo& c : combos) {
    c.combo = new QComboBox(row->parentWidget());
    c.combo->setObjectName(c.name);
    c.combo->addItems(c.items);
    // The caption shows while nothing is chosen.
    c.combo->setPlaceholderText(c.text);
    c.combo->setCurrentIndex(-1);
    c.combo->setToolTip(c.hint);
    // As wide as its longest report name: never squeezed to a cut text.
    int widest = 0;
    for (const QString& item : c.items) widest = std::max(widest, c.combo->fontMetrics().horizontalAdvance(item));
    QStyleOptionComboBox opt;
    opt.initFrom(c.combo);
    c.combo->setMinimumWidth(
        c.combo->style()
            ->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(widest, c.combo->fontMetrics().height()), c.combo)
            .width());
    const std::string name = c.name;
    QComboBox* combo = c.combo;
    // Activation, not change: choosing the report shown again runs it again.
    QObject::connect(combo, &QComboBox::activated, this,
                     desktop::ui::Guard([this, name](int item) { LaunchReport(name, item); }));
    row->addWidget(combo);
  }
}

}  // namespace mavrel
