/*
 * Lays out the manual report as one header band and one title band, whose single rich-text frame
 * stretches and is filled either by SetDocument with a whole document or by SetLine with one line
 * of plain text.
 */
#include "app/shell/ManualPrint.h"

#include "app/shell/PrintFooter.h"

namespace mavrel {

using namespace desktop::report;

TPrintMan::TPrintMan() {
  title = "Software Information.";
  leftMargin = rightMargin = topMargin = bottomMargin = 10;
  font.name = "Arial";
  font.size = 10;
  lastPageFooter = true;
  AddBand(TBandKind::PageHeader, 5, "PageHeaderBand1");
  TReportBand& titleBand = AddBand(TBandKind::Title, 235.5, "TitleBand1");
  // The frame spans the full 235.5 height of the title band. Manual keeps a pointer to it so that
  // SetDocument and SetLine can fill it later.
  Manual = &titleBand.Add<TReportRichText>("Manual", 0, 0, 169.3, 235.5);
  Manual->font.name = "Arial";
  Manual->font.size = 10;
  // A frame that only clipped would lose every page after the first.
  Manual->stretch = true;
  AddTitlePageTimeFooter(*this);
}

void TPrintMan::SetDocument(const QTextDocument& document) { Manual->SetDocument(document); }

void TPrintMan::SetLine(const QString& line) { Manual->SetText(line.toStdString()); }

}  // namespace mavrel
