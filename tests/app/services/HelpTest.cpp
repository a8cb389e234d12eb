// The help viewer: every menu entry opens it with its topic's heading; its
// text can be copied by anyone, and printed over as many pages as it needs.
#include <QAction>
#include <QDir>

#include "app/shell/AboutForm.h"
#include "app/shell/HelpForm.h"
#include "app/shell/HelpTopics.h"
#include "desktop/report/ReportError.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Shell.h"
#include "tests/app/services/ServicesFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;

// Each entry's heading, as the program must show it.
const std::pair<const char*, const char*> kHeadings[] = {
    {"Save1", "This software AUTOMATICALLY saves your data when you Exit."},
    {"Documentation1", "DOCUMENTATION :"},
    {"Beginners", "BEGINNERS :"},
    {"Colours1", "COLORS :"},
    {"Display", "DISPLAY :"},
    {"Filtering1", "FILTERING :"},
    {"Grids1", "GRIDS :"},
    {"Hints1", "HINTS :"},
    {"LANServer1", "LAN SERVER :"},
    {"Msgs1", "MESSAGES :"},
    {"Printing1", "PRINTING :"},
    {"Reports1", "REPORTS"},
    {"ReportExporting", "REPORT  EXPORTING :"},
    {"Diary2", "DIARY  Page :"},
    {"Clients2", "CLIENT  Page :"},
    {"QMQPlan1", "QM  -  QPLAN  PAGES :"},
    {"FormsPage1", "FORMS  Page :"},
    {"OTP1", "OTP  Page :"},
    {"CI1", "CI  Page :"},
    {"IE1", "INT  EXT  Page :"},
    {"MgtRev1", "MGT  REV  Page :"},
    {"Office2", "OFFICE  Page :"},
    {"BusinessCards1", "BUSINESS  CARDS :"},
    {"TagAll1", "CLEVER  FILTERING :"},
    {"KeyViolationErrors1", "DUPLICATE  RECORD  ERROR :"},
    {"Errors1", "ERRORS :"},
    {"KeyFields2", "KEY  FIELDS :"},
    {"Logo1", "LOGO :"},
    {"Summaries1", "PERIOD  FIELD :"},
    {"RepairFaultyTable1", "REPAIR  FAULTS :"},
    {"ReviewDocs1", "REVIEW  DOCS :"},
    {"Vista1", " Windows  Compatibility :"},
    {"General1", "GENERAL :"},
    {"Files1", "FILES :"},
    {"Current1", "CURRENT :"},
    {"Review1", "FOR REVIEW :"},
    {"NewDocs1", "NEW DOCS :"},
    {"Obsolete1", "OBSOLETE :"},
    {"Approving1", "APPROVING :"},
    {"Replicating1", "REPLICATING :"},
    {"Security1", "SECURITY :"},
};

class HelpTest : public TServicesTest {
 protected:
  // Opens the viewer over `text`, runs `act` on it, then closes it.
  void View(const QString& text, const std::function<void(TMsgForm&)>& act) {
    form_->HelpText = text;
    TOnDialog<TMsgForm> onViewer([&](TMsgForm& viewer) {
      act(viewer);
      viewer.CloseBtn->click();
    });
    ShowHelpForm(*form_);
    EXPECT_EQ(onViewer.Seen, 1);
  }
  static QString LongText() {
    QString text = "LONG  TEXT :\r\n\r\n";
    for (int i = 1; i <= 200; ++i) text += QString("Line %1 of the long help text.\r\n").arg(i);
    return text + "The very last line.";
  }
};

TEST_F(HelpTest, EveryEntryOpensTheViewerWithItsHeading) {
  TMainForm& form = StartPlain();
  ASSERT_EQ(HelpTopics().size(), std::size(kHeadings));
  for (const auto& [entry, heading] : kHeadings) {
    SCOPED_TRACE(entry);
    auto* action = form.findChild<QAction*>(entry);
    ASSERT_NE(action, nullptr);
    QString shown, body;
    TOnDialog<TMsgForm> onViewer([&](TMsgForm& viewer) {
      shown = viewer.FlashHelp->text();
      body = viewer.HMsg->toPlainText();
      viewer.CloseBtn->click();
    });
    action->trigger();
    EXPECT_EQ(onViewer.Seen, 1);
    EXPECT_EQ(shown.toStdString(), heading);
    EXPECT_EQ(form.HelpText.section("\r\n", 0, 0).toStdString(), heading);
    // A heading, an empty line, then the topic's own words.
    EXPECT_GT(body.size(), shown.size() + 60);
  }
  // The Admin entries sit in the Admin menu, which only administrator mode shows.
  EXPECT_EQ(form.findChild<QAction*>("Security1")->parent(), form.Admin1);
  EXPECT_FALSE(form.Admin1->menuAction()->isVisible());
}

// The topics describe this program: the files they name ship with it, the
// buttons they name are on the pages, and none promises what it lacks.
TEST(HelpTopicsText, NameOnlyWhatTheProgramHas) {
  QString all;
  for (const THelpTopic& t : HelpTopics()) all += t.Text() + "\r\n";
  const char* promises[] = {
      "Letter1.Txt",         // the sample data ships "Sample Letter.txt"
      "Repair sub-folder",   // no repair tools ship; tables repair themselves on opening
      "lock the columns",    // a grid's double click locks nothing
      "ignore the case",     // the diary searches are case-sensitive
      "printer must be installed",  // reports preview and save PDFs without one
      "Locate button",       // the button is "Surname"
      "Now returns",         // the button is "Today"
  };
  for (const char* p : promises) EXPECT_FALSE(all.contains(QLatin1String(p))) << p;
  // Every file a topic names in the Letters folder is one the program ships.
  const QDir letters(QStringLiteral(MAVREL_FILES_DIR "/Letters"));
  for (const char* name : {"Sample Letter.txt", "SendSpec.Txt"}) {
    EXPECT_TRUE(all.contains(QLatin1String(name))) << name;
    EXPECT_TRUE(letters.exists(QLatin1String(name))) << name;
  }
}

TEST_F(HelpTest, CopyPutsTheWholeTextOnTheClipboardOutsideAdministratorMode) {
  TMainForm& form = StartPlain();
  ASSERT_NE(form.AdminMode, "y");
  desktop::ui::Clipboard().SetAsText("before");
  View("HEADING :\r\n\r\nfirst line\r\nsecond line", [](TMsgForm& viewer) { viewer.CopyBtn->click(); });
  EXPECT_EQ(desktop::ui::Clipboard().AsText().toStdString(), "HEADING :\n\nfirst line\nsecond line");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(HelpTest, AnEmptyFirstLineGivesAnEmptyHeading) {
  StartPlain();
  QString heading = "unset";
  View("\r\nThe text starts on the second line.", [&](TMsgForm& viewer) { heading = viewer.FlashHelp->text(); });
  EXPECT_EQ(heading.toStdString(), "");
}

TEST_F(HelpTest, ALongTextPrintsOverPagesWithFooters) {
  StartPlain();
  View(LongText(), [](TMsgForm& viewer) { viewer.PrintBtn->click(); });
  ASSERT_EQ(PrintedPdfs().size(), 1u);
  const std::string pdf = PrintedPdfs()[0];
  const int pages = PdfPages(pdf);
  EXPECT_GE(pages, 3);
  const std::string text = PdfText(pdf);
  for (int page = 1; page <= pages; ++page)
    EXPECT_NE(text.find("Page " + std::to_string(page)), std::string::npos) << page;
  // pdftotext gives the title's double blank as one.
  EXPECT_NE(text.find("Help Information."), std::string::npos);
  EXPECT_NE(text.find("Line 200 of the long help text."), std::string::npos);
  EXPECT_NE(text.find("The very last line."), std::string::npos);
}

// Print opens the preview, as the reports do: on a machine without a
// printer the user still sees the pages and may save them as a PDF.
TEST_F(HelpTest, PrintGoesThroughThePreviewOnAMachineWithoutAPrinter) {
  StartPlain();
  auto noPrinter = std::make_shared<TNoPrinter>();
  desktop::report::SetReportPresenter(noPrinter);
  View("HEADING :\r\n\r\ntext", [](TMsgForm& viewer) { viewer.PrintBtn->click(); });
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(noPrinter->presented, 1);
  EXPECT_EQ(noPrinter->pages, 1);
}

// Print from the viewer, a modal window, opens a preview that takes input:
// its own buttons page on, save a PDF and close it, and the viewer is back.
TEST_F(HelpTest, ThePreviewOfPrintTakesInputAndReturnsToTheViewer) {
  StartPlain();
  desktop::report::SetReportPresenter(std::make_shared<desktop::report::TWindowPresenter>());
  const QString pdf = QString::fromStdString(root_ + "/help.pdf");
  responder_.AnswerFile(pdf);
  TPreviewUser user;
  bool back = false;
  View(LongText(), [&](TMsgForm& viewer) {
    QTest::mouseClick(viewer.PrintBtn, Qt::LeftButton);
    back = viewer.isVisible() && desktop::report::TReportPreview::OpenPreviews().empty();
  });
  EXPECT_EQ(user.steps, 3);
  EXPECT_EQ(user.pageAfterNext.left(7), "Page 2 ");
  EXPECT_TRUE(back);
  EXPECT_GT(PdfPages(pdf.toStdString()), 1);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace mavrel::test
