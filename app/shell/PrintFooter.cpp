/*
 * Adds a page footer band to a report and places three system-data fields on it, all at the same
 * offsets: the report title anchored left, the page number with a "Page " prefix centred, and the
 * print date-time with a "Printed " prefix at the right.
 */
#include "app/shell/PrintFooter.h"

namespace mavrel {

using namespace desktop::report;

void AddTitlePageTimeFooter(TReport& report) {
  // The band is 8 high and each field is 4.5 high at a top offset of 2. Because every field is
  // added at the same left offset of 0, the anchors alone decide where each one sits.
  TReportBand& footer = report.AddBand(TBandKind::PageFooter, 8, "PageFooterBand1");
  auto& name = footer.Add<TReportSysData>("QRSysData1", 0, 2, 60, 4.5);
  name.kind = TSysDataKind::Title;
  name.anchor = TBandAnchor::Left;
  auto& page = footer.Add<TReportSysData>("QRSysData2", 0, 2, 30, 4.5);
  page.kind = TSysDataKind::PageNumber;
  page.prefix = "Page ";
  page.anchor = TBandAnchor::Center;
  // The alignment keeps the page text centred within its 30-wide field, and the time's text is
  // right-aligned within its own field below.
  page.alignment = Qt::AlignHCenter;
  auto& printed = footer.Add<TReportSysData>("QRSysData3", 0, 2, 60, 4.5);
  printed.kind = TSysDataKind::DateTime;
  printed.prefix = "Printed ";
  printed.anchor = TBandAnchor::Right;
  printed.alignment = Qt::AlignRight;
}

}  // namespace mavrel
