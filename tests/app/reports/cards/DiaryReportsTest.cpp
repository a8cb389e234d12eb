// The diary, president's log and to-do reports as the Diary and Pres pages
// launch them, and every report of this group tried as a new user would on
// the demo folder: previewed, printed through the preview, exported.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPrinter>

#include "app/reports/DiaryReports.h"
#include "desktop/report/ReportPreview.h"
#include "desktop/ui/DBMemo.h"
#include "tests/app/reports/ReportsFixture.h"

namespace mavrel::test {
namespace {

class DiaryReportsTest : public TReportsTest {
 public:
  // A day text of `lines` numbered lines ("Long 001" ...), CR LF between them.
  static std::string LongLine(int i) {
    const std::string n = std::to_string(i);
    return "Long " + std::string(3 - std::min<size_t>(3, n.size()), '0') + n;
  }
  static std::string LongText(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += (i > 1 ? "\r\n" : "") + LongLine(i);
    return text;
  }
  static size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(DiaryReportsTest, DiaryPrintsTheQueryThePageShowsAndStaysOnItsDay) {
  MakeDemo();
  WriteLogo();
  AddRecords("Diary", {{{"DATE", "2025-01-10"}, {"Day", "Tagged short day."}, {"Tag", "y"}},
                       {{"DATE", "2025-01-11"}, {"Day", LongText(120)}, {"Tag", "y"}},
                       {{"DATE", "2025-01-12"}, {"Day", "Untagged day."}, {"Tag", ""}}});
  TMainForm& form = StartAs(1, 1, 1);
  TMainData& d = form.Data();
  // The whole diary while the page shows it.
  Launch("DiaryBtn");
  std::string text = PdfText(LastPdf());
  EXPECT_EQ(Count(text, "Untagged day."), 1u);
  EXPECT_EQ(Count(text, "Internal audit of purchasing."), 1u);
  EXPECT_NE(text.find("Diary Report"), std::string::npos);

  // The tagged days only, while the page shows its tag query.
  form.DiarySel->setCurrentIndex(1);
  form.DiarySelChange();
  ASSERT_EQ(d.DiarySource->DataSet(), d.DiaryQ);
  d.Diary->Last();
  Launch("DiaryBtn");
  text = PdfText(LastPdf());
  EXPECT_EQ(Count(text, "Tagged short day."), 1u);
  EXPECT_EQ(Count(text, "Untagged day."), 0u);
  EXPECT_EQ(Count(text, "Internal audit of purchasing."), 0u);
  // The long day continues over the pages: every line once, in order.
  size_t at = 0;
  for (int i = 1; i <= 120; ++i) {
    const std::string line = LongLine(i);
    const size_t next = text.find(line, at);
    ASSERT_NE(next, std::string::npos) << line;
    EXPECT_EQ(Count(text, line), 1u) << line;
    at = next;
  }
  const std::vector<std::string> pages = Pages(text);
  EXPECT_GE(pages.size(), 3u);
  EXPECT_NE(pages.back().find("Total Records"), std::string::npos);
  EXPECT_NE(LinesWith(pages.back(), "Total Records")[0].find("2"), std::string::npos);
  for (size_t p = 0; p < pages.size(); ++p)
    EXPECT_NE(pages[p].find("Page " + std::to_string(p + 1)), std::string::npos) << p;
  // The preview has gone (the folder presenter shows nothing): the diary is
  // still on the day it was on, the one its calendar shows.
  EXPECT_EQ(d.Diary->RecNo(), d.Diary->RecordCount());
}

TEST_F(DiaryReportsTest, PresidentsLogPrintsUnderItsPageFilter) {
  MakeDemo();
  WriteLogo();
  AddRecords("Pres", {{{"DATE", "2025-02-01"}, {"Day", "Board meeting notes."}, {"Tag", "y"}},
                      {{"DATE", "2025-02-02"}, {"Day", "Private reflection."}, {"Tag", ""}},
                      {{"DATE", "2025-02-03"}, {"Day", "Budget approved."}, {"Tag", "y"}}});
  TMainForm& form = StartAs(1, 1, 1);
  form.Fax->setText("02 9000 1001");
  form.WPhone->setText("02 9000 1000");
  platform::data::TDataSet* pres = form.Data().Pres;
  if (!pres->Active()) pres->Open();
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    form.PresToggle->setChecked(filtered);
    form.PresToggleClick();
    form.LaunchReport("PrintPresBtn");
    const std::string text = PdfText(LastPdf());
    EXPECT_EQ(Count(text, "Board meeting notes."), 1u);
    EXPECT_EQ(Count(text, "Budget approved."), 1u);
    EXPECT_EQ(Count(text, "Private reflection."), filtered ? 0u : 1u);
    EXPECT_NE(text.find("President's Report"), std::string::npos);
    EXPECT_NE(text.find("Work 02 9000 1000 Fax 02 9000 1001"), std::string::npos) << text;
    EXPECT_EQ(pres->Filtered(), filtered);  // the page keeps its own filter
  }
}

TEST_F(DiaryReportsTest, ToDoReportPrintsTheMemoLinesOverPagesWithoutSummary) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  ASSERT_NE(form.ToDo, nullptr);
  form.ToDo->SetText(QString::fromStdString("Call the supplier\r\nBook the audit\r\n" + LongText(90)));
  form.LaunchReport("PrintToDoBtn");
  const std::string text = PdfText(LastPdf());
  const std::vector<std::string> pages = Pages(text);
  EXPECT_GE(pages.size(), 2u);
  EXPECT_EQ(Count(pages[0], "Call the supplier"), 1u);
  EXPECT_EQ(Count(pages[0], "Book the audit"), 1u);
  EXPECT_EQ(Count(text, "Long 090"), 1u);
  EXPECT_EQ(Count(text, "Long 001"), 1u);
  EXPECT_EQ(text.find("Total Records"), std::string::npos);
  EXPECT_NE(text.find("ToDo Report"), std::string::npos);
}

// Every report of the group on the demo folder as a new user finds it:
// the preview opens with pages, prints through its print action and saves.
TEST_F(DiaryReportsTest, EachReportPreviewsPrintsAndExportsOnTheDemoFolder) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  desktop::report::SetReportPresenter(nullptr);  // real preview windows
  const std::pair<const char*, int> triggers[] = {{"BusCardBtn", -1},   {"BusCardBtn2", -1}, {"OtherRptCombo", 0},
                                                  {"DiaryBtn", -1},     {"PrintToDoBtn", -1}, {"PrintPresBtn", -1}};
  const QDir dir(QString::fromStdString(root_));
  for (const auto& [control, item] : triggers) {
    SCOPED_TRACE(control);
    if (item < 0) {
      auto* button = form.findChild<QWidget*>(control);
      ASSERT_NE(button, nullptr);
    }
    Launch(control, item);
    ASSERT_EQ(desktop::report::TReportPreview::OpenPreviews().size(), 1u);
    desktop::report::TReportPreview* preview = desktop::report::TReportPreview::OpenPreviews().front();
    EXPECT_GE(preview->PageCount(), 1);
    const QString printed = dir.filePath(QString(control) + "-printed.pdf");
    responder_.AnswerPrint(true, [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(printed);
    });
    EXPECT_TRUE(preview->PrintPages());
    EXPECT_FALSE(PdfInfo(printed.toStdString()).empty());
    const QString saved = dir.filePath(QString(control) + "-saved.pdf");
    responder_.AnswerFile(saved);
    EXPECT_TRUE(preview->SaveAs());
    EXPECT_FALSE(PdfInfo(saved.toStdString()).empty());
    preview->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace mavrel::test
