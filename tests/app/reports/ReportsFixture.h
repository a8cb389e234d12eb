// The main window with its register pages and the report launchers, on the
// shell fixture's program folder with a logo, and the reports written as
// PDFs into a temp folder by the folder presenter; the PDFs are read back
// with poppler's tools (text in layout, page size, fonts, a 72 dpi raster).
#pragma once

#include <QImage>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/reports/ReportLauncher.h"
#include "desktop/report/ReportPresenter.h"
#include "tests/app/documents/DocumentsFixture.h"

namespace mavrel::test {

class TReportsTest : public TDocumentsTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // Writes a logo into the program folder (as "logo.jpg": the name is matched
  // without regard to case).
  void WriteLogo();
  // Appends records to a table outside the program, in one open.
  void AddRecords(const std::string& table, const std::vector<std::map<std::string, std::string>>& records);

  // Launches the row of a combo item or button on the running window.
  void Launch(const std::string& control, int item = -1);
  // The PDFs written so far, in order.
  std::vector<std::string> Pdfs() const;
  std::string LastPdf() const;

  // Output of a command (stdout), failing the test when it cannot run.
  static std::string Run(const std::string& command);
  static std::string PdfText(const std::string& pdf) { return Run("pdftotext -layout '" + pdf + "' -"); }
  static std::string PdfInfo(const std::string& pdf) { return Run("pdfinfo '" + pdf + "'"); }
  static std::string PdfFonts(const std::string& pdf) { return Run("pdffonts '" + pdf + "'"); }
  // Page `page` (1-based) rendered at 72 dpi.
  QImage Raster(const std::string& pdf, int page = 1);
  // Pages of the text split at form feeds.
  static std::vector<std::string> Pages(const std::string& text);
  // The text lines (trimmed) that contain `needle`.
  static std::vector<std::string> LinesWith(const std::string& text, const std::string& needle);

  std::string out_;
  std::shared_ptr<desktop::report::TFolderPresenter> presenter_;
};

}  // namespace mavrel::test
