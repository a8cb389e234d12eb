// The about window's texts and the manual window: which manual loads, the
// administrator's manual refused outside administrator mode, a missing file,
// and printing that runs on over pages.
#include <QComboBox>
#include <QTextDocument>

#include "app/shell/AboutForm.h"
#include "app/shell/ManualForm.h"
#include "desktop/richtext/Rtf.h"
#include "tests/app/services/ServicesFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;

TEST(AboutTexts, VersionOsAndMemoryForms) {
  // Joins major, minor and patch with dots.
  EXPECT_EQ(VersionText(4, 0, 7).toStdString(), "4.0.7");
  EXPECT_EQ(ProgramVersionText(), VersionText(MAVREL_VERSION_MAJOR, MAVREL_VERSION_MINOR, MAVREL_VERSION_PATCH));

  struct TOsCase {
    TOsVersion os;
    const char* text;
  };
  // Positional fields end with major, minor, build and a description. With the flag true, the text
  // is "name major.minor (Build n: description)", and an empty description drops the ": ..." part.
  // With the flag false, only "name major.minor" is given and the description is ignored.
  const TOsCase oses[] = {
      {{"Linux", true, 6, 1, 0, "Debian GNU/Linux 12 (bookworm)"}, "Linux 6.1 (Build 0: Debian GNU/Linux 12 (bookworm))"},
      {{"Linux", true, 5, 15, 90, ""}, "Linux 5.15 (Build 90)"},
      {{"Linux", false, 0, 0, 0, "Debian"}, "Linux 0.0"},
  };
  for (const TOsCase& c : oses) EXPECT_EQ(OsText(c.os).toStdString(), c.text);

  struct TReleaseCase {
    const char* release;
    bool ok;
    int major, minor, build;
  };
  const TReleaseCase releases[] = {
      {"6.1.0-13-amd64", true, 6, 1, 0},
      {"5.15.90.1-microsoft-standard-WSL2", true, 5, 15, 90},
      {"6.8", true, 6, 8, 0},
      {"unknown", false, 0, 0, 0},
  };
  for (const TReleaseCase& c : releases) {
    int major = 0, minor = 0, build = 0;
    EXPECT_EQ(ParseKernelRelease(c.release, major, minor, build), c.ok) << c.release;
    // Outputs are checked only on success.
    if (c.ok) {
      EXPECT_EQ(std::vector<int>({major, minor, build}), std::vector<int>({c.major, c.minor, c.build}));
    }
  }

  // Bytes are divided by 1024 and grouped by commas, e.g. 1073197056 / 1024 = 1048044, shown as
  // "1,048,044 KB"; 2048 gives "2 KB".
  const std::pair<std::uint64_t, const char*> memories[] = {
      {1073197056ull, "1,048,044 KB"},
      {5ull << 30, "5,242,880 KB"},  // above what a 32-bit count holds
      {64ull << 30, "67,108,864 KB"},
      {2048, "2 KB"},
  };
  for (const auto& [bytes, text] : memories) EXPECT_EQ(MemoryText(bytes).toStdString(), text);
}

class ManualTest : public TServicesTest {
 protected:
  static std::string Rtf(const std::vector<std::string>& paragraphs) {
    // A minimal RTF with one font; each paragraph ends with \par, so paragraphs split on load.
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 ";
    for (const std::string& p : paragraphs) rtf += p + "\\par\n";
    return rtf + "}";
  }
  // The five manuals, each one line naming itself (the last in lower case).
  void WriteManuals() {
    // The order must match the selector's items, because choosing item i must show "Manual number
    // i". The lower-case last name checks that item 4 still loads.
    const char* names[] = {"Mavrel Manual.Rtf", "Mavrel Admin.Rtf", "Mavrel Columns.Rtf", "Mavrel Deployment.Rtf",
                           "mavrel fields.rtf"};
    for (int i = 0; i < 5; ++i) WriteFile(home_ + "Letters/" + names[i], Rtf({"Manual number " + std::to_string(i)}));
  }
  // Opens the manual window, runs `act` on it and closes it.
  void InManual(const std::function<void(TManualForm&)>& act) {
    // The dialog is modal, so it must be closed from inside the handler for Manual1Click to
    // return.
    TOnDialog<TManualForm> onManual([&](TManualForm& manual) {
      act(manual);
      manual.CloseBtn->click();
    });
    form_->Manual1Click();
    EXPECT_EQ(onManual.Seen, 1);
  }
  static void Choose(TManualForm& manual, int item) {
    manual.Selecta->setCurrentIndex(item);
    manual.SelectaChange();
  }
  // Trimmed so the trailing paragraph break does not enter comparisons.
  static std::string Shown(TManualForm& manual) { return manual.Manual->toPlainText().trimmed().toStdString(); }
};

TEST_F(ManualTest, AdministratorsManualIsRefusedOutsideAdministratorMode) {
  WriteManuals();
  StartPlain();
  InManual([&](TManualForm& manual) {
    EXPECT_EQ(Shown(manual), "Manual number 0");
    Choose(manual, 2);
    EXPECT_EQ(Shown(manual), "Manual number 2");
    // Queued before the refusal, because its message box is modal and needs an answer.
    responder_.AnswerMessage(mrOk);
    Choose(manual, 1);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Activate Administrator Rights to access this file.");
    // A refused choice keeps the previous manual on show.
    EXPECT_EQ(Shown(manual), "Manual number 2");
    manual.PrintBtn->click();
  });
  ASSERT_EQ(PrintedPdfs().size(), 1u);
  const std::string text = PdfText(PrintedPdfs()[0]);
  EXPECT_NE(text.find("Administrator Rights Required"), std::string::npos);
  // After a refusal, the printout carries the notice and none of the manual text.
  EXPECT_EQ(text.find("Manual number"), std::string::npos);
}

TEST_F(ManualTest, PrintGoesThroughThePreviewOnAMachineWithoutAPrinter) {
  WriteManuals();
  StartPlain();
  // Records how often a preview was presented and its page count, standing in for a machine
  // without a printer.
  auto noPrinter = std::make_shared<TNoPrinter>();
  desktop::report::SetReportPresenter(noPrinter);
  InManual([](TManualForm& manual) { manual.PrintBtn->click(); });
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(noPrinter->presented, 1);
  EXPECT_GE(noPrinter->pages, 1);
}

TEST_F(ManualTest, InAdministratorModeEveryManualLoads) {
  WriteManuals();
  TMainForm& form = StartPlain();
  // "y" switches administrator mode on, which unlocks item 1.
  form.AdminMode = "y";
  InManual([&](TManualForm& manual) {
    for (int item = 0; item < 5; ++item) {
      Choose(manual, item);
      EXPECT_EQ(Shown(manual), "Manual number " + std::to_string(item));
    }
  });
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ManualTest, AMissingManualShowsTheErrorAndTheWindowStillOpens) {
  StartPlain();
  // Answers the error box raised while the window opens.
  responder_.AnswerMessage(mrOk);
  std::string shown = "unset";
  InManual([&](TManualForm& manual) { shown = Shown(manual); });
  // The window still opens, with empty text.
  EXPECT_EQ(shown, "");
  ASSERT_TRUE(AskedError());
  EXPECT_NE(Messages()[0].find("Mavrel Manual.Rtf"), std::string::npos);
}

TEST_F(ManualTest, ALongManualPrintsEveryPageAndItsLastParagraph) {
  std::vector<std::string> paragraphs;
  // 151 paragraphs are expected to run to three pages, the last paragraph landing on page 3.
  for (int i = 1; i <= 150; ++i) paragraphs.push_back("Paragraph " + std::to_string(i) + " of the manual.");
  paragraphs.push_back("The last paragraph.");
  WriteFile(home_ + "Letters/Mavrel Manual.Rtf", Rtf(paragraphs));
  StartPlain();
  InManual([](TManualForm& manual) { manual.PrintBtn->click(); });
  ASSERT_EQ(PrintedPdfs().size(), 1u);
  const std::string pdf = PrintedPdfs()[0];
  EXPECT_EQ(PdfPages(pdf), 3);
  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("The last paragraph."), std::string::npos);
  EXPECT_NE(text.find("Page 3"), std::string::npos);
  EXPECT_NE(text.find("Software Information."), std::string::npos);
}

// Print from the manual window, a modal window, opens a preview that takes
// input: its own buttons page on, save a PDF and close it, and the manual
// window is back.
TEST_F(ManualTest, ThePreviewOfPrintTakesInputAndReturnsToTheManual) {
  std::vector<std::string> paragraphs;
  for (int i = 1; i <= 150; ++i) paragraphs.push_back("Paragraph " + std::to_string(i) + " of the manual.");
  WriteFile(home_ + "Letters/Mavrel Manual.Rtf", Rtf(paragraphs));
  StartPlain();
  // Uses the real preview window instead of the test presenter; the queued file answer is the save
  // dialog's PDF path.
  desktop::report::SetReportPresenter(std::make_shared<desktop::report::TWindowPresenter>());
  const QString pdf = QString::fromStdString(root_ + "/manual.pdf");
  responder_.AnswerFile(pdf);
  TPreviewUser user;
  bool back = false;
  InManual([&](TManualForm& manual) {
    // A real mouse click sends input through the modal manual window, not just the button's
    // signal.
    QTest::mouseClick(manual.PrintBtn, Qt::LeftButton);
    // Evaluated after the click returns, so the preview must have closed by then.
    back = manual.isVisible() && desktop::report::TReportPreview::OpenPreviews().empty();
  });
  // Three preview actions: page on, save, close.
  EXPECT_EQ(user.steps, 3);
  EXPECT_EQ(user.pageAfterNext.toStdString(), "Page 2 of 3");
  EXPECT_TRUE(back);
  EXPECT_EQ(PdfPages(pdf.toStdString()), 3);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ManualTest, TheInstalledManualsReadAsRichText) {
  for (const TManualItem& item : ManualItems()) {
    SCOPED_TRACE(item.FileName);
    QTextDocument document;
    // The item's index comes from its position in ManualItems(), whose contiguous storage makes
    // the pointer difference valid.
    TManualForm::LoadManual(ManualPath(MAVREL_FILES_DIR "/", static_cast<int>(&item - ManualItems().data())),
                            document);
    // More than 500 characters rules out a file that loads to almost nothing.
    EXPECT_GT(document.toPlainText().size(), 500);
  }
}

TEST_F(ManualTest, TheAboutWindowShowsVersionSystemAndMemory) {
  TMainForm& form = StartPlain();
  QString version, os, memory;
  TOnDialog<TAboutForm> onAbout([&](TAboutForm& about) {
    version = about.VerLab->text();
    os = about.OS->text();
    memory = about.PhysMem->text();
    about.CloseBtn->click();
  });
  form.About1Click();
  EXPECT_EQ(onAbout.Seen, 1);
  EXPECT_EQ(version, ProgramVersionText());
  // Compares against the same helpers run on this machine, so the test holds on any host.
  EXPECT_EQ(os, OsText(RunningOs()));
  EXPECT_EQ(memory, MemoryText(PhysicalMemory()));
  EXPECT_GT(PhysicalMemory(), 0u);
}

}  // namespace
}  // namespace mavrel::test
