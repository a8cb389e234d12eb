/*
 * Lays the help text out as a report with a page header band, and a title band whose memo spans
 * the usable width, wraps and stretches. It also sets margins of 10 and adds the title page's time
 * footer. beforePrint clears the memo and refills it line by line from the stored text, so a
 * repeated print does not double the lines.
 */
#include "app/shell/HelpPrint.h"

#include "app/shell/PrintFooter.h"

namespace mavrel {

using namespace desktop::report;

TPrintMsgForm::TPrintMsgForm(QString helpText) : helpText_(std::move(helpText)) {
  title = "Help  Information.";
  leftMargin = rightMargin = topMargin = bottomMargin = 10;
  firstPageHeader = true;
  lastPageFooter = true;
  printIfEmpty = true;
  AddBand(TBandKind::PageHeader, 5, "PageHeaderBand1");
  TReportBand& titleBand = AddBand(TBandKind::Title, 10, "TitleBand1");
  HMsg = &titleBand.Add<TReportMemo>("HMsg", 0, 0, UsableWidth(), 10);
  HMsg->font.size = 10;
  HMsg->wordWrap = true;
  HMsg->stretch = true;
  AddTitlePageTimeFooter(*this);
  beforePrint = [this](TReport&, bool&) {
    HMsg->lines.clear();
    QString text = helpText_;
    text.replace("\r\n", "\n");
    for (const QString& line : text.split('\n')) HMsg->lines.push_back(line.toStdString());
  };
}

}  // namespace mavrel
