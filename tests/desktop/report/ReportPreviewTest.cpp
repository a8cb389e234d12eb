// The preview window on the offscreen platform: Present waits for the window
// and nests, paging and zoom, save as and print through the responder, the
// pages generated once, a failing run leaving no window, the empty report,
// and the folder presenter that launchers use without windows.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "desktop/report/ReportError.h"
#include "desktop/report/ReportExport.h"
#include "desktop/report/ReportPresenter.h"
#include "desktop/report/ReportPreview.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/ScriptedResponder.h"
#include "tests/desktop/report/ReportTestSupport.h"

namespace desktop::report {
namespace {

using testing::BuildList;
using testing::MakeContacts;
using testing::RunTool;

// Restores the standard responder and presenter after each test.
class PreviewTest : public ::testing::Test {
 protected:
  // Each test starts with a window presenter, so Present opens a preview window.
  void SetUp() override { SetReportPresenter(std::make_shared<TWindowPresenter>()); }
  void TearDown() override {
    // Resetting the presenter and closing leftover previews keeps one test's windows away from the
    // next.
    SetReportPresenter(nullptr);
    for (TReportPreview* open : TReportPreview::OpenPreviews()) open->close();
  }
};

// Runs `step` once the event loop that Present starts is running.
void Later(std::function<void()> step) {
  // A zero timeout queues the step instead of running it, so it runs only when an event loop next
  // processes events.
  QTimer::singleShot(0, std::move(step));
}

TEST_F(PreviewTest, PresentReturnsAfterCloseAndNestedPresentationsReturnInOrder) {
  auto ds = MakeContacts(3);
  TReport first;
  BuildList(first, ds.get());
  TReport second;
  second.title = "Second";
  second.AddBand(TBandKind::Title, 10).Add<TReportLabel>("L", 0, 0, 40, 5).caption = "second report";
  std::vector<std::string> log;
  // This step runs inside the first Present's loop while one window is open. It queues a step that
  // closes the newest window and then nests the second Present, which blocks in a loop of its own.
  Later([&] {
    log.push_back("first shown " + std::to_string(TReportPreview::OpenPreviews().size()));
    EXPECT_EQ(TReportPreview::OpenPreviews().front()->windowTitle(), "Print Preview");
    EXPECT_TRUE(TReportPreview::OpenPreviews().front()->isVisible());
    Later([&] {
      log.push_back("second shown " + std::to_string(TReportPreview::OpenPreviews().size()));
      TReportPreview::OpenPreviews().back()->close();
    });
    second.Present();
    log.push_back("second returned");
    TReportPreview::OpenPreviews().front()->close();
  });
  first.Present();
  log.push_back("first returned");
  // The order shows that each Present blocks until its own window closes, and that the inner one
  // returns first.
  EXPECT_EQ(log, (std::vector<std::string>{"first shown 1", "second shown 2", "second returned",
                                           "first returned"}));
  EXPECT_TRUE(TReportPreview::OpenPreviews().empty());
}

TEST_F(PreviewTest, PagesAndZooms) {
  auto ds = MakeContacts(60);
  TReport report;
  BuildList(report, ds.get());
  TReportPreview preview(report.Generate());
  ASSERT_EQ(preview.PageCount(), 3);
  EXPECT_EQ(preview.PageText(), "Page 1 of 3");
  preview.Next();
  preview.Next();
  // Three steps forward from page 1 stop at page 3, because paging does not wrap.
  preview.Next();
  EXPECT_EQ(preview.PageText(), "Page 3 of 3");
  preview.Prior();
  // PageIndex is 0-based, while PageText counts from 1.
  EXPECT_EQ(preview.PageIndex(), 1);
  preview.First();
  EXPECT_EQ(preview.PageIndex(), 0);
  // Prior on the first page stays at index 0.
  preview.Prior();
  EXPECT_EQ(preview.PageIndex(), 0);
  preview.Last();
  EXPECT_EQ(preview.PageIndex(), 2);
  preview.SetZoom(2.0);
  EXPECT_DOUBLE_EQ(preview.Zoom(), 2.0);
  EXPECT_TRUE(preview.CanPrint());
}

TEST_F(PreviewTest, SaveAsAndPrintUseTheGeneratedPagesThroughTheResponder) {
  auto ds = MakeContacts(40);
  TReport report;
  BuildList(report, ds.get());
  int detailRuns = 0;
  report.Band(TBandKind::Detail)->beforePrint = [&](TReportBand&, bool&) { ++detailRuns; };
  QTemporaryDir dir;
  desktop::ui::TScriptedResponder responder;
  // Any question with no prepared answer fails the test and names its caption.
  responder.SetOnUnanswered(
      [](const desktop::ui::TAsked& asked) { ADD_FAILURE() << asked.caption.toStdString(); });
  desktop::ui::TResponderScope scope(responder);
  std::vector<QString> errors;
  // SaveAs and PrintPages pass their errors to this handler. The previous handler is kept so it
  // can be put back.
  auto previousHandler = desktop::ui::SetExceptionHandler(
      [&](std::exception_ptr error) { errors.push_back(desktop::ui::ExceptionMessage(error)); });

  TReportPreview preview(report.Generate());
  // The pages are generated once, before the preview exists.
  EXPECT_EQ(detailRuns, 40);
  // A name with a format's extension; one without is saved as PDF.
  responder.AnswerFile(dir.filePath("list.csv"));
  EXPECT_TRUE(preview.SaveAs());
  // Exactly one save question was asked, and its filter lists the HTML extensions.
  ASSERT_EQ(responder.Asked().size(), 1u);
  EXPECT_TRUE(responder.Asked()[0].save);
  EXPECT_TRUE(responder.Asked()[0].filter.contains("|*.htm;*.html"));
  // A name without an extension is written as plain.pdf.
  responder.AnswerFile(dir.filePath("plain"));
  EXPECT_TRUE(preview.SaveAs());
  EXPECT_NE(RunTool("pdftotext '" + dir.filePath("plain.pdf").toStdString() + "' -").find("Name 040"),
            std::string::npos);
  QFile csv(dir.filePath("list.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  // One CRLF ends the heading line and one ends each of the 40 records.
  EXPECT_EQ(csv.readAll().count("\r\n"), 41);  // the headings and 40 records
  // No file chosen means the save is cancelled, and SaveAs returns false.
  responder.AnswerFile(std::nullopt);
  EXPECT_FALSE(preview.SaveAs());
  // The print is accepted, and the callback sends the printer's output to a PDF file for pdftotext
  // to read.
  responder.AnswerPrint(true, [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("printed.pdf"));
  });
  EXPECT_TRUE(preview.PrintPages());
  const std::string text = RunTool("pdftotext -layout '" + dir.filePath("printed.pdf").toStdString() + "' -");
  EXPECT_NE(text.find("Page 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Total Records"), std::string::npos);
  // A refused print dialog makes PrintPages return false.
  responder.AnswerPrint(false);
  EXPECT_FALSE(preview.PrintPages());
  // Failures are handed to the program's handler, not thrown.
  responder.AnswerFile("/nonexistent/folder/list.txt");
  EXPECT_FALSE(preview.SaveAs());
  // An unknown extension gets a message that lists the formats that can be written.
  responder.AnswerFile(dir.filePath("sheet.xls"));
  EXPECT_FALSE(preview.SaveAs());
  desktop::ui::SetExceptionHandler(previousHandler);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].contains("/nonexistent/folder/list.txt"));
  EXPECT_TRUE(errors[1].contains("PDF, PNG, JPEG, BMP, text, CSV or HTML"));
  // Every prepared answer was used.
  EXPECT_EQ(responder.PendingAnswers(), 0);
  EXPECT_EQ(detailRuns, 40);  // printing and saving never generate again
}

TEST_F(PreviewTest, MissingLogoRaisesOutOfPresentAndLeavesNoWindow) {
  auto ds = MakeContacts(3);
  TReport report;
  BuildList(report, ds.get());
  auto& logo = report.Band(TBandKind::Title)->Add<TReportImage>("Logo", 0, 0, 42.3, 31.8);
  QTemporaryDir dir;
  // The title's handler loads the logo only as the band prints, so the missing file fails inside
  // generation.
  report.Band(TBandKind::Title)->beforePrint = [&](TReportBand&, bool&) {
    logo.LoadFromFile(dir.filePath("Logo.JPG").toStdString());
  };
  bool opened = false;
  // Present throws before it opens a window, so this step runs only at processEvents, where it
  // finds no preview.
  Later([&] {
    opened = !TReportPreview::OpenPreviews().empty();
    for (TReportPreview* open : TReportPreview::OpenPreviews()) open->close();
  });
  EXPECT_THROW(report.Present(), EReportError);
  QApplication::processEvents();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(TReportPreview::OpenPreviews().empty());
  EXPECT_FALSE(ds->ControlsDisabled());
  // With the file present (another case of name), the same report runs.
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  // The file is saved as "logo.jpg" while the handler asks for "Logo.JPG", so the run shows that
  // the load finds it despite the case.
  ASSERT_TRUE(picture.save(dir.filePath("logo.jpg"), "JPEG"));
  // The folder presenter writes files instead of blocking in a window.
  SetReportPresenter(std::make_shared<TFolderPresenter>(dir.filePath("out").toStdString()));
  EXPECT_NO_THROW(report.Present());
  EXPECT_TRUE(logo.HasPicture());
}

// The window wants more height than a laptop's screen has: it opens inside
// the screen's free area, its bottom edge and scroll bar within reach, the
// page scrolling inside it.
TEST_F(PreviewTest, WindowOpensWithinTheScreen) {
  auto ds = MakeContacts(3);
  TReport report;
  BuildList(report, ds.get());
  TReportPreview preview(report.Generate());
  preview.show();
  ASSERT_NE(preview.screen(), nullptr);
  const QRect free = preview.screen()->availableGeometry();
  // The check means something only when the offscreen screen is shorter than 1000 pixels.
  ASSERT_LT(free.height(), 1000) << "the test screen is tall enough for the whole window";
  EXPECT_TRUE(free.contains(preview.geometry())) << preview.geometry().height() << " in " << free.height();
  // Fitting the screen must not shrink the window below half the free height.
  EXPECT_GT(preview.height(), free.height() / 2);
}

TEST_F(PreviewTest, EmptyReportSaysSoWithPrintAndSaveOff) {
  auto ds = MakeContacts(0);
  TReport report;
  BuildList(report, ds.get());
  report.printIfEmpty = false;
  TReportPreview preview(report.Generate());
  EXPECT_EQ(preview.PageCount(), 0);
  EXPECT_EQ(preview.PageText(), "No pages");
  EXPECT_FALSE(preview.CanPrint());
  // With no pages, printing and saving do nothing and return false.
  EXPECT_FALSE(preview.PrintPages());
  EXPECT_FALSE(preview.SaveAs());
}

TEST_F(PreviewTest, FolderPresenterWritesEachReportInOrder) {
  QTemporaryDir dir;
  auto folder = std::make_shared<TFolderPresenter>(dir.filePath("reports").toStdString());
  SetReportPresenter(folder);
  auto ds = MakeContacts(5);
  TReport report;
  BuildList(report, ds.get());
  report.Present();
  // '/', ':' and '*' in the title become '_' in the file name: "ID/Card: *" gives "ID_Card_ _".
  report.title = "ID/Card: *";
  // Print also goes through the folder presenter, which numbers the files by call.
  report.Print();
  TReport empty;
  empty.title = "Nothing";
  empty.beforePrint = [](TReport&, bool& print) { print = false; };
  // A cancelled run still takes number 003, but it writes only a text file.
  empty.Present();
  const std::string base = dir.filePath("reports/").toStdString();
  EXPECT_EQ(folder->Files(),
            (std::vector<std::string>{base + "001 Contact List.pdf", base + "001 Contact List.txt",
                                      base + "002 ID_Card_ _.pdf", base + "002 ID_Card_ _.txt",
                                      base + "003 Nothing.txt"}));
  QFile text(QString::fromStdString(base + "001 Contact List.txt"));
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_TRUE(text.readAll().contains("Total Records 5"));
  EXPECT_TRUE(TReportPreview::OpenPreviews().empty());
}


TEST_F(PreviewTest, PagesThatMayNotBeSavedArePrintedButReachNoFile) {
  auto ds = MakeContacts(3);
  TReport report;
  BuildList(report, ds.get());
  report.saveAllowed = false;
  QTemporaryDir dir;
  desktop::ui::TScriptedResponder responder;
  responder.SetOnUnanswered(
      [](const desktop::ui::TAsked& asked) { ADD_FAILURE() << asked.caption.toStdString(); });
  desktop::ui::TResponderScope scope(responder);

  TReportPreview preview(report.Generate());
  std::vector<std::string> actions;
  // Collects the text of every action in the preview. Print must be there and Save As must not.
  for (const QAction* action : preview.findChildren<QAction*>()) actions.push_back(action->text().toStdString());
  EXPECT_NE(std::find(actions.begin(), actions.end(), "Print"), actions.end());
  EXPECT_EQ(std::find(actions.begin(), actions.end(), "Save As"), actions.end());
  EXPECT_FALSE(preview.CanSave());
  // No question is asked, and any question would fail through SetOnUnanswered.
  EXPECT_FALSE(preview.SaveAs());  // asks nothing
  responder.AnswerPrint(true, [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("printed.pdf"));
  });
  EXPECT_TRUE(preview.PrintPages());
  EXPECT_NE(RunTool("pdftotext '" + dir.filePath("printed.pdf").toStdString() + "' -").find("Name 003"),
            std::string::npos);

  // Neither an export nor the folder presenter writes them; the error names the title only.
  const std::string csv = dir.filePath("list.csv").toStdString();
  // The document itself refuses export, not just the preview.
  EXPECT_THROW(TReportExporter::Export(preview.Document(), csv, TExportFormat::Csv), EReportError);
  EXPECT_THROW(TReportExporter::ToPdf(preview.Document(), dir.filePath("list.pdf").toStdString()), EReportError);
  auto folder = std::make_shared<TFolderPresenter>(dir.filePath("reports").toStdString());
  SetReportPresenter(folder);
  try {
    report.Present();
    ADD_FAILURE() << "written";
  } catch (const EReportError& e) {
    // The message names only the report's title.
    EXPECT_STREQ(e.what(), "\"Contact List\" may be printed but not saved to a file");
  }
  EXPECT_TRUE(folder->Files().empty());
  // Only the printed PDF reached the folder, and the reports folder was never created.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"printed.pdf"});
  EXPECT_FALSE(QDir(dir.filePath("reports")).exists());
}

// A long rich text memo: the run tells how far the value is read, the report
// shows it to its last line, and a run stopped there (the progress window's
// Cancel) shows and prints nothing and tells no error.
TEST_F(PreviewTest, ALongRichTextTellsItsProgressAndACancelledRunShowsNothing) {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}";
  int n = 0;
  while (rtf.size() < 160000) rtf += "\\pard Finding " + std::to_string(n++) + " {\\b gauge} {\\i out}\\par\r\n";
  rtf += "\\pard The last finding\\par}";
  auto ds = MakeContacts(2, {rtf});
  QTemporaryDir dir;
  auto folder = std::make_shared<TFolderPresenter>(dir.filePath("reports").toStdString());
  SetReportPresenter(folder);
  TReport report;
  report.title = "Findings";
  report.dataSet = ds.get();
  TReportBand& detail = report.AddBand(TBandKind::Detail, 10, "DetailBand1");
  detail.Add<TReportRichText>("Notes", 0, 0, 180, 10).field = "Notes";

  std::vector<size_t> told;
  // Receives the bytes read so far and the total, which is the value's size, and returns true to
  // go on.
  report.onRead = [&](size_t done, size_t total) {
    EXPECT_EQ(total, rtf.size());
    told.push_back(done);
    return true;
  };
  report.Present();
  EXPECT_GE(told.size(), 2u);
  // The folder holds a PDF and then a text file, and the text file is checked.
  ASSERT_EQ(folder->Files().size(), 2u);
  QFile text(QString::fromStdString(folder->Files()[1]));
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  const QByteArray shown = text.readAll();
  EXPECT_TRUE(shown.contains("Finding 0 gauge out"));
  EXPECT_TRUE(shown.contains("The last finding"));

  // Returning false cancels the read, so Generate throws EReportCancelled. Present and Print
  // absorb it, writing no file and opening no window.
  report.onRead = [](size_t, size_t) { return false; };
  EXPECT_THROW(report.Generate(), EReportCancelled);
  EXPECT_NO_THROW(report.Present());
  EXPECT_NO_THROW(report.Print());
  EXPECT_EQ(folder->Files().size(), 2u);
  EXPECT_TRUE(TReportPreview::OpenPreviews().empty());
}

// A memo longer than many pages, stretched over them as a rich text and as a
// word-wrapped field: the pages hold every line once, in order, and the
// band ends where the memo does.
TEST_F(PreviewTest, AMemoOfManyPagesShowsEveryLineOnceInOrder) {
  constexpr int kLines = 1500;
  std::string plain;
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}";
  for (int n = 0; n < kLines; ++n) {
    plain += "Finding " + std::to_string(n) + " closed\r\n";
    // The rich text holds the same words as the plain text, with "closed" in bold, so both export
    // as "Finding n closed".
    rtf += "\\pard Finding " + std::to_string(n) + " {\\b closed}\\par\r\n";
  }
  rtf += "}";
  for (bool rich : {true, false}) {
    SCOPED_TRACE(rich ? "rich text" : "data field");
    auto ds = MakeContacts(1, {rich ? rtf : plain});
    TReport report;
    report.title = "Findings";
    report.dataSet = ds.get();
    TReportBand& detail = report.AddBand(TBandKind::Detail, 10, "DetailBand1");
    if (rich) {
      detail.Add<TReportRichText>("Notes", 0, 0, 180, 10).field = "Notes";
    } else {
      auto& field = detail.Add<TReportDataField>("Notes", 0, 0, 180, 5);
      field.field = "Notes";
      field.wordWrap = true;
      field.stretch = true;
    }
    const TReportDocument document = report.Generate();
    EXPECT_GT(document.pages.size(), 20u);
    const QString text = QString::fromStdString(TReportExporter::ToText(document));
    qsizetype at = 0;
    // at moves past each line it finds, so every line must follow the one before it. The second
    // search from found + 1 checks that no line repeats. The trailing " closed" keeps "Finding 1
    // closed" from matching inside "Finding 10 closed".
    for (int n = 0; n < kLines; ++n) {
      const QString line = QStringLiteral("Finding %1 closed").arg(n);
      const qsizetype found = text.indexOf(line, at);
      ASSERT_GE(found, at) << "line " << n;
      EXPECT_EQ(text.indexOf(line, found + 1), -1) << "line " << n << " twice";
      at = found + line.size();
    }
  }

  // One line of a megabyte, word-wrapped: every word is on the pages.
  std::string words;
  // Words "w0 w1 ..." are added to one unbroken line until it passes 1 << 20 = 1048576 bytes, and
  // then "theend" closes it.
  for (int n = 0; words.size() < (size_t{1} << 20); ++n) words += "w" + std::to_string(n) + ' ';
  words += "theend";
  auto ds = MakeContacts(1, {words});
  TReport report;
  report.dataSet = ds.get();
  auto& field = report.AddBand(TBandKind::Detail, 10, "DetailBand1").Add<TReportDataField>("Notes", 0, 0, 180, 5);
  field.field = "Notes";
  field.wordWrap = true;
  field.stretch = true;
  const TReportDocument document = report.Generate();
  // The single line must wrap over more than 100 pages, with its first and last words both on
  // them.
  EXPECT_GT(document.pages.size(), 100u);
  const std::string text = TReportExporter::ToText(document);
  EXPECT_NE(text.find("w0 w1 w2"), std::string::npos);
  EXPECT_NE(text.find("theend"), std::string::npos);
}

}  // namespace
}  // namespace desktop::report
