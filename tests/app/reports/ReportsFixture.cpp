/*
 * Extends the documents fixture so that report launches run against the main window and their PDFs
 * are collected by a folder presenter under out_. Each test writes a logo, adds records, then
 * calls Launch, which looks up the launcher row for a control and item. The output is read back
 * through poppler's command-line tools run by Run: text, page info, fonts and a 72 dpi raster.
 * TearDown clears the presenter, the report hook and the launcher factories so that no test sees
 * another's reports.
 */
#include "tests/app/reports/ReportsFixture.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/reports/ListReports.h"
#include "db/components/OstrelTable.h"

namespace mavrel::test {

void TReportsTest::SetUp() {
  TDocumentsTest::SetUp();
  // Installs the report launchers before the presenter is set, so every later Launch has rows to
  // find.
  reports::TReportLauncher::Install();
  out_ = root_ + "/out";
  presenter_ = std::make_shared<desktop::report::TFolderPresenter>(out_);
  desktop::report::SetReportPresenter(presenter_);
}

void TReportsTest::TearDown() {
  TDocumentsTest::TearDown();
  // Resetting to null and clearing the hook and factories keeps the global report state from
  // carrying into the next test.
  desktop::report::SetReportPresenter(nullptr);
  TMainForm::SetReportHook({});
  reports::TReportLauncher::ClearFactories();
}

void TReportsTest::WriteLogo() {
  // A solid 160 x 120 image: any colour works, as the tests only need the file to exist.
  QImage logo(160, 120, QImage::Format_RGB32);
  logo.fill(QColor(200, 30, 30));
  ASSERT_TRUE(logo.save(QString::fromStdString(home_ + "logo.jpg"), "JPG"));
}

void TReportsTest::AddRecords(const std::string& table,
                              const std::vector<std::map<std::string, std::string>>& records) {
  for (const auto& values : records) AddRecord(table, values);
}

void TReportsTest::Launch(const std::string& control, int item) {
  // ASSERT_NE returns from this function on a missing row, so the calling test goes on but
  // launches nothing.
  const reports::TLaunchRow* row = reports::TReportLauncher::FindRow(control, item);
  ASSERT_NE(row, nullptr) << control << " " << item;
  reports::TReportLauncher::Launch(*form_, *row);
}

std::vector<std::string> TReportsTest::Pdfs() const {
  std::vector<std::string> out;
  for (const std::string& f : presenter_->Files())
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".pdf") == 0) out.push_back(f);
  return out;
}

std::string TReportsTest::LastPdf() const {
  const std::vector<std::string> pdfs = Pdfs();
  return pdfs.empty() ? std::string() : pdfs.back();
}

std::string TReportsTest::Run(const std::string& command) {
  std::string out;
  // stderr is discarded; if the command cannot start, the test fails and an empty string is
  // returned.
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

QImage TReportsTest::Raster(const std::string& pdf, int page) {
  const std::string base = root_ + "/raster";
  const std::string p = std::to_string(page);
  // Every call writes the same base.png, so each raster replaces the one before.
  Run("pdftoppm -r 72 -png -singlefile -f " + p + " -l " + p + " '" + pdf + "' '" + base + "'");
  QImage image(QString::fromStdString(base + ".png"));
  EXPECT_FALSE(image.isNull()) << pdf;
  return image;
}

std::vector<std::string> TReportsTest::Pages(const std::string& text) {
  std::vector<std::string> pages;
  std::string page;
  for (char c : text) {
    // pdftotext ends each page with a form feed; text after the last one is kept only if it holds
    // more than spaces and newlines.
    if (c == '\f') {
      pages.push_back(page);
      page.clear();
    } else {
      page += c;
    }
  }
  if (page.find_first_not_of(" \n") != std::string::npos) pages.push_back(page);
  return pages;
}

std::vector<std::string> TReportsTest::LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) == std::string::npos) continue;
    // The line contains the needle, so for any needle that is not empty it has a non-space
    // character and b is a valid position.
    const size_t b = line.find_first_not_of(' ');
    const size_t e = line.find_last_not_of(' ');
    out.push_back(line.substr(b, e - b + 1));
  }
  return out;
}

}  // namespace mavrel::test
