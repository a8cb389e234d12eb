// Exports of generated pages: PDF (text stays searchable), one PNG, JPEG or
// BMP picture per page, plain text laid out in character columns, CSV with
// a heading row and one row per detail band, and HTML with the page layout kept. Every export
// reads the pages as they were generated; none runs the report again.
// Failures (no pages, a file that cannot be written, pages whose report does
// not allow saving) raise EReportError.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "desktop/report/DisplayList.h"

namespace desktop::report {

enum class TExportFormat { Pdf, Png, Jpeg, Bmp, Text, Csv, Html };

class TReportExporter {
 public:
  static void ToPdf(const TReportDocument& document, const std::string& path);
  // One picture per page at `dpi`. A one-page report is written to `path`;
  // pages of a longer one go to `path` with "_1", "_2", ... before the
  // extension. Answers the files written, in page order.
  static std::vector<std::string> ToImages(const TReportDocument& document, const std::string& path,
                                           TExportFormat format, double dpi = 150);
  // The pages' text, each line's pieces in the columns where they print;
  // pages are separated by a form feed.
  static std::string ToText(const TReportDocument& document);
  // A line of the column headings, then one line per detail band: a cell
  // for every field and heading column left to right (empty where the band
  // printed nothing there; a stretched field's lines joined by line breaks),
  // every cell quoted as RFC 4180 allows. A column without a heading is
  // headed by its element's name.
  static std::string ToCsv(const TReportDocument& document);
  // A page of HTML per report page with every text escaped.
  static std::string ToHtml(const TReportDocument& document);
  // Writes `document` in `format` to `path` (pictures as ToImages names them).
  static std::vector<std::string> Export(const TReportDocument& document, const std::string& path,
                                         TExportFormat format);
  // Raises EReportError, naming only the title, when the document's report
  // keeps its pages off files; every writer of files checks it first.
  static void RequireSaveAllowed(const TReportDocument& document);
  // The format a file name's extension asks for; false for an unknown one.
  static bool FormatOfFileName(const QString& fileName, TExportFormat& format);
  // The file-dialog filter of every format, in the program's form
  // ("Adobe PDF (*.pdf)|*.pdf|..."), in the order of TExportFormat.
  static QString FileFilter();
};

}  // namespace desktop::report
