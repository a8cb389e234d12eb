// The Office page: the company's details and the tax number.
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/MainForm.h"

namespace mavrel {

void TMainForm::BuildOfficePage() {
  auto* office = new QVBoxLayout(TabOffice);
  ABNLabel = new QLabel(TabOffice);
  ABNLabel->setObjectName("ABNLabel");
  office->addWidget(ABNLabel);
  office->addStretch();
}

}  // namespace mavrel
