/*
 * Prints a generated document page by page. Print checks that there are pages and a usable
 * printer, applies Prepare's settings, then draws every page with one painter, starting a new
 * sheet before each page after the first.
 */
#include "desktop/report/ReportPrinter.h"

#include <QPageSize>
#include <QPainter>

#include "desktop/report/ReportError.h"
#include "desktop/report/ReportPainter.h"

namespace desktop::report {

void TReportPrinter::Prepare(QPrinter& printer, const TReportDocument& document) {
  printer.setDocName(QString::fromStdString(document.title));
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(document.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  // Full-page mode puts the origin at the paper's corner, so page items print at their own
  // coordinates.
  printer.setFullPage(true);
}

void TReportPrinter::Print(QPrinter& printer, const TReportDocument& document) {
  if (document.Empty()) throw EReportError("The report has no pages to print");
  if (!printer.isValid()) throw EReportError("No printer is available");
  Prepare(printer, document);
  QPainter painter;
  if (!painter.begin(&printer)) throw EReportError("The printer could not be opened");
  for (size_t i = 0; i < document.pages.size(); ++i) {
    // The first page goes on the sheet that painter.begin opened.
    if (i > 0) printer.newPage();
    TReportPainter::DrawPage(painter, document.pages[i]);
  }
  painter.end();
}

}  // namespace desktop::report
