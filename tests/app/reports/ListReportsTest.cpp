// The register and figure lists as the user gets them: through the register
// pages' views, written as PDFs and read back with poppler's tools.
#include <QFont>
#include <QLineEdit>
#include <fstream>
#include <QRegularExpression>

#include "app/documents/RegisterPage.h"
#include "app/reports/ListReports.h"
#include "tests/app/reports/ReportsFixture.h"

namespace mavrel::test {
namespace {

using documents::TRegister;

class ListReportsTest : public TReportsTest {
 public:
  // The page size in whole points ("842 x 595").
  static std::string PageSize(const std::string& pdf) {
    const QRegularExpressionMatch m = QRegularExpression(R"(Page size:\s+([0-9.]+) x ([0-9.]+))")
                                          .match(QString::fromStdString(PdfInfo(pdf)));
    if (!m.hasMatch()) return "?";
    return std::to_string(static_cast<int>(std::lround(m.captured(1).toDouble()))) + " x " +
           std::to_string(static_cast<int>(std::lround(m.captured(2).toDouble())));
  }
  // The leftmost inked pixel right of the logo in the company name's rows.
  static int CompanyNameLeft(const QImage& page) {
    const int top = static_cast<int>((10 + 1.3) * 72 / 25.4), bottom = static_cast<int>((10 + 10.3) * 72 / 25.4);
    int left = page.width();
    for (int y = top; y <= bottom; ++y)
      for (int x = 160; x < left; ++x) {
        const QColor c = page.pixelColor(x, y);
        if (c.red() < 160 || c.green() < 160 || c.blue() < 160) left = x;
      }
    return left;
  }
  static bool Matches(const std::string& text, const char* pattern) {
    return QRegularExpression(pattern).match(QString::fromStdString(text)).hasMatch();
  }
  // The data file's change counter (the first four bytes of its header).
  std::string ChangeCounter(const std::string& table) {
    std::ifstream in(home_ + "Data/" + table + ".DAT", std::ios::binary);
    std::string bytes(4, '\0');
    in.read(bytes.data(), 4);
    return bytes;
  }
  // Fills the office fields on the running window; the letterhead captions are taken from them,
  // for example "TIN: 11 222".
  void CompanyOnOffice(TMainForm& form) {
    form.Co->setText("HHH Quality");
    form.CoDet->setText("Consultants");
    form.ABN->setText("11 222");
    form.WPhone->setText("02 9000 1000");
    form.Email->setText("hq@hhh.test");
  }
};

// Outside administrator mode the view, and so the list, holds only Current records. The For Review
// QM-000 is left out, leaving the demo's QM-001 and the added QM-003.
TEST_F(ListReportsTest, QMListFollowsThePageViewOnLandscapeA4UnderTheWideLetterhead) {
  MakeDemo();
  WriteLogo();
  AddRecords("QM", {{{"DocCode", "QM-000"}, {"RevNo", "1"}, {"Status", "For Review"}, {"Title", "Zero"}},
                    {{"DocCode", "QM-003"}, {"RevNo", "2"}, {"Status", "Current"}, {"Title", "Three"}}});
  TMainForm& form = StartAs(1, 1, 1);
  CompanyOnOffice(form);
  documents::TRegisterPage& qm = Show(TRegister::QM);
  Launch("QMRptCombo", 1);
  std::string text = PdfText(LastPdf());
  std::vector<std::string> rows = LinesWith(text, "QM-00");
  ASSERT_EQ(rows.size(), 2u) << text;
  EXPECT_EQ(rows[0].rfind("Current", 0), 0u);
  EXPECT_NE(rows[0].find("QM-001"), std::string::npos);
  EXPECT_NE(rows[1].find("QM-003"), std::string::npos);
  EXPECT_EQ(PageSize(LastPdf()), "842 x 595");
  // The company name must start within 2.5 points of 10 + 79.4 mm, the wide letterhead's label
  // position.
  EXPECT_NEAR(CompanyNameLeft(Raster(LastPdf())), (10 + 79.4) * 72 / 25.4, 2.5);
  for (const char* heading : {"Status", "Grade", "Level", "Dept", "Doc Code", "Title", "RevNo", "Prepared By",
                              "Created", "Approved By", "Approved"})
    EXPECT_NE(text.find(heading), std::string::npos) << heading;
  EXPECT_NE(text.find("TIN: 11 222"), std::string::npos);
  EXPECT_NE(text.find("Quality Manual Grid Report."), std::string::npos);
  EXPECT_NE(text.find("Printed 03/03/2025 14:05:09"), std::string::npos);
  EXPECT_TRUE(Matches(text, R"(Total Records\s+2)"));

  // In administrator mode the page shows every status, and so does the list.
  form.AdminMode = "y";
  // The toggle re-queries the page for every status; the list then shows all four records in code
  // order, For Review ones included.
  qm.TogClick();
  const std::string counter = ChangeCounter("QM");
  Launch("QMRptCombo", 1);
  EXPECT_EQ(ChangeCounter("QM"), counter);  // generation scrolled no shared cursor
  text = PdfText(LastPdf());
  rows = LinesWith(text, "QM-00");
  ASSERT_EQ(rows.size(), 4u) << text;
  const char* order[] = {"QM-000", "QM-001", "QM-002", "QM-003"};
  const char* status[] = {"For Review", "Current", "For Review", "Current"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(rows[i].find(order[i]), std::string::npos) << rows[i];
    EXPECT_EQ(rows[i].rfind(status[i], 0), 0u) << rows[i];
  }
}

TEST_F(ListReportsTest, CompanyFontsReachThePdfAndTwoLineListsUseTheShortLetterhead) {
  MakeDemo();
  WriteLogo();
  // Capitals, so that the 150 characters cannot fit the 257 mm line.
  std::string remark = "CALIBRATION";
  while (remark.size() < 143) remark += " RECORDS";
  remark = remark.substr(0, 143) + " AUDIT!";
  ASSERT_EQ(remark.size(), 150u);
  AddRecords("CI", {{{"DocCode", "CI-002"}, {"Status", "Open"}, {"Remarks", remark}},
                    {{"DocCode", "CI-003"}, {"Status", "Open"}, {"Remarks", "short"}}});
  AddRecords("MR", {{{"Date", "2025-02-01"}, {"Status", "Current"}, {"Meeting_Type", "Quarterly"},
                     {"Present", "Ann"}, {"Description", "Second line of the meeting."}}});
  TMainForm& form = StartAs(1, 1, 1);
  CompanyOnOffice(form);
  QFont co("Georgia", 22);
  co.setBold(true);
  co.setItalic(true);
  form.Co->setFont(co);
  form.CoDet->setFont(QFont("Courier New", 11));
  form.AdminMode = "y";

  Show(TRegister::CI);
  Launch("CIRptCombo", 0);
  const std::string ci = LastPdf();
  const std::string fonts = PdfFonts(ci);
  // Each check names a font pdffonts must list: the bold italic serif for the company name, the
  // mono for the details font, and a sans italic.
  EXPECT_NE(fonts.find("DejaVuSerif-BoldItalic"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("LiberationMono"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("LiberationSans-Italic"), std::string::npos) << fonts;
  EXPECT_EQ(PageSize(ci), "842 x 595");
  // The two-line lists use the short letterhead, whose company label sits at 52.9 mm instead of
  // 79.4.
  EXPECT_NEAR(CompanyNameLeft(Raster(ci)), (10 + 52.9) * 72 / 25.4, 2.5);
  std::string text = PdfText(ci);
  // The short letterhead has no tax or details line, so neither caption reaches the PDF, while the
  // email line does.
  EXPECT_EQ(text.find("TIN:"), std::string::npos);
  EXPECT_EQ(text.find("Consultants"), std::string::npos);
  EXPECT_NE(text.find("Email hq@hhh.test"), std::string::npos);
  // The remark wraps on the second line and beyond, all of it before the next record.
  const size_t end = text.find("AUDIT!");
  const size_t next = text.find("CI-003");
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(text.find("CALIBRATION"), end);
  EXPECT_LT(end, next);
  EXPECT_GT(text.find("CALIBRATION"), text.find("CI-002"));
  // The first line holding the start of the remark differs from the one holding its end, which
  // shows the remark wrapped.
  EXPECT_NE(LinesWith(text, "CALIBRATION")[0], LinesWith(text, "AUDIT!")[0]);

  Show(TRegister::MR);
  Launch("MRrptCombo", 0);
  // The management review list is portrait A4 (595 x 842), unlike the landscape QM and CI lists.
  EXPECT_EQ(PageSize(LastPdf()), "595 x 842");
  EXPECT_NEAR(CompanyNameLeft(Raster(LastPdf())), (10 + 52.9) * 72 / 25.4, 2.5);
  text = PdfText(LastPdf());
  const size_t first = text.find("Quarterly");
  const size_t second = text.find("Second line of the meeting.");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  // A line break between the meeting type and the description puts the description on the record's
  // second line.
  EXPECT_NE(text.substr(first, second - first).find('\n'), std::string::npos);
  EXPECT_NE(text.find("Management Review Grid Report."), std::string::npos);
}

TEST_F(ListReportsTest, AnEmptyViewPrintsOnePageAndLongListsRepeatTheirFurniture) {
  // No demo records here, so the first QM list is empty yet still prints one page with headings, a
  // page number and a zero total.
  MakeData(false);
  KnownOwner();
  WriteLogo();
  StartAs(1, 1, 1);
  Show(TRegister::QM);
  Launch("QMRptCombo", 1);
  std::string text = PdfText(LastPdf());
  std::vector<std::string> pages = Pages(text);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(text.find("Doc Code"), std::string::npos);
  EXPECT_NE(text.find("Page 1"), std::string::npos);
  EXPECT_TRUE(Matches(text, R"(Total Records\s+0)")) << text;
  // The first window is deleted before the records are added, and a second window is started for
  // the long list.
  delete form_.data();

  std::vector<std::map<std::string, std::string>> many;
  for (int i = 0; i < 120; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "QM-%03d", i);
    many.push_back({{"DocCode", code}, {"RevNo", "1"}, {"Status", "Current"}, {"Title", "Entry"}});
  }
  AddRecords("QM", many);
  StartAs(1, 1, 1);
  Show(TRegister::QM);
  Launch("QMRptCombo", 1);
  pages = Pages(PdfText(LastPdf()));
  ASSERT_GE(pages.size(), 3u);
  size_t details = 0;
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE("page " + std::to_string(k + 1));
    EXPECT_NE(pages[k].find("Doc Code"), std::string::npos);
    EXPECT_NE(pages[k].find("Page " + std::to_string(k + 1)), std::string::npos);
    // The total is printed only on the last page; every page repeats the column headings and its
    // own page number.
    EXPECT_EQ(pages[k].find("Total Records") != std::string::npos, k + 1 == pages.size());
    details += LinesWith(pages[k], "QM-").size();
  }
  EXPECT_EQ(details, 120u);
  EXPECT_TRUE(Matches(pages.back(), R"(Total Records\s+120)"));
  // CompanyOnOffice is not called in this test, so the letterhead carries no "HHH" name.
  EXPECT_EQ(pages[0].find("HHH"), std::string::npos);
}

TEST_F(ListReportsTest, FigureListsPrintTheirFigureColumnsClippedToTheirFrames) {
  MakeDemo();
  WriteLogo();
  AddRecords("QM", {{{"DocCode", "QM-010"}, {"RevNo", "1"}, {"Status", "Current"}, {"Title", "With figures"},
                     {"Figure1", "Flowchart"}, {"Figure2", "Org"}}});
  AddRecords("WI", {{{"DocCode", "WI-010"}, {"RevNo", "1"}, {"Status", "Current"}, {"Title", "Wide"},
                     {"Figure1", "WWWWWWWWWWWWWWW"}, {"Figure2", "next"}}});
  TMainForm& form = StartAs(1, 1, 1);
  (void)form;
  Show(TRegister::QM);
  Launch("QMRptCombo", 0);
  std::string text = PdfText(LastPdf());
  EXPECT_NE(text.find("Figure 1"), std::string::npos);
  EXPECT_NE(text.find("Figure 2"), std::string::npos);
  EXPECT_EQ(text.find("Figure 3"), std::string::npos);
  EXPECT_NE(text.find("Quality Manual Figures Report."), std::string::npos);
  // A record without figures prints its title at the end of its line, with nothing in the figure
  // columns after it.
  std::vector<std::string> bare = LinesWith(text, "QM-001");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(Matches(bare[0], "QM sample document 1$")) << bare[0];
  std::vector<std::string> with = LinesWith(text, "QM-010");
  ASSERT_EQ(with.size(), 1u);
  EXPECT_TRUE(Matches(with[0], R"(With figures\s+Flowchart\s+Org$)")) << with[0];

  Show(TRegister::WI);
  Launch("WIRptCombo", 0);
  text = PdfText(LastPdf());
  EXPECT_NE(text.find("Figure 8"), std::string::npos);
  std::vector<std::string> wide = LinesWith(text, "WI-010");
  // Fifteen W's are wider than the figure frame, so only four to seven are printed before "next".
  // The text is clipped rather than wrapped.
  ASSERT_EQ(wide.size(), 1u) << text;  // the line did not grow
  EXPECT_TRUE(Matches(wide[0], R"(\sW{4,7}\s+next$)")) << wide[0];
}

TEST_F(ListReportsTest, TheDateFormatSettingReachesTheList) {
  MakeDemo();
  WriteLogo();
  AddRecords("QM", {{{"DocCode", "QM-031"}, {"RevNo", "1"}, {"Status", "Current"}, {"Created", "2025-01-31"}}});
  clock_.now = QDateTime(QDate(2025, 3, 14), QTime(9, 8, 7));
  TMainForm& form = StartAs(1, 1, 1);
  // The date format setting is changed and applied through FormActivate, so record dates and the
  // printed time both follow mm/dd/yyyy.
  form.Settings().DateFormatSetting = "mm/dd/yyyy";
  form.FormActivate();
  Show(TRegister::QM);
  Launch("QMRptCombo", 1);
  const std::string text = PdfText(LastPdf());
  EXPECT_NE(LinesWith(text, "QM-031").at(0).find("01/31/2025"), std::string::npos) << text;
  EXPECT_NE(text.find("Printed 03/14/2025 09:08:07"), std::string::npos) << text;
}

}  // namespace
}  // namespace mavrel::test
