#include "app/shell/ManualPrint.h"

namespace mavrel {

using namespace platform::report;

TPrintMan::TPrintMan() {
  title = "Software Information.";
  leftMargin = rightMargin = topMargin = bottomMargin = 10;
  font.name = "Arial";
  font.size = 10;
  lastPageFooter = true;
  AddBand(TBandKind::PageHeader, 5, "PageHeaderBand1");
  TReportBand& titleBand = AddBand(TBandKind::Title, 235.5, "TitleBand1");
  Manual = &titleBand.Add<TReportRichText>("Manual", 0, 0, 169.3, 235.5);
  Manual->font.name = "Arial";
  Manual->font.size = 10;
  // A frame that only clipped would lose every page after the first.
  Manual->stretch = true;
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
}

void TPrintMan::SetDocument(const QTextDocument& document) { Manual->SetDocument(document); }

void TPrintMan::SetLine(const QString& line) { Manual->SetText(line.toStdString()); }

}  // namespace mavrel
