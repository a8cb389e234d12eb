// The printouts of the document windows, generated on the demo folder: what
// each prints of the current record (and only of it), page by page, their
// page layouts, and the letterhead's place (PDFs read back with pdftotext,
// pdfinfo and pdftoppm).
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QAbstractScrollArea>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include "app/documents/CIForm.h"
#include "app/documents/DocForm.h"
#include "app/documents/DocumentPrintouts.h"
#include "app/documents/DocumentWindows.h"
#include "app/documents/OTPForm.h"
#include "app/documents/RegisterPage.h"
#include "tests/app/docwindows/DocWindowsFixture.h"

namespace mavrel::test {
namespace {

using documents::TRegister;
using desktop::report::TDisplayItem;
using desktop::report::TReportDocument;

// Helpers read a generated TReportDocument in memory (page texts, items by element name, all pages
// joined), while Pdf and Run check the same report as written to disk with the poppler tools; most
// tests do both, in that order.
class PrintoutsTest : public TDocWindowsTest {
 public:
  // The texts of a page (rich text as its plain text), in order.
  static std::string PageText(const desktop::report::TReportPage& page) {
    std::string out;
    for (const TDisplayItem& item : page.items) {
      // Only Text and RichText items add to the text, each ended by a newline, so Line and other
      // kinds print nothing here and a find never runs two items' words together.
      if (item.kind == TDisplayItem::Kind::Text) out += item.text.toStdString() + "\n";
      if (item.kind == TDisplayItem::Kind::RichText && item.document) out += item.document->toPlainText().toStdString() + "\n";
    }
    return out;
  }
  // Every item whose element matches is returned, in page order, as pointers into `page.items`,
  // valid only while that page lives; an element absent from the page gives an empty vector.
  static std::vector<const TDisplayItem*> Items(const desktop::report::TReportPage& page, const std::string& element) {
    std::vector<const TDisplayItem*> out;
    for (const TDisplayItem& item : page.items)
      if (item.element == element) out.push_back(&item);
    return out;
  }
  // Pages are joined in order with nothing between them, so a find on the result shows that a text
  // printed, not on which page.
  static std::string Joined(const TReportDocument& doc) {
    std::string out;
    for (const auto& page : doc.pages) out += PageText(page);
    return out;
  }

  // Presents the report through the folder presenter; answers the PDF's path.
  std::string Pdf(desktop::report::TReport& report) {
    // Present hands the output to the folder presenter, which records each file written; scanning
    // from the newest end returns this report's PDF rather than one an earlier call wrote.
    report.Present();
    for (auto it = presenter_->Files().rbegin(); it != presenter_->Files().rend(); ++it)
      if (it->ends_with(".pdf")) return *it;
    ADD_FAILURE() << "no PDF written";
    return {};
  }
  std::string Run(const std::string& command) {
    // Every call writes the same file under `root_`, overwriting the last output, and stderr is
    // dropped; a nonzero exit status fails the expectation but the output is still read and
    // returned.
    const std::string out = root_ + "/run.txt";
    EXPECT_EQ(std::system((command + " > '" + out + "' 2>/dev/null").c_str()), 0) << command;
    return ReadFile(out);
  }

  // Each detail caption ends before its value starts, as laid out.
  static void ExpectDetailsApart(const desktop::report::TReportPage& page, const std::string& where) {
    // Each detail's caption element is "Cap" plus its name, for example CapRN for RN; the caption
    // must be on the page exactly once, while its value may be absent.
    for (const char* name : {"DC", "RN", "PB", "DP", "AB", "AD"}) {
      const auto caption = Items(page, std::string("Cap") + name);
      const auto value = Items(page, name);
      ASSERT_EQ(caption.size(), 1u) << where << " " << name;
      if (value.empty()) continue;  // an empty value prints nothing
      ASSERT_GT(caption[0]->textWidth, 0) << where << " " << name;
      // The caption's left edge plus its measured text width, plus 1 unit of room, must not pass
      // the value's left edge: a caption at 20 with width 15 needs its value at 36 or later.
      EXPECT_LE(caption[0]->rect.left() + caption[0]->textWidth + 1.0, value[0]->rect.left()) << where << " " << name;
    }
  }

  // A long text of numbered lines.
  static std::string LongText(int lines) {
    std::string s;
    // Lines end in CR LF as stored memos do; 150 of them give the three or more pages the first
    // test expects.
    for (int i = 1; i <= lines; ++i) s += "Step " + std::to_string(i) + " of the procedure.\r\n";
    return s;
  }
};

TEST_F(PrintoutsTest, DocumentPrintsTheCurrentRecordOverItsPagesInBothLayouts) {
  MakeFolder();
  AddRecord("Proc", {{"DocCode", "P-003"}, {"RevNo", "7"}, {"Status", "Current"}, {"Title", "Long procedure"},
                     {"Doc", LongText(150)}, {"PreparedBy", "Ann"}, {"Dept", "1"}, {"Grade", "5"}, {"Level", "4"}});
  TMainForm& form = StartAs(4, 1, 1);
  form.Settings().CompanyName = "Corvane Works";
  form.AdminMode = "y";
  documents::TRegisterPage& proc = Show(TRegister::Proc);
  // The added record sits among the register's other records, so a printout of the whole view
  // would show up at 383.
  ASSERT_EQ(proc.DataSet()->RecordCount(), 3);
  Goto(TRegister::Proc, "P-003");

  documents::TPrintDoc portrait(form, TRegister::Proc, proc.DataSet());
  const TReportDocument doc = portrait.Generate();
  ASSERT_GE(doc.pages.size(), 3u);
  const std::string all = Joined(doc);
  EXPECT_NE(all.find("Step 150 of the procedure."), std::string::npos);
  EXPECT_EQ(all.find("Proc sample document"), std::string::npos);  // the other records of the view
  EXPECT_NE(all.find(proc.Header->text().toStdString()), std::string::npos);
  EXPECT_NE(all.find("Long procedure"), std::string::npos);

  const std::string pdf = Pdf(portrait);
  // With -layout, pdftotext ends each page with a form feed; the loop splits on it and counts only
  // non-empty pieces, so the empty tail after the last form feed is not a page. Every page must
  // carry the record's header line.
  std::string text = Run("pdftotext -layout '" + pdf + "' -");
  size_t pages = 0;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\f', from);
    if (end == std::string::npos) end = text.size();
    const std::string page = text.substr(from, end - from);
    if (!page.empty()) {
      ++pages;
      EXPECT_NE(page.find("P-003 - Revision No: 7"), std::string::npos) << "page " << pages;
    }
    from = end + 1;
  }
  EXPECT_EQ(pages, doc.pages.size());

  // The window's Landscape button prints the same record through the launcher.
  {
    documents::TDocForm w(form, TRegister::Proc);
    w.Show();
    w.LandscapePrintBtn->click();
    w.Close();
    // The PDF is expected second from the end of the presenter's files; with fewer than two files
    // the empty string fails the ends_with check.
    const std::string file = presenter_->Files().size() >= 2 ? presenter_->Files()[presenter_->Files().size() - 2] : "";
    ASSERT_TRUE(file.ends_with(".pdf")) << file;
    // 842 x 595 points is A4 on its side, as 595 x 842 at 415 is A4 upright.
    EXPECT_NE(Run("pdfinfo '" + file + "'").find("842 x 595 pts"), std::string::npos);
    const std::string text = Run("pdftotext '" + file + "' -");
    EXPECT_NE(text.find("P-003 - Revision No: 7"), std::string::npos) << text.substr(0, 600);
    // Printing through the window leaves the dataset on the record it printed.
    EXPECT_EQ(proc.DataSet()->FieldByName("DocCode")->AsString(), "P-003");
  }
  EXPECT_NE(Run("pdfinfo '" + pdf + "'").find("595 x 842 pts (A4)"), std::string::npos);

  // The company name starts in the letterhead's text column: 46.6 mm (portrait)
  // or 79.4 mm (landscape) inside the 10 mm margin.
  struct TCase {
    bool landscape;
    double column;
    const char* size;
  };
  // Each case gives the layout, the company name's expected column inside the margin, and the page
  // size pdfinfo must report.
  for (const TCase& c : {TCase{false, 46.6, "595 x 842 pts"}, TCase{true, 79.4, "842 x 595 pts"}}) {
    documents::TPrintDoc report(form, TRegister::Proc, proc.DataSet(), c.landscape);
    const TReportDocument pages = report.Generate();
    const std::vector<const TDisplayItem*> co = Items(pages.pages[0], "CoLab");
    ASSERT_EQ(co.size(), 1u);
    // The generated item must sit at the margin plus the column: 10 + 46.6 = 56.6 mm upright, 89.4
    // mm on its side, within 0.01 mm.
    EXPECT_NEAR(co[0]->rect.left(), 10 + c.column, 0.01);
    const std::string file = Pdf(report);
    EXPECT_NE(Run("pdfinfo '" + file + "'").find(c.size), std::string::npos) << c.landscape;
    const std::string png = root_ + "/page";
    // The first page only, at 144 dpi; -singlefile writes page.png with no page number added to
    // the name.
    Run("pdftoppm -r 144 -png -f 1 -l 1 -singlefile '" + file + "' '" + png + "'");
    QImage image(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(image.isNull());
    // 144 / 25.4 gives about 5.67 pixels per millimetre.
    const double pxPerMm = 144 / 25.4;
    int first = -1;
    // The company name's row, right of the logo.
    for (int x = static_cast<int>((10 + 43) * pxPerMm); x < image.width() && first < 0; ++x)
      for (int y = static_cast<int>(co[0]->rect.top() * pxPerMm); y < static_cast<int>(co[0]->rect.bottom() * pxPerMm); ++y)
        if (qGray(image.pixel(x, y)) < 128) {
          first = x;
          break;
        }
    // The ink must start within 1.5 mm of the layout's column, for example near pixel 321 (56.6
    // mm) upright; if no ink was found, -1 fails this check.
    EXPECT_NEAR(first / pxPerMm, 10 + c.column, 1.5) << c.landscape;
  }
}

// A new document's revision number (-1) printed on its caption's colon where
// the machine's stand-in for the template's face measured wider than the
// template allowed for.
TEST_F(PrintoutsTest, DocumentDetailsNeverPrintOverTheirCaptions) {
  MakeFolder();
  AddRecord("Proc", {{"DocCode", "P-NEW"}, {"RevNo", "-1"}, {"Status", "Draft"}, {"Title", "New procedure"},
                     {"Doc", "Text"}, {"PreparedBy", "Ann Brennan"}, {"Created", "2026-12-01"},
                     {"ApprovedBy", "Bob Carver"}, {"Approved", "2026-12-02"}, {"Dept", "1"}, {"Grade", "5"}, {"Level", "4"}});
  TMainForm& form = StartAs(4, 1, 1);
  form.AdminMode = "y";
  documents::TRegisterPage& proc = Show(TRegister::Proc);
  Goto(TRegister::Proc, "P-NEW");
  for (const bool landscape : {false, true}) {
    documents::TPrintDoc report(form, TRegister::Proc, proc.DataSet(), landscape);
    const TReportDocument doc = report.Generate();
    ASSERT_FALSE(doc.pages.empty());
    ExpectDetailsApart(doc.pages[0], landscape ? "landscape" : "portrait");
    // And in the PDF: the value's first glyph stands at least 1 mm (2.8 pt)
    // right of the caption's colon, the word before it.
    const std::string bbox = Run("pdftotext -bbox -f 1 -l 1 '" + Pdf(report) + "' -");
    // From the start of a word tag, finds the named attribute and parses what follows `="`; stod
    // stops at the closing quote. Values are in PDF points.
    auto number = [&](size_t word, const char* edge) {
      const size_t attr = bbox.find(std::string(edge) + "=\"", word);
      return std::stod(bbox.substr(attr + std::string(edge).size() + 2));
    };
    // The value's word tag is the last `<word` before the text -1, and the colon's is the tag
    // before that one.
    const size_t value = bbox.rfind("<word", bbox.find(">-1</word>"));
    ASSERT_NE(bbox.find(">-1</word>"), std::string::npos) << bbox.substr(0, 2000);
    const size_t colon = bbox.rfind("<word", value - 1);
    ASSERT_NE(bbox.find(">:</word>", colon), std::string::npos);
    EXPECT_GE(number(value, "xMin"), number(colon, "xMax") + 2.8) << (landscape ? "landscape" : "portrait");
  }
}

TEST_F(PrintoutsTest, ObjectivePrintsItsFiveSections) {
  MakeFolder();
  AddRecord("OTP", {{"DocCode", "A-OTP"}, {"RevNo", "1"}, {"Status", "Current"}, {"Title", "Fewer defects"},
                    {"Doc", "Halve the defects"}, {"Programme", "Weekly checks"}, {"Responsibility", "Quality team"},
                    {"Target", "June"}, {"Status2", "On track"}, {"Dept", "1"}, {"Grade", "5"}, {"Level", "4"}});
  TMainForm& form = StartAs(4, 1, 1);
  Show(TRegister::OTP);
  Goto(TRegister::OTP, "A-OTP");
  documents::TPrintOTP report(form, form.Data().OTP);
  const TReportDocument doc = report.Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  const std::string text = PageText(doc.pages[0]);
  // The heading is matched with its three spaces as printed. Each later text is searched from
  // where the previous one was found, so the sections must appear in this order; a missing one
  // leaves `at` unchanged so the rest are still checked.
  size_t at = text.find("QUALITY   OBJECTIVES");
  ASSERT_NE(at, std::string::npos);
  for (const char* s : {"Quality Objective", "Halve the defects", "Programme", "Weekly checks", "Responsibility",
                        "Quality team", "Target Dates", "June", "Status", "On track", "OTP Report"}) {
    const size_t next = text.find(s, at);
    EXPECT_NE(next, std::string::npos) << s;
    if (next != std::string::npos) at = next;
  }
  EXPECT_EQ(text.find("OTP sample document"), std::string::npos);
}

TEST_F(PrintoutsTest, ImprovementRequestPrintsFollowUpRowsAndItsMemosAsTheyAreStored) {
  MakeFolder();
  // ICA is stored as RTF and RCA as plain text with braces; the printout must render the first as
  // its text and print the second unchanged.
  AddRecord("CI", {{"DocCode", "CI-0A"}, {"Dept", "1"}, {"Status", "Open"},
                   {"ICA", "{\\rtf1\\ansi {\\b Contain} the batch.}"}, {"RCA", "Plain cause {not rtf}"}});
  TMainForm& form = StartAs(4, 3, 1);
  form.AdminMode = "y";
  Show(TRegister::CI);
  Goto(TRegister::CI, "CI-0A");
  documents::TPrintCIform report(form, form.Data().CI);
  EXPECT_EQ(report.title, "Continuous Improvement Request");
  const TReportDocument doc = report.Generate();
  ASSERT_FALSE(doc.pages.empty());
  const std::string text = Joined(doc);
  EXPECT_NE(text.find("Follow Up"), std::string::npos);
  EXPECT_NE(text.find("Contain the batch."), std::string::npos);
  EXPECT_EQ(text.find("\\rtf"), std::string::npos);
  EXPECT_NE(text.find("Plain cause {not rtf}"), std::string::npos);
  int rows = 0;
  // Only Line items of the three follow-up elements are counted, over every page, and there must
  // be three in all.
  for (const auto& page : doc.pages)
    for (const char* row : {"FollowUp1", "FollowUp2", "FollowUp3"})
      for (const TDisplayItem* item : Items(page, row)) rows += item->kind == TDisplayItem::Kind::Line ? 1 : 0;
  EXPECT_EQ(rows, 3);

  // The window's Print button previews the same printout.
  documents::TCIForm w(form);
  w.Show();
  ASSERT_TRUE(Shown(w.PrintBtn));
  // The Print button must write at least one new file through the presenter.
  const size_t before = presenter_->Files().size();
  w.PrintBtn->click();
  EXPECT_GT(presenter_->Files().size(), before);
  w.Close();
}

TEST_F(PrintoutsTest, ReviewMinutesShowTypeAndStatusOnEveryPage) {
  MakeFolder();
  TMainForm& form = StartAs(4, 1, 1);
  Show(TRegister::MR);
  // The first minutes record gets a 200-line memo and is posted before either printout, so both
  // see the long text and the report runs to two or more pages.
  TAppQuery* mr = form.Data().MR;
  mr->First();
  mr->Edit();
  mr->FieldByName("Doc")->SetAsString(LongText(200));
  mr->Post();
  // The review-meeting page's launcher makes the same printout.
  reports::TReportLauncher::LaunchNamed(form, "PrintMRClick");
  ASSERT_FALSE(presenter_->Files().empty());
  EXPECT_NE(ReadFile(presenter_->Files().back()).find("Status :"), std::string::npos);
  documents::TPrintMRform report(form, mr);
  const TReportDocument doc = report.Generate();
  ASSERT_GE(doc.pages.size(), 2u);
  // The meeting's heading, its status caption and the status value must be on every page, not only
  // the first.
  for (const auto& page : doc.pages) {
    const std::string text = PageText(page);
    EXPECT_NE(text.find("Management review"), std::string::npos) << page.number;
    EXPECT_NE(text.find("Status :"), std::string::npos) << page.number;
    EXPECT_NE(text.find("Current"), std::string::npos) << page.number;
  }
}

TEST_F(PrintoutsTest, ReviewPagePrintButtonInEveryModeForSeniorGradesOnly) {
  MakeFolder();
  // The real factories are installed, so the button's refusal and its printout come from the
  // registered report.
  reports::TReportLauncher::Install();
  TMainForm& form = StartAs(4, 3, 1);
  documents::TRegisterPage& mr = Show(TRegister::MR);
  ASSERT_NE(mr.PrintMR, nullptr);
  EXPECT_EQ(mr.PrintMR->text().toStdString(), "Print ");
  EXPECT_EQ(mr.PrintMR->toolTip().toStdString(), "Preview / Print the current record.");
  for (const char* mode : {"y", "n"}) {
    form.AdminMode = mode;
    form.PageControl->SetActivePage(form.TabDiary);
    Show(TRegister::MR);
    EXPECT_TRUE(Shown(mr.PrintMR)) << mode;
  }
  // A grade-3 manager is refused and nothing is made.
  responder_.AnswerMessage(desktop::ui::mrOk);
  mr.PrintMR->click();
  // The first name and the sentence are joined with no space, exactly as the message is built.
  EXPECT_EQ(Messages().back(), "Sorry " + form.UserFirstName.toStdString() +
                                   "Only Senior Management (Grade 1,2) may print these reports");
  EXPECT_TRUE(presenter_->Files().empty());
  // Grade 2 gets the minutes of the current record.
  form.UserGrade = 2;
  mr.PrintMR->click();
  ASSERT_FALSE(presenter_->Files().empty());
  EXPECT_NE(ReadFile(presenter_->Files().back()).find("Status :"), std::string::npos);

  // The minutes pane has no window behind a double click: nothing is asked
  // (the responder fails the test on any message) and nothing opens.
  int opened = 0;
  // The swapped-in factory counts any document window the double clicks would open; the one it
  // replaces is put back at 597.
  auto previous = documents::SetDocumentWindowFactory([&](TMainForm&, TRegister) { ++opened; });
  for (int grade : {1, 4}) {
    form.UserGrade = grade;
    auto* area = qobject_cast<QAbstractScrollArea*>(mr.Pane);
    ASSERT_NE(area, nullptr);
    QTest::mouseDClick(area->viewport(), Qt::LeftButton);
  }
  documents::SetDocumentWindowFactory(previous);
  EXPECT_EQ(opened, 0);
}

TEST_F(PrintoutsTest, FigureOfAnObjectivePrintsHeaderPictureNotesAndCaption) {
  MakeFolder();
  // A blue picture and its notes file sit in the images folder under the name the record's Figure3
  // field holds.
  WriteImage(home_ + "Images/Chart.JPG", QColor(30, 60, 200));
  WriteText(home_ + "Images/Chart.Txt", "Chart notes line");
  AddRecord("OTP", {{"DocCode", "A-OTP"}, {"RevNo", "4"}, {"Status", "Current"}, {"Title", "Fewer defects"},
                    {"Figure3", "chart"}, {"PreparedBy", "Ann Brennan"}, {"Created", "2025-02-01"}, {"Dept", "1"},
                    {"Grade", "5"}, {"Level", "4"}});
  TMainForm& form = StartAs(4, 3, 1);
  Show(TRegister::OTP);
  Goto(TRegister::OTP, "A-OTP");
  documents::TOTPForm w(form);
  w.Show();
  bool printed = false;
  std::string pdf;
  // The callback runs when the figure window opens and builds the printout from the figure state
  // that window uses, together with the memo's plain text.
  OnNextWindow([&](desktop::ui::TForm*) {
    documents::TFigureState& fig = Pages().Figures();
    documents::TPrintDisplay report(form, fig, w.OTPMemo->toPlainText());
    const TReportDocument doc = report.Generate();
    ASSERT_EQ(doc.pages.size(), 1u);
    const std::string text = PageText(doc.pages[0]);
    for (const char* s : {" QUALITY  OBJECTIVES", "Fewer defects", "A-OTP", "4", "Ann Brennan", "Chart notes line",
                          "Figure 3"})
      EXPECT_NE(text.find(s), std::string::npos) << s;
    ExpectDetailsApart(doc.pages[0], "figure");
    pdf = Pdf(report);
    printed = true;
  });
  // The third figure button opens Figure3, hence "Figure 3" among the texts.
  w.FigBtn[2]->click();
  ASSERT_TRUE(printed);
  const std::string png = root_ + "/figure";
  // At 72 dpi one pixel is one point, about 2.83 pixels per millimetre.
  Run("pdftoppm -r 72 -png -singlefile '" + pdf + "' '" + png + "'");
  QImage image(QString::fromStdString(png + ".png"));
  ASSERT_FALSE(image.isNull());
  const double pxPerMm = 72 / 25.4;
  // The middle of the picture area (x 0..174.6, y 80.4..211.4 below the margins).
  const QColor middle = image.pixelColor(static_cast<int>((10 + 87) * pxPerMm), static_cast<int>((10 + 146) * pxPerMm));
  // The blue picture (30, 60, 200) has an HSL lightness of (200 + 30) / 2 = 115, while a white
  // page gives 255, so a value under 200 shows the picture was drawn.
  EXPECT_LT(middle.lightness(), 200);
  w.Close();
}

}  // namespace
}  // namespace mavrel::test
