// The Diary page: the calendar heading, the day's text and the diary's
// views and searches.
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/MainForm.h"
#include "platform/ui/PageControl.h"

namespace mavrel {

void TMainForm::BuildDiaryPage() {
  auto* diary = new QVBoxLayout(TabDiary);
  CalHead = new QLabel(TabDiary);
  CalHead->setObjectName("CalHead");
  DiaryHead = new QLabel(TabDiary);
  DiaryHead->setObjectName("DiaryHead");
  diary->addWidget(CalHead);
  diary->addWidget(DiaryHead);
  diary->addStretch();
}

void TMainForm::ConnectDiaryMenus() {}

}  // namespace mavrel
