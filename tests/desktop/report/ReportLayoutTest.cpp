// Generated pages of small report fixtures, checked as display lists in mm:
// band order and repetition, empty data sets, stretching and splitting,
// forced pages, columns, print flags, anchors, rich text frames, the data
// walk and handler errors.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTextDocument>
#include <set>
#include <stdexcept>

#include "platform/data/DataSource.h"
#include "desktop/report/Code39.h"
#include "desktop/report/ReportError.h"
#include "desktop/richtext/Rtf.h"
#include "tests/desktop/report/ReportTestSupport.h"

namespace desktop::report {
namespace {

using testing::BuildList;
using testing::CountText;
using testing::FindText;
using testing::ItemsOf;
using testing::MakeContacts;
using testing::Numbered;
using testing::Texts;
using testing::TTestDataSet;

// Tolerance for positions in mm, which are compared as computed doubles.
constexpr double kEps = 1e-6;

// No text or picture of a page's body may reach into the footer's room.
void ExpectBodyAboveFooter(const TReport& report, const TReportDocument& doc) {
  const TReportBand* footer = report.Band(TBandKind::PageFooter);
  // The limit is the page height less the bottom margin and the footer's height, or 0 without a
  // footer. Example: a 210 mm page with a 10 mm margin and a 10.6 mm footer gives 189.4 mm. The
  // extra 1e-3 absorbs rounding.
  const double limit = report.PageHeight() - report.bottomMargin - (footer ? footer->height : 0);
  for (const TReportPage& page : doc.pages) {
    for (const TDisplayItem& item : page.items) {
      // Footer items are meant to stand in that room, so they are not checked.
      if (item.band == TBandKind::PageFooter) continue;
      EXPECT_LE(item.rect.bottom(), limit + 1e-3) << "page " << page.number << " " << item.text.toStdString();
    }
  }
}

// A 60-record list must span at least three pages, with the title once and the headings and footer
// on every page. Each record prints once, and the summary prints once at the end.
TEST(ReportLayout, ListPrintsTitleOnceHeadingsEveryPageFooterEveryPageAndTotal) {
  auto ds = MakeContacts(60);
  TReport report;
  BuildList(report, ds.get());
  TReportDocument doc = report.Generate();
  ASSERT_GE(doc.pages.size(), 3u);
  // The company name from the title band prints only on the first page, and only once in the whole
  // document.
  EXPECT_EQ(CountText(doc.pages[0], "Acme Quality Pty Ltd"), 1);
  EXPECT_EQ(CountText(doc, "Acme Quality Pty Ltd"), 1);
  for (const TReportPage& page : doc.pages) {
    SCOPED_TRACE(page.number);
    EXPECT_EQ(CountText(page, "Name"), 1);
    EXPECT_EQ(CountText(page, "Page " + std::to_string(page.number)), 1);
    EXPECT_EQ(CountText(page, "Contact List"), 1);
    // The footer stands at the page's foot, its rule along its top.
    const TDisplayItem* pageNo = FindText(page, "Page " + std::to_string(page.number));
    ASSERT_NE(pageNo, nullptr);
    // The footer starts at 210 - 10 - 10.6 = 189.4 mm, and the page label sits 2 mm into it, at
    // 191.4. Its centre is the 10 mm left margin plus half the 277 mm printable width (297 - 20),
    // which is 148.5.
    EXPECT_NEAR(pageNo->rect.top(), 210 - 10 - 10.6 + 2, 1e-6);
    EXPECT_NEAR(pageNo->rect.center().x(), 10 + 277 / 2.0, 1e-6);
  }
  for (int i = 1; i <= 60; ++i) {
    const std::string name = Numbered("Name", i);
    EXPECT_EQ(CountText(doc, name), 1) << name;
  }
  const TReportPage& last = doc.pages.back();
  const TDisplayItem* total = FindText(last, "Total Records");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->band, TBandKind::Summary);
  // "60" appears once on the last page, as the summary's record count.
  EXPECT_EQ(CountText(last, "60"), 1);
  EXPECT_EQ(CountText(doc, "Total Records"), 1);
  ExpectBodyAboveFooter(report, doc);
  // Detail lines follow each other 7.1 mm apart under the headings.
  const TDisplayItem* first = FindText(doc.pages[0], "Name 001");
  const TDisplayItem* second = FindText(doc.pages[0], "Name 002");
  ASSERT_TRUE(first && second);
  EXPECT_NEAR(second->rect.top() - first->rect.top(), 7.1, 1e-6);
  // The top is the 10 mm margin, the 40 mm title band, the 7.1 mm headings band and the field's
  // 1.1 mm offset, which is 58.2 mm.
  EXPECT_NEAR(first->rect.top(), 10 + 40 + 7.1 + 1.1, 1e-6);
}

TEST(ReportLayout, LastPageFooterOptionAndFirstPageHeaderOption) {
  auto ds = MakeContacts(60);
  for (bool option : {false, true}) {
    SCOPED_TRACE(option);
    TReport report;
    BuildList(report, ds.get());
    // The same value drives both options, so each pass tests them together.
    report.lastPageFooter = option;
    report.firstPageHeader = option;
    auto& header = report.AddBand(TBandKind::PageHeader, 8, "PageHeaderBand1");
    header.Add<TReportLabel>("Head", 0, 1, 50, 4.5).caption = "Running Head";
    TReportDocument doc = report.Generate();
    ASSERT_GE(doc.pages.size(), 2u);
    // Without lastPageFooter the last page has no "Page N" footer. Page 1 has one in both passes.
    EXPECT_EQ(CountText(doc.pages.back(), "Page " + std::to_string(doc.pages.size())), option ? 1 : 0);
    EXPECT_EQ(CountText(doc.pages[0], "Page 1"), 1);
    // firstPageHeader governs only the first page. Page 2 has the running head either way.
    EXPECT_EQ(CountText(doc.pages[0], "Running Head"), option ? 1 : 0);
    EXPECT_EQ(CountText(doc.pages[1], "Running Head"), 1);
    // The page header comes first on its page, above the title.
    if (option) {
      EXPECT_LT(FindText(doc.pages[0], "Running Head")->rect.top(),
                FindText(doc.pages[0], "Acme Quality Pty Ltd")->rect.top());
    }
  }
}

TEST(ReportLayout, EmptyDataSetPrintsOneEmptyDetailOrNothing) {
  auto ds = MakeContacts(0);
  for (bool printIfEmpty : {true, false}) {
    SCOPED_TRACE(printIfEmpty);
    TReport report;
    BuildList(report, ds.get());
    report.printIfEmpty = printIfEmpty;
    int detailRuns = 0;
    // Counts the detail band's passes. With no records it runs once when printIfEmpty is set and
    // never otherwise.
    report.Band(TBandKind::Detail)->beforePrint = [&](TReportBand&, bool&) { ++detailRuns; };
    TReportDocument doc = report.Generate();
    if (!printIfEmpty) {
      // With printIfEmpty cleared, an empty data set yields no pages at all.
      EXPECT_TRUE(doc.Empty());
      EXPECT_EQ(detailRuns, 0);
      continue;
    }
    ASSERT_EQ(doc.pages.size(), 1u);
    EXPECT_EQ(detailRuns, 1);
    EXPECT_EQ(CountText(doc, "Total Records"), 1);
    // The single "0" is the summary's record count.
    EXPECT_EQ(CountText(doc, "0"), 1);
    EXPECT_EQ(CountText(doc, "Name"), 1);  // the heading; the field prints empty
    // The detail band may still leave non-text items, but its empty field yields no text.
    for (const TDisplayItem* item : ItemsOf(doc.pages[0], TBandKind::Detail)) {
      EXPECT_NE(item->kind, TDisplayItem::Kind::Text);
    }
  }
}

TEST(ReportLayout, ReportWithoutDataSetMakesOnePassAndStartHandlerCanCancel) {
  TReport report;
  report.title = "One Pass";
  // With no data set the detail band makes exactly one pass.
  auto& detail = report.AddBand(TBandKind::Detail, 20);
  detail.Add<TReportLabel>("L", 0, 0, 50, 5).caption = "Only once";
  int runs = 0;
  detail.beforePrint = [&](TReportBand&, bool&) { ++runs; };
  TReportDocument doc = report.Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(CountText(doc, "Only once"), 1);
  // Clearing print in the report's own handler cancels the whole run. The document is empty and
  // the detail handler does not run again.
  report.beforePrint = [](TReport&, bool& print) { print = false; };
  EXPECT_TRUE(report.Generate().Empty());
  EXPECT_EQ(runs, 1);
}

// Lines "Line 001" ... of a memo long enough for three pages.
std::string LongText(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    const std::string line = Numbered("Line", i);
    text += (i > 1 ? "\r\n" : "") + line;
  }
  return text;
}

TEST(ReportLayout, StretchedMemoSplitsAtLinesOverThreePagesUnderTheHeadings) {
  auto ds = MakeContacts(2, {"short note", LongText(130)});
  TReport report;
  BuildList(report, ds.get());
  // Portrait gives 297 mm of height, and the 130 lines still need three pages.
  report.landscape = false;
  // A stretching, word-wrapped memo 80 mm wide at x 100 mm grows the detail band with its text.
  auto& memo = report.Band(TBandKind::Detail)->Add<TReportDataField>("Notes", 100, 1.1, 80, 4.5);
  memo.field = "Notes";
  memo.stretch = true;
  memo.wordWrap = true;
  TReportDocument doc = report.Generate();
  ASSERT_EQ(doc.pages.size(), 3u);
  std::vector<double> tops;
  for (const TReportPage& page : doc.pages) {
    EXPECT_EQ(CountText(page, "Name"), 1);
    for (const TDisplayItem& item : page.items) {
      // page.number * 1000 plus the top in mm sorts by page first, because no top reaches 1000 mm.
      // A sorted list shows that the lines run in reading order across pages.
      if (item.text.startsWith("Line ")) tops.push_back(page.number * 1000 + item.rect.top());
    }
  }
  for (int i = 1; i <= 130; ++i) {
    const std::string line = Numbered("Line", i);
    EXPECT_EQ(CountText(doc, line), 1) << line;
  }
  EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
  // The continuation starts right under the next page's column headings.
  const TDisplayItem* heading = FindText(doc.pages[1], "Name");
  double firstLine = 1e9;
  for (const TDisplayItem& item : doc.pages[1].items) {
    if (item.text.startsWith("Line ")) firstLine = std::min(firstLine, item.rect.top());
  }
  // The heading's top less its 1.1 mm offset is its band's top, and adding the 7.1 mm band height
  // gives the row under it. The continued memo starts there, without the field's 1.1 mm offset
  // again.
  EXPECT_NEAR(firstLine, heading->rect.top() - 1.1 + 7.1, 1e-6);
  ExpectBodyAboveFooter(report, doc);
  // The summary counts records, so the long memo still counts as one of two.
  EXPECT_EQ(CountText(doc.pages.back(), "2"), 1);  // two records, however long
}

TEST(ReportLayout, LettersStartEachRecordOnANewPageAndTheChildMemoContinues) {
  auto ds = MakeContacts(3);
  TReport report;
  report.dataSet = ds.get();
  report.topMargin = 20;
  report.rightMargin = 20;
  auto& detail = report.AddBand(TBandKind::Detail, 92.6, "DetailBand");
  // forceNewPage starts every detail band on a fresh page.
  detail.forceNewPage = true;
  detail.Add<TReportDataField>("TitleLab", 0, 46.8, 60, 4.5).field = "Name";
  // The child band follows each detail, and its memo stretches over 60 lines.
  auto& child = report.AddChild(detail, 7.4, "ChildBand1");
  auto& letter = child.Add<TReportMemo>("Letter", 0, 1.1, 169.3, 4.5);
  letter.stretch = true;
  for (int i = 1; i <= 60; ++i) letter.lines.push_back("Letter line " + std::to_string(i));
  report.AddBand(TBandKind::PageFooter, 15.9, "PageFooterBand1");
  TReportDocument doc = report.Generate();
  // Each letter needs two pages: 92.6 mm of head and 60 lines of text.
  ASSERT_EQ(doc.pages.size(), 6u);
  for (int r = 0; r < 3; ++r) {
    const TReportPage& start = doc.pages[static_cast<size_t>(2 * r)];
    const std::string name = Numbered("Name", r + 1);
    const TDisplayItem* head = FindText(start, name);
    ASSERT_NE(head, nullptr) << name;
    // The name sits 46.8 mm into a band that starts at the 20 mm top margin, which is 66.8 mm.
    EXPECT_NEAR(head->rect.top(), 20 + 46.8, 1e-6);
    EXPECT_EQ(CountText(doc.pages[static_cast<size_t>(2 * r + 1)], name), 0);
    EXPECT_EQ(CountText(doc.pages[static_cast<size_t>(2 * r + 1)], "Letter line 60"), 1);
  }
  // Each letter line prints once per record, three times in all.
  EXPECT_EQ(CountText(doc, "Letter line 1"), 3);
  EXPECT_EQ(CountText(doc, "Letter line 42"), 3);
}

TEST(ReportLayout, SeventeenLabelsFillOneSheetDownThenAcrossAndOneMore) {
  auto ds = MakeContacts(17);
  TReport report;
  report.dataSet = ds.get();
  report.columns = 2;
  report.columnGap = 10;
  report.leftMargin = 13;
  report.rightMargin = 10;
  report.topMargin = 10;
  // With no bottom margin, 287 mm of a 297 mm page is usable. 287 / 33.6 = 8.5, so eight labels
  // fit a column and sixteen fit a sheet, and the seventeenth opens page 2.
  report.bottomMargin = 0;
  auto& label = report.AddBand(TBandKind::Detail, 33.6, "DetailBand1");
  auto& name = label.Add<TReportDataField>("NameLab", 9.5, 3.2, 60, 4.5);
  name.field = "Name";
  name.autoSize = true;
  TReportDocument doc = report.Generate();
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(Texts(doc.pages[0]).size(), 16u);
  EXPECT_EQ(Texts(doc.pages[1]).size(), 1u);
  // The page width less both margins and the one gap, halved: (210 - 33) / 2 = 88.5 mm.
  const double columnWidth = (210 - 13 - 10 - 10) / 2.0;
  const TDisplayItem* eighth = FindText(doc.pages[0], "Name 008");
  const TDisplayItem* ninth = FindText(doc.pages[0], "Name 009");
  ASSERT_TRUE(eighth && ninth);
  EXPECT_NEAR(eighth->rect.left(), 13 + 9.5, kEps);
  // The eighth label is the last of column one. It sits 10 + 7 * 33.6 + 3.2 = 248.4 mm from the
  // top.
  EXPECT_NEAR(eighth->rect.top(), 10 + 7 * 33.6 + 3.2, kEps);
  // The ninth starts column two at the top, at 13 + 88.5 + 10 + 9.5 = 121 mm from the left.
  EXPECT_NEAR(ninth->rect.left(), 13 + columnWidth + 10 + 9.5, kEps);
  EXPECT_NEAR(ninth->rect.top(), 10 + 3.2, kEps);
  const TDisplayItem* last = FindText(doc.pages[1], "Name 017");
  ASSERT_NE(last, nullptr);
  // The label on page 2 starts again in the first column.
  EXPECT_NEAR(last->rect.left(), 13 + 9.5, kEps);
}

TEST(ReportLayout, ClearedPrintFlagSkipsTheBandAndItsChildren) {
  auto ds = MakeContacts(6);
  TReport report;
  BuildList(report, ds.get());
  TReportBand& detail = *report.Band(TBandKind::Detail);
  auto& child = report.AddChild(detail, 5, "ChildBand1");
  child.Add<TReportLabel>("ChildLab", 0, 0, 40, 4.5).caption = "child";
  // Only the records with ID2 and ID5 are skipped.
  detail.beforePrint = [&](TReportBand&, bool& print) {
    print = ds->FieldByName("ID")->AsString() != "ID2" && ds->FieldByName("ID")->AsString() != "ID5";
  };
  TReportDocument doc = report.Generate();
  EXPECT_EQ(CountText(doc, "Name 002"), 0);
  EXPECT_EQ(CountText(doc, "Name 005"), 0);
  EXPECT_EQ(CountText(doc, "Name 006"), 1);
  // The child band follows only the four printed details.
  EXPECT_EQ(CountText(doc, "child"), 4);
  EXPECT_EQ(CountText(doc, "4"), 1);  // the summary counts printed details
  // A skipped band leaves no gap.
  EXPECT_NEAR(FindText(doc.pages[0], "Name 003")->rect.top() - FindText(doc.pages[0], "Name 001")->rect.top(),
              7.1 + 5, kEps);
}

TEST(ReportLayout, AnchoredAndAutoSizedLabelsKeepTheirEdge) {
  TReport report;
  report.landscape = true;
  auto& band = report.AddBand(TBandKind::Title, 20);
  auto& right = band.Add<TReportLabel>("Right", 0, 1, 30, 4.5);
  right.caption = "Printed 01/02/2026";
  right.autoSize = true;
  // A right anchor with autoSize keeps the right edge at the band's right end: 297 - 10 = 287 mm.
  right.anchor = TBandAnchor::Right;
  auto& zip = band.Add<TReportLabel>("Zip", 31.8, 8, 20, 4.5);
  zip.caption = "4000";
  zip.autoSize = true;
  // A right-aligned auto-sized label keeps its designed right edge, 10 + 31.8 + 20 = 61.8 mm,
  // whatever width its text takes.
  zip.alignment = Qt::AlignRight;
  auto& centre = band.Add<TReportLabel>("Centre", 0, 14, 10, 4.5);
  centre.caption = "Page 1";
  centre.autoSize = true;
  // A centre anchor puts the middle at 148.5 mm, halfway across the page and between the 10 mm
  // margins.
  centre.anchor = TBandAnchor::Center;
  TReportDocument doc = report.Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_NEAR(FindText(doc.pages[0], "Printed 01/02/2026")->rect.right(), 297 - 10, kEps);
  EXPECT_NEAR(FindText(doc.pages[0], "4000")->rect.right(), 10 + 31.8 + 20, kEps);
  EXPECT_NEAR(FindText(doc.pages[0], "Page 1")->rect.center().x(), 297 / 2.0, kEps);
}

TEST(ReportLayout, FixedRichTextFrameClipsAndStretchingOneSpansTwoPages) {
  QTextDocument source;
  QString html;
  // arg(i, 3, 10, '0') pads to three digits, so the paragraphs read "Para 001" to "Para 060".
  for (int i = 1; i <= 60; ++i) html += QString("<p><b>Para</b> %1</p>").arg(i, 3, 10, QChar('0'));
  source.setHtml(html);
  // The manual is stored as RTF; the report reads it back from those bytes.
  const std::string rtf = desktop::richtext::TRtfWriter::Write(source);
  for (bool stretch : {false, true}) {
    SCOPED_TRACE(stretch);
    TReport report;
    report.title = "Software Information.";
    auto& title = report.AddBand(TBandKind::Title, 240, "TitleBand1");
    auto& manual = title.Add<TReportRichText>("Manual", 0, 0, 169.3, 235.5);
    manual.stretch = stretch;
    manual.SetText(rtf);
    report.AddBand(TBandKind::PageFooter, 15.9);
    TReportDocument doc = report.Generate();
    std::vector<const TDisplayItem*> slices;
    for (const TReportPage& page : doc.pages) {
      for (const TDisplayItem& item : page.items) {
        if (item.kind == TDisplayItem::Kind::RichText) slices.push_back(&item);
      }
    }
    if (!stretch) {
      ASSERT_EQ(doc.pages.size(), 1u);
      ASSERT_EQ(slices.size(), 1u);
      EXPECT_NEAR(slices[0]->rect.height(), 235.5, kEps);
      // sliceHeight is in document units, and MeasureToMm converts it, so a fixed frame shows
      // exactly its 235.5 mm.
      EXPECT_NEAR(MeasureToMm(slices[0]->sliceHeight), 235.5, 1e-3);
      // The document is taller than the slice, so the rest of it is clipped.
      EXPECT_LT(slices[0]->sliceHeight, slices[0]->document->size().height());
      continue;
    }
    ASSERT_EQ(doc.pages.size(), 2u) << MeasureToMm(slices[0]->document->size().height());
    ASSERT_EQ(slices.size(), 2u);
    // The two slices meet exactly and cover the whole document.
    EXPECT_NEAR(slices[0]->sliceTop + slices[0]->sliceHeight, slices[1]->sliceTop, 1e-6);
    EXPECT_NEAR(slices[1]->sliceTop + slices[1]->sliceHeight, slices[0]->document->size().height(), 1e-6);
    // The continuation starts at the top margin of page 2, with no band above it.
    EXPECT_NEAR(slices[1]->rect.top(), report.topMargin, kEps);
    ExpectBodyAboveFooter(report, doc);
  }
}

TEST(ReportLayout, WalkDisablesControlsAndLeavesTheCursorAtTheEnd) {
  auto ds = MakeContacts(5);
  platform::data::TDataSource source;
  source.SetDataSet(ds.get());
  TReport report;
  BuildList(report, ds.get());
  std::vector<bool> disabled;
  report.Band(TBandKind::Detail)->beforePrint = [&](TReportBand&, bool&) {
    disabled.push_back(ds->ControlsDisabled());
  };
  // The cursor starts at the last record, yet all five records print, and each detail pass sees
  // controls disabled.
  ds->Last();
  report.Generate();
  EXPECT_EQ(disabled, std::vector<bool>(5, true));
  EXPECT_FALSE(ds->ControlsDisabled());
  // After the run the controls are enabled again and the cursor stands past the last record.
  EXPECT_TRUE(ds->Eof());
  // A failing handler ends the run; the controls come back on.
  report.Band(TBandKind::Title)->beforePrint = [&](TReportBand& band, bool&) {
    // The title handler adds an image and loads a missing file. The error ends Generate as
    // EReportError, and the controls are still re-enabled.
    static_cast<TReportImage&>(*band.elements.emplace_back(std::make_unique<TReportImage>("Logo")))
        .LoadFromFile("/nonexistent/Logo.JPG");
  };
  EXPECT_THROW(report.Generate(), EReportError);
  EXPECT_FALSE(ds->ControlsDisabled());
}

TEST(ReportLayout, PicturesComeFromGraphicFieldsPerRecordAndStretchToTheirFrame) {
  TTestDataSet ds;
  ds.AddColumn("ID", platform::data::ftString, 10);
  ds.AddColumn("Pix", platform::data::ftGraphic);
  ds.Open();
  QImage photo(20, 30, QImage::Format_RGB32);
  photo.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // The PNG bytes of a 20 x 30 red picture become the graphic field's value.
  photo.save(&buffer, "PNG");
  for (int i = 1; i <= 3; ++i) {
    ds.Append();
    ds.FieldByName("ID")->SetAsString("P" + std::to_string(i));
    // Record 2 leaves the graphic empty, so its band yields no picture.
    if (i != 2) ds.FieldByName("Pix")->SetAsString(png.toStdString());
    ds.Post();
  }
  TReport report;
  report.dataSet = &ds;
  auto& card = report.AddBand(TBandKind::Detail, 50.3);
  auto& pix = card.Add<TReportImage>("Pix", 6.3, 4.2, 19.8, 26.5);
  pix.field = "Pix";
  TReportDocument doc = report.Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  std::vector<const TDisplayItem*> pictures;
  for (const TDisplayItem& item : doc.pages[0].items) {
    if (item.kind == TDisplayItem::Kind::Image) pictures.push_back(&item);
  }
  ASSERT_EQ(pictures.size(), 2u);  // the second contact has no photo
  // Record 2's band still takes its room, so the pictures of records 1 and 3 are two bands apart:
  // 2 * 50.3 = 100.6 mm.
  EXPECT_NEAR(pictures[1]->rect.top() - pictures[0]->rect.top(), 2 * 50.3, kEps);
  EXPECT_NEAR(pictures[0]->rect.width(), 19.8, kEps);
  // The frame sets the item's size in mm, while the item keeps the picture's own 20 x 30 pixels.
  EXPECT_EQ(pictures[0]->image->size(), QSize(20, 30));
}

TEST(ReportLayout, HeadersThatFillThePageStillEndTheRun) {
  auto ds = MakeContacts(2, {LongText(40), LongText(3)});
  TReport report;
  report.dataSet = ds.get();
  report.firstPageHeader = true;
  // A 290 mm page header, on the first page too, leaves almost no room on any page. The run must
  // still end with both memos printed.
  report.AddBand(TBandKind::PageHeader, 290, "Huge").Add<TReportLabel>("H", 0, 0, 40, 5).caption = "head";
  auto& memo = report.AddBand(TBandKind::Detail, 5).Add<TReportDataField>("Notes", 0, 0, 100, 4.5);
  memo.field = "Notes";
  memo.stretch = true;
  TReportDocument doc = report.Generate();
  EXPECT_EQ(CountText(doc, "Line 040"), 1);
  EXPECT_EQ(CountText(doc, "Line 003"), 2);
}

TEST(Code39, PatternsFollowTheCodeAndRefuseForeignCharacters) {
  std::vector<double> runs;
  // With a narrow run of 1, wide runs come out as 3.
  ASSERT_TRUE(EncodeCode39("*", 1, runs));
  EXPECT_EQ(runs, (std::vector<double>{1, 3, 1, 1, 3, 1, 3, 1, 1}));
  ASSERT_TRUE(EncodeCode39("0", 1, runs));
  EXPECT_EQ(runs, (std::vector<double>{1, 1, 1, 3, 3, 1, 3, 1, 1}));
  ASSERT_TRUE(EncodeCode39("$", 1, runs));
  EXPECT_EQ(runs, (std::vector<double>{1, 3, 1, 3, 1, 3, 1, 1, 1}));
  std::vector<double> lower;
  ASSERT_TRUE(EncodeCode39("*ab-9*", 0.3, lower));
  ASSERT_TRUE(EncodeCode39("*AB-9*", 0.3, runs));
  EXPECT_EQ(lower, runs);
  // Six characters of nine runs each, plus five gaps between them, make 59.
  EXPECT_EQ(runs.size(), 6u * 9 + 5);
  // Every character has exactly three wide runs of nine.
  for (size_t c = 0; c < 6; ++c) {
    int wide = 0;
    // Characters start every ten runs, nine runs and a gap. With a narrow run of 0.3, wide runs
    // are 0.9, and 0.5 splits them.
    for (size_t k = 0; k < 9; ++k) wide += runs[c * 10 + k] > 0.5 ? 1 : 0;
    EXPECT_EQ(wide, 3) << c;
  }
  // '_' has no pattern, so encoding fails and leaves runs empty.
  EXPECT_FALSE(EncodeCode39("*a_b*", 0.3, runs));
  EXPECT_TRUE(runs.empty());
}

}  // namespace
}  // namespace desktop::report
