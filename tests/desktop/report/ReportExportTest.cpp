// Exports checked by outside readers: poppler's pdfinfo, pdftotext and
// pdftoppm on the PDF, zbarimg on ID cards rendered at 300 dpi, Qt's image
// readers on the pictures, and the text of the CSV, HTML and text exports.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <set>
#include <sstream>

#include "desktop/report/ReportError.h"
#include "desktop/report/ReportExport.h"
#include "tests/desktop/report/ReportTestSupport.h"

namespace desktop::report {
namespace {

using testing::BuildList;
using testing::MakeContacts;
using testing::RunTool;

// Single quotes keep a temporary path that contains blanks together as one word of the tool's
// command line.
std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

// The rest of the line after `label`, blanks skipped.
std::string AfterLabel(const std::string& text, const std::string& label) {
  // A missing label gives "0", so a caller that parses the value gets a number that fails its
  // comparison. Example: for the line "Pages:          3", at moves past the label and the blanks
  // to '3', and the result is "3".
  size_t at = text.find(label);
  if (at == std::string::npos) return "0";
  at = text.find_first_not_of(' ', at + label.size());
  // With no newline after the value, find returns npos and substr takes the rest of the text.
  return text.substr(at, text.find('\n', at) - at);
}

// Generates a 60-contact list, writes it as a PDF, and checks it with pdfinfo for page count,
// paper size and title, then with pdftotext for searchable text.
TEST(ReportPdf, LandscapeListIsSearchableText) {
  auto ds = MakeContacts(60);
  TReport report;
  BuildList(report, ds.get());
  TReportDocument doc = report.Generate();
  QTemporaryDir dir;
  const std::string pdf = dir.filePath("list.pdf").toStdString();
  TReportExporter::ToPdf(doc, pdf);
  const std::string info = RunTool("pdfinfo " + Quote(pdf));
  // The PDF must hold exactly as many pages as the generated document.
  EXPECT_EQ(std::stoul(AfterLabel(info, "Pages:")), doc.pages.size()) << info;
  // A4 landscape: 297 x 210 mm is 841.9 x 595.3 points, wider than high.
  double width = 0;
  double height = 0;
  // Both numbers after "Page size:" must parse before width and height are compared.
  ASSERT_EQ(std::sscanf(AfterLabel(info, "Page size:").c_str(), "%lf x %lf", &width, &height), 2) << info;
  EXPECT_NEAR(width, 841.89, 0.5);
  EXPECT_NEAR(height, 595.28, 0.5);
  EXPECT_NE(info.find("(A4)"), std::string::npos);
  // The report title must show up in pdfinfo's output, so it reaches the PDF's metadata.
  EXPECT_NE(info.find("Contact List"), std::string::npos) << info;
  // -layout keeps each printed line on one text line, and "-" sends the text to standard output,
  // which RunTool returns.
  const std::string text = RunTool("pdftotext -layout " + Quote(pdf) + " -");
  // "Page 1" and "Page 2" show that footers print on more than one page.
  for (const char* expected : {"Acme Quality Pty Ltd", "Name", "Total Records", "Page 1", "Page 2",
                               "Name 042", "Contact List", "Printed "}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The headings and the first detail line stand on lines of their own, in order.
  EXPECT_LT(text.find("ID"), text.find("Name 001"));
}

// Darkest row of a grey picture in column x, between rows y0 and y1.
int DarkestRow(const QImage& image, int x, int y0, int y1) {
  // best stays -1 when the range is empty.
  int best = -1;
  // 256 is above every qGray result (0 to 255), so the first pixel always replaces it. Only a
  // strictly darker pixel replaces a later one, so on a tie the upper row wins.
  int darkest = 256;
  for (int y = y0; y <= y1; ++y) {
    int grey = qGray(image.pixel(x, y));
    if (grey < darkest) {
      darkest = grey;
      best = y;
    }
  }
  // A column that is 128 or lighter throughout counts as having no rule, and -1 makes the caller's
  // ASSERT_GE fail.
  return darkest < 128 ? best : -1;
}

// Draws the title band's top and bottom rules, a 2 mm horizontal line and a 2 mm vertical line. It
// renders page 1 at 100 dpi and finds each rule's darkest pixel within one pixel of its place in
// mm.
TEST(ReportPdf, RulesLandWithinOnePixelOfTheirPlace) {
  TReport report;
  auto& title = report.AddBand(TBandKind::Title, 50, "TitleBand1");
  title.ruledTop = true;
  title.ruledBottom = true;
  auto& line = title.Add<TReportShape>("Line", 0, 24, 190, 2);
  line.shape = TShapeKind::HorizontalLine;
  auto& vertical = title.Add<TReportShape>("Vertical", 60, 0, 2, 50);
  vertical.shape = TShapeKind::VerticalLine;
  TReportDocument doc = report.Generate();
  QTemporaryDir dir;
  const std::string pdf = dir.filePath("rules.pdf").toStdString();
  TReportExporter::ToPdf(doc, pdf);
  const std::string prefix = dir.filePath("rules").toStdString();
  // -f 1 -l 1 renders only the first page, and pdftoppm names the file after the prefix with "-1"
  // added for this one-page document.
  RunTool("pdftoppm -r 100 -png -f 1 -l 1 " + Quote(pdf) + " " + Quote(prefix));
  QImage page(QString::fromStdString(prefix + "-1.png"));
  ASSERT_FALSE(page.isNull());
  // Converts mm to pixels at 100 dpi. Example: px(150) = 150 / 25.4 * 100 = 590.55, so the probed
  // column is 590.
  auto px = [](double mm) { return mm / 25.4 * 100; };
  const int x = static_cast<int>(px(150));
  // 10 mm is the top margin, where the band and its top rule start. 35 is the middle of the 2 mm
  // line set 24 mm into the band (10 + 24 + 1). 60 is the band's bottom at 10 + 50.
  for (double mm : {10.0, 10.0 + 25, 10.0 + 50}) {
    SCOPED_TRACE(mm);
    // The search covers 6 pixels above and below the expected row, 13 rows in all.
    const int row = DarkestRow(page, x, static_cast<int>(px(mm)) - 6, static_cast<int>(px(mm)) + 6);
    ASSERT_GE(row, 0);
    // row + 0.5 is the centre of the found pixel. Example: px(35) = 137.80, and a darkest row of
    // 137 gives 137.5, which is 0.3 away.
    EXPECT_LE(std::abs(row + 0.5 - px(mm)), 1.0);
  }
  // The vertical line runs through the middle of its shape.
  const int y = static_cast<int>(px(30));
  int darkest = -1;
  int grey = 256;
  // The vertical shape starts 60 mm into the band, after the 10 mm left margin, and is 2 mm wide,
  // so its middle is at 71 mm. px(71) = 279.5, so columns 273 to 285 are searched.
  for (int c = static_cast<int>(px(10 + 61)) - 6; c <= static_cast<int>(px(10 + 61)) + 6; ++c) {
    if (qGray(page.pixel(c, y)) < grey) {
      grey = qGray(page.pixel(c, y));
      darkest = c;
    }
  }
  EXPECT_LT(grey, 128);
  EXPECT_LE(std::abs(darkest + 0.5 - px(10 + 61)), 1.0);
}

// Five IDs print as bar codes on a two-column card sheet. zbarimg must read back only those that
// Code 39 can encode.
TEST(ReportImages, IdCardBarCodesReadBackAt300Dpi) {
  auto ds = std::make_unique<testing::TTestDataSet>();
  ds->AddColumn("ID", platform::data::ftString, 20);
  ds->Open();
  for (const char* id : {"AB12", "x9", "a_b", "Q-7", ""}) {
    ds->Append();
    // The last record leaves ID unset, so it is empty.
    if (*id != '\0') ds->FieldByName("ID")->SetAsString(id);
    ds->Post();
  }
  TReport report;
  report.title = "ID Card";
  report.dataSet = ds.get();
  report.columns = 2;
  report.leftMargin = 24;
  report.rightMargin = 15;
  report.topMargin = 15;
  report.bottomMargin = 18.5;
  auto& card = report.AddBand(TBandKind::Detail, 50.3, "DetailBand1");
  auto& idText = card.Add<TReportDataField>("ID", 6.3, 39.7, 20, 5);
  idText.field = "ID";
  idText.autoSize = true;
  idText.font = {"Georgia", 11, true};
  auto& bars = card.Add<TReportBarcode39>("BarCode", 31.8, 39.7, 40, 6.5);
  // Runs before each record's band prints. It sets the captured bar code to that record's ID
  // framed by '*', the Code 39 start and stop character. An empty ID gives an empty text rather
  // than "**".
  card.beforePrint = [&](TReportBand&, bool&) {
    const std::string id = ds->FieldByName("ID")->AsString();
    bars.text = id.empty() ? "" : "*" + id + "*";
  };
  TReportDocument doc = report.Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  // "*a_b*" still reaches the display list once as text, although Code 39 has no pattern for '_'.
  EXPECT_EQ(testing::CountText(doc.pages[0], "*a_b*"), 1);
  QTemporaryDir dir;
  // The 300 dpi resolution gives zbarimg fine bars to read. A one-page document yields one file.
  const std::vector<std::string> files =
      TReportExporter::ToImages(doc, dir.filePath("cards.png").toStdString(), TExportFormat::Png, 300);
  ASSERT_EQ(files.size(), 1u);
  // --raw prints only the decoded data, one symbol per line, and -q drops the summary. -Sdisable
  // turns every symbology off and -Scode39.enable turns Code 39 back on.
  const std::string out = RunTool("zbarimg --raw -q -Sdisable -Scode39.enable " + Quote(files[0]));
  std::set<std::string> read;
  std::istringstream lines(out);
  // A set ignores reading order and repeats, and blank lines are skipped.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) read.insert(line);
  }
  // "x9" reads back as "X9" because lower case is encoded as the upper-case letter. Neither "a_b"
  // nor the empty ID yields a symbol.
  EXPECT_EQ(read, (std::set<std::string>{"AB12", "X9", "Q-7"})) << out;
}

TEST(ReportImages, OnePictureFilePerPageInEachFormat) {
  auto ds = MakeContacts(40);
  TReport report;
  BuildList(report, ds.get());
  TReportDocument doc = report.Generate();
  ASSERT_EQ(doc.pages.size(), 2u);
  QTemporaryDir dir;
  // The same two-page document is exported once per format into one folder.
  for (auto [format, suffix] : {std::pair{TExportFormat::Png, "png"}, std::pair{TExportFormat::Jpeg, "jpg"},
                                std::pair{TExportFormat::Bmp, "bmp"}}) {
    SCOPED_TRACE(suffix);
    const std::string base = dir.filePath(QString("list.") + suffix).toStdString();
    // Export without a resolution writes one picture per page.
    const std::vector<std::string> files = TReportExporter::Export(doc, base, format);
    ASSERT_EQ(files.size(), 2u);
    for (size_t i = 0; i < files.size(); ++i) {
      // Each file name gets "_" and the 1-based page number before its extension. Example:
      // list.png gives list_1.png and list_2.png.
      EXPECT_EQ(files[i], dir.filePath(QString("list_%1.%2").arg(i + 1).arg(suffix)).toStdString());
      QImage image(QString::fromStdString(files[i]));
      ASSERT_FALSE(image.isNull());
      EXPECT_EQ(image.width(), 1754);  // 297 mm at 150 dpi
      // 210 mm at 150 dpi is 1240.16 pixels, which truncates to 1240.
      EXPECT_EQ(image.height(), 1240);
    }
  }
}

// Every field keeps its column, also where a band printed it empty (later
// values never shift left), under one line of headings. A field printed in
// a child band under the detail (the notes of a phone and notes list) is a
// column of its detail's row.
TEST(ReportExports, CsvHasAHeadingLineAndOneQuotedRowPerDetailBand) {
  for (bool inChild : {false, true}) {
    SCOPED_TRACE(inChild ? "notes in a child band" : "notes in the detail band");
    // Notes are given for only the first two records. Record 1 gets an empty note, record 2 a CRLF
    // break, and record 3 none.
    auto ds = MakeContacts(3, {"", "first line\r\nsecond line"});
    ds->First();
    ds->Edit();
    // The comma and quotes force quoting and doubling: Smith, "Bob" becomes "Smith, ""Bob""".
    ds->FieldByName("Name")->SetAsString("Smith, \"Bob\"");
    ds->Post();
    TReport report;
    BuildList(report, ds.get());
    TReportBand& band = inChild ? report.AddChild(*report.Band(TBandKind::Detail), 7.9, "ChildBand1")
                                : *report.Band(TBandKind::Detail);
    // Placed at 120 mm, to the right of Name and ID, so it becomes the third column.
    auto& notes = band.Add<TReportDataField>("Notes", 120, 1.1, 100, 4.5);
    notes.field = "Notes";
    notes.stretch = true;
    const std::string csv = TReportExporter::ToCsv(report.Generate());
    // Every value is quoted and every row ends with CRLF. The CRLF inside the note becomes a bare
    // LF within its quotes, and the empty notes of records 1 and 3 still fill their column with
    // "".
    EXPECT_EQ(csv,
              "\"Name\",\"ID\",\"Notes\"\r\n"
              "\"Smith, \"\"Bob\"\"\",\"ID1\",\"\"\r\n"
              "\"Name 002\",\"ID2\",\"first line\nsecond line\"\r\n"
              "\"Name 003\",\"ID3\",\"\"\r\n");
  }
}

TEST(ReportExports, HtmlEscapesDataAndTextKeepsColumns) {
  auto ds = MakeContacts(2);
  ds->First();
  ds->Edit();
  // The name carries tags, a single quote and an ampersand, all of which the HTML export must
  // escape.
  ds->FieldByName("Name")->SetAsString("<script>alert('x')</script> & co");
  ds->Post();
  TReport report;
  BuildList(report, ds.get());
  report.title = "A <b>title</b>";
  TReportDocument doc = report.Generate();
  const std::string html = TReportExporter::ToHtml(doc);
  // Neither the data's script tag nor the title's bold tag may pass through raw.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // The escapes are < to &lt;, > to &gt;, ' to &#39; and & to &amp;. Only the first 2000
  // characters go into a failure message.
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; co"), std::string::npos)
      << html.substr(0, 2000);
  EXPECT_NE(html.find("Total Records"), std::string::npos);
  const std::string text = TReportExporter::ToText(doc);
  // In the text export the summary label and its count share a line.
  EXPECT_NE(text.find("Total Records 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Name 002"), std::string::npos);
  // Name and ID headings print in their columns: ID starts 70 mm right of Name.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Name 002") == std::string::npos) continue;
    // The check runs only on the line holding the second record.
    EXPECT_EQ(line.find("ID2") - line.find("Name 002"), 33u) << line;
  }
}

TEST(ReportExports, EmptyReportAndUnwritableFileRaise) {
  TReportDocument empty;
  QTemporaryDir dir;
  // A document with no pages cannot be written as a PDF.
  EXPECT_THROW(TReportExporter::ToPdf(empty, dir.filePath("x.pdf").toStdString()), EReportError);
  TReport report;
  // The smallest report that still yields a page: one title band with one label.
  report.AddBand(TBandKind::Title, 10).Add<TReportLabel>("L", 0, 0, 10, 5).caption = "x";
  TReportDocument doc = report.Generate();
  // Writing into a missing folder raises EReportError for CSV and PDF alike.
  EXPECT_THROW(TReportExporter::Export(doc, "/nonexistent/dir/x.csv", TExportFormat::Csv), EReportError);
  EXPECT_THROW(TReportExporter::Export(doc, "/nonexistent/dir/x.pdf", TExportFormat::Pdf), EReportError);
  TExportFormat format;
  // The extension is matched without regard to case or folder, so "a/B.HTML" gives Html. ".xls" is
  // no known format and returns false.
  ASSERT_TRUE(TReportExporter::FormatOfFileName("a/B.HTML", format));
  EXPECT_EQ(format, TExportFormat::Html);
  EXPECT_FALSE(TReportExporter::FormatOfFileName("b.xls", format));
}

}  // namespace
}  // namespace desktop::report
