#include "app/shell/HelpPrint.h"

namespace mavrel {

using namespace platform::report;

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
  TReportBand& footer = AddBand(TBandKind::PageFooter, 8, "PageFooterBand1");
  auto& name = footer.Add<TReportSysData>("QRSysData1", 0, 2, 60, 4.5);
  name.kind = TSysDataKind::Title;
  name.anchor = TBandAnchor::Left;
  auto& page = footer.Add<TReportSysData>("QRSysData2", 0, 2, 30, 4.5);
  page.kind = TSysDataKind::PageNumber;
  page.prefix = "Page ";
  page.anchor = TBandAnchor::Center;
  page.alignment = Qt::AlignHCenter;
  auto& printed = footer.Add<TReportSysData>("QRSysData3", 0, 2, 60, 4.5);
  printed.kind = TSysDataKind::DateTime;
  printed.prefix = "Printed ";
  printed.anchor = TBandAnchor::Right;
  printed.alignment = Qt::AlignRight;
  beforePrint = [this](TReport&, bool&) {
    HMsg->lines.clear();
    QString text = helpText_;
    text.replace("\r\n", "\n");
    for (const QString& line : text.split('\n')) HMsg->lines.push_back(line.toStdString());
  };
}

}  // namespace mavrel
