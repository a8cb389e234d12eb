// TReport: a banded report template. A report is A4 in portrait or landscape
// with margins, one or more columns, a title (printed in the page footer and
// used as the print job's name), a base font, options for the page header on
// the first page and the page footer on the last, and a data set (or none).
//
// Generate runs the report into pages of display items:
//   - the report-start handler runs first; clearing its print flag gives no pages;
//   - with a data set the detail band prints once per record, walked from
//     First to the end inside DisableControls/EnableControls (re-enabled on
//     failure too); the cursor stays where the walk ended. Without a data set
//     there is one pass;
//   - an empty data set prints, when `printIfEmpty`, the detail band once with
//     its fields empty (detail count 0), else produces no page at all;
//   - title once at the top of the first page, page header at the top of each
//     page (of the first only with `firstPageHeader`), column header below
//     them, summary after the last detail, page footer at the bottom of every
//     page but the last (the last too with `lastPageFooter`); footer room is
//     kept on every page;
//   - a band that does not fit starts a new column or page; a band grown by
//     stretching content is cut at a text line instead and continues under the
//     next page's headers; child bands follow their parent; columns fill
//     down, then across.
// An exception from a handler (or from a picture load inside one) ends the
// run and propagates to the caller; no pages are kept.
#pragma once

#include <QDateTime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/report/DisplayList.h"
#include "desktop/report/ReportBand.h"

namespace platform::data {
class TDataSet;
}

namespace desktop::report {

class TReport;
using TReportBeforePrint = std::function<void(TReport& report, bool& print)>;

class TReport {
 public:
  TReport() = default;
  virtual ~TReport() = default;
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  // Adds a band; a child band names the band it follows.
  TReportBand& AddBand(TBandKind kind, double height, std::string name = {});
  TReportBand& AddChild(TReportBand& parent, double height, std::string name = {});
  // The first band of a kind, or null.
  TReportBand* Band(TBandKind kind) const;

  // Runs the report into pages (see above).
  TReportDocument Generate();
  // Generates the pages and shows them in the preview, returning when it
  // closes; Print prints them without a preview (ReportPresenter.h). A run
  // the user cancels (EReportCancelled) shows and prints nothing.
  void Present();
  void Print();

  double PageWidth() const { return landscape ? 297.0 : 210.0; }
  double PageHeight() const { return landscape ? 210.0 : 297.0; }
  double UsableWidth() const { return PageWidth() - leftMargin - rightMargin; }
  double ColumnWidth() const;

  std::string title;
  bool landscape = false;
  double leftMargin = 10, rightMargin = 10, topMargin = 10, bottomMargin = 10;  // mm
  int columns = 1;
  double columnGap = 0;  // mm
  TReportFont font;      // the base font templates start their elements from
  bool firstPageHeader = false;
  bool lastPageFooter = false;
  bool printIfEmpty = true;
  // False for pages that must not reach a file (a record of passwords): the
  // preview then offers printing but no saving, and no presenter writes them.
  bool saveAllowed = true;
  platform::data::TDataSet* dataSet = nullptr;
  TReportBeforePrint beforePrint;  // the report-start handler
  // Formats of printed dates and times (Qt date format texts).
  QString dateFormat = QStringLiteral("dd/MM/yyyy");
  QString timeFormat = QStringLiteral("hh:mm:ss");
  // The moment printed as date and time; the start of each run when unset.
  std::optional<QDateTime> printTime;
  // Told the number of each page as the run starts it.
  std::function<void(int page)> onPage;
  // Told how far a long stored rich text is read (bytes read, its size);
  // false stops the run, which then raises EReportCancelled.
  std::function<bool(size_t done, size_t total)> onRead;

  std::vector<std::unique_ptr<TReportBand>> bands;
};

}  // namespace desktop::report
