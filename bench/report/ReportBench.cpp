// A 10,000-row register list (the document layout of the register list
// reports: letterhead, eleven ruled column headings, one line per record,
// page footer and summary) generated and written as PDF, beside the plain
// Qt way of printing the same rows: an HTML table in a QTextDocument printed
// on a QPdfWriter. Both write their PDF to /tmp; the ratio printed at the end
// is report time over QTextDocument time (lower is better).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <QApplication>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <chrono>
#include <cstdio>
#include <string>

#include "desktop/report/Report.h"
#include "desktop/report/ReportExport.h"
#include "tests/platform/data/TestDataSet.h"

namespace {

using namespace desktop::report;
using platform::data::testing::TTestDataSet;

// The same row count feeds the dataset, the HTML table and the printed summary line.
constexpr int kRows = 10000;

// One column of the register list, used by both sides. The report uses the heading, field, x,
// width and alignment. The HTML table uses only the heading and field.
struct TColumn {
  const char* heading;
  const char* field;
  double x;
  double width;
  Qt::Alignment align;
};
// The x values rise left to right, with small gaps between boxes. For example, Status spans 0 to
// 17.2 and Grade starts at 19.1. The last box, Approved, ends at 275.7.
const TColumn kColumns[] = {
    {"Status", "Status", 0, 17.2, Qt::AlignLeft},
    {"Grade", "Grade", 19.1, 10.6, Qt::AlignHCenter},
    {"Level", "Level", 31.8, 9.5, Qt::AlignHCenter},
    {"Dept", "Dept", 43.4, 7.9, Qt::AlignHCenter},
    {"Doc Code", "DocCode", 52.9, 23.8, Qt::AlignLeft},
    {"Title", "Title", 78.3, 85.7, Qt::AlignLeft},
    {"RevNo", "RevNo", 165.1, 11.1, Qt::AlignHCenter},
    {"Prepared By", "PreparedBy", 177.8, 29.9, Qt::AlignLeft},
    {"Created", "Created", 209.0, 17.2, Qt::AlignRight},
    {"Approved By", "ApprovedBy", 228.1, 28.3, Qt::AlignLeft},
    {"Approved", "Approved", 257.2, 18.5, Qt::AlignRight},
};

// Makes a value that depends only on the field name and the row, so both sides print the same
// text. For row 7 this gives Status "For Review" (7 % 3 = 1), Grade "3", Dept "8", DocCode
// "QM-1007" and RevNo "7". PreparedBy and ApprovedBy match no test and fall through to the last
// line.
std::string Value(const TColumn& column, int row) {
  const std::string f = column.field;
  if (f == "Status") return row % 3 == 0 ? "Current" : "For Review";
  if (f == "Grade" || f == "Level") return std::to_string(1 + row % 5);
  if (f == "Dept") return std::to_string(1 + row % 9);
  if (f == "DocCode") return "QM-" + std::to_string(1000 + row);
  if (f == "Title") return "Control of quality records, procedure " + std::to_string(row);
  if (f == "RevNo") return std::to_string(row % 12);
  // 1 + row % 9 lies between 1 and 9, so the leading "0" always gives two digits. Row 7 gives
  // "08/03/2026".
  if (f == "Created" || f == "Approved") return std::string("0").append(std::to_string(1 + row % 9)) + "/03/2026";
  return "J. Citizen";
}

// Built on the first call and kept for the rest of the process. Both report benchmarks call it
// before their timed loop, so loading the 10,000 rows is never timed.
TTestDataSet& Register() {
  static TTestDataSet* ds = [] {
    auto* d = new TTestDataSet();
    // Columns must exist before Open. Width 60 holds the longest value, the Title of row 9999,
    // which is 42 characters.
    for (const TColumn& c : kColumns) d->AddColumn(c.field, platform::data::ftString, 60);
    d->Open();
    for (int row = 0; row < kRows; ++row) {
      d->Append();
      for (const TColumn& c : kColumns) d->FieldByName(c.field)->SetAsString(Value(c, row));
      d->Post();
    }
    return d;
  }();
  return *ds;
}

// Fills a freshly made report, so call it on an empty TReport each time. Each column gets a bold
// ruled heading label and a 9-point data field with the same x and width, so headings sit over
// their values.
void BuildRegisterList(TReport& report, TTestDataSet& ds) {
  report.title = "Quality Manual Grid Report.";
  report.landscape = true;
  report.lastPageFooter = true;
  report.dataSet = &ds;
  // The letterhead lines start at y 10.6 and step by 5.5. The fifth line starts at 32.6 and ends
  // at 37.1, inside the band's 47.4 height.
  TReportBand& title = report.AddBand(TBandKind::Title, 47.4, "TitleBand1");
  auto& co = title.Add<TReportLabel>("CoLab", 79.4, 1.3, 132.3, 9.0);
  co.caption = "Acme Quality Pty Ltd";
  co.font = {"Georgia", 20, true, true};
  co.font.color = Qt::blue;
  const char* lines[] = {"ABN: 12 345 678 901", "Quality systems", "1 Main St Springfield QLD 4000",
                         "Work 07 5555 0000", "Email office@example.com"};
  double y = 10.6;
  for (const char* text : lines) {
    title.Add<TReportLabel>("Line", 79.4, y, 132.3, 4.5).caption = text;
    y += 5.5;
  }
  TReportBand& header = report.AddBand(TBandKind::ColumnHeader, 7.1, "ColumnHeaderBand1");
  TReportBand& detail = report.AddBand(TBandKind::Detail, 7.1, "DetailBand1");
  for (const TColumn& c : kColumns) {
    auto& heading = header.Add<TReportLabel>(c.heading, c.x, 1.1, c.width, 4.5);
    heading.caption = c.heading;
    heading.font.bold = true;
    heading.alignment = c.align;
    heading.ruledBelow = true;
    auto& value = detail.Add<TReportDataField>(c.field, c.x, 1.1, c.width, 4.5);
    value.field = c.field;
    value.font.size = 9;
    value.alignment = c.align;
  }
  TReportBand& footer = report.AddBand(TBandKind::PageFooter, 10.6, "PageFooterBand1");
  footer.ruledTop = true;
  // All three footer items share the same box at x 0. Only their anchors differ: left, centre and
  // right.
  auto& t = footer.Add<TReportSysData>("Title", 0, 2, 40, 4.5);
  t.kind = TSysDataKind::Title;
  t.anchor = TBandAnchor::Left;
  auto& p = footer.Add<TReportSysData>("Page", 0, 2, 40, 4.5);
  p.prefix = "Page ";
  p.anchor = TBandAnchor::Center;
  auto& d = footer.Add<TReportSysData>("Printed", 0, 2, 40, 4.5);
  d.kind = TSysDataKind::DateTime;
  d.prefix = "Printed ";
  d.anchor = TBandAnchor::Right;
  TReportBand& summary = report.AddBand(TBandKind::Summary, 10.6, "SummaryBand1");
  summary.ruledTop = summary.ruledBottom = true;
  auto& total = summary.Add<TReportLabel>("Total", 0, 2, 30, 4.5);
  total.caption = "Total Records";
  total.font.bold = true;
  auto& count = summary.Add<TReportSysData>("Count", 27.5, 2, 20, 4.5);
  count.kind = TSysDataKind::DetailCount;
}

// Gives the same cell values as the report, HTML-escaped, under the column headings. It has only
// the company name and the total count, with no letterhead lines or page footer.
QString RegisterHtml() {
  QString html =
      "<h2>Acme Quality Pty Ltd</h2><table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" "
      "style=\"font-family:'Liberation Sans';font-size:9pt\"><thead><tr>";
  for (const TColumn& c : kColumns) html += QString("<th>") + c.heading + "</th>";
  html += "</tr></thead><tbody>";
  for (int row = 0; row < kRows; ++row) {
    html += "<tr>";
    for (const TColumn& c : kColumns)
      html += "<td>" + QString::fromStdString(Value(c, row)).toHtmlEscaped() + "</td>";
    html += "</tr>";
  }
  html += "</tbody></table><p><b>Total Records</b> " + QString::number(kRows) + "</p>";
  return html;
}

// Each holds the wall time of the last timed iteration of its benchmark. main prints the ratio
// only when both are non-zero, so both benchmarks must have run.
double reportSeconds = 0;
double textDocumentSeconds = 0;

void BM_RegisterListToPdf(benchmark::State& state) {
  TTestDataSet& ds = Register();
  int pages = 0;
  for (auto _ : state) {
    // The clock covers building the report, generating it and writing the PDF. With three
    // iterations, the value kept is the third one.
    auto start = std::chrono::steady_clock::now();
    TReport report;
    BuildRegisterList(report, ds);
    TReportDocument doc = report.Generate();
    TReportExporter::ToPdf(doc, "/tmp/bench_report_list.pdf");
    pages = static_cast<int>(doc.pages.size());
    reportSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["pages"] = pages;
}
BENCHMARK(BM_RegisterListToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

// The run alone, without writing the PDF.
void BM_RegisterListGenerate(benchmark::State& state) {
  TTestDataSet& ds = Register();
  for (auto _ : state) {
    TReport report;
    BuildRegisterList(report, ds);
    benchmark::DoNotOptimize(report.Generate());
  }
}
BENCHMARK(BM_RegisterListGenerate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextDocumentTableToPdf(benchmark::State& state) {
  // The HTML is built before the loop, so its cost stays out of the QTextDocument time. That time
  // covers parsing, layout and printing.
  const QString html = RegisterHtml();
  int pages = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    QTextDocument document;
    document.setHtml(html);
    QPdfWriter writer(QStringLiteral("/tmp/bench_report_textdocument.pdf"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    // Sets the writer to 600 dots per inch.
    writer.setResolution(600);
    document.print(&writer);
    // Read after print, so the count reflects the layout made for the A4 landscape page of the
    // writer.
    pages = document.pageCount();
    textDocumentSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["pages"] = pages;
}
// One iteration, so textDocumentSeconds is that single run.
BENCHMARK(BM_TextDocumentTableToPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Qt's PDF writer frees and regrows 64 KB buffers for every page it
  // compresses; with glibc's default trim threshold each free hands memory
  // back to the kernel and the next page faults it in again. Both sides of
  // the comparison write through the same writer and get the same setting.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Each heap growth also takes 16 MB extra, so fewer growth calls are needed while pages are
  // written.
  mallopt(M_TOP_PAD, 16 << 20);
  // Sets offscreen only when the variable is unset, so a platform chosen by the caller is kept.
  // This lets QApplication start without a display.
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Made before any benchmark runs, since QTextDocument, the fonts and QPdfWriter need the
  // application object.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (reportSeconds > 0 && textDocumentSeconds > 0) {
    std::printf("Register list of %d rows to PDF: report %.3f s, QTextDocument %.3f s, ratio %.2f\n", kRows,
                reportSeconds, textDocumentSeconds, reportSeconds / textDocumentSeconds);
  }
  return 0;
}
