// The settings file and the registry key as the program reads them at
// start-up and writes them when it ends, and the configuration window.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/shell/ConfigForm.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/IniFile.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;
using desktop::ui::TRegistry;

// Adds helpers for the settings file in the test's program folder (home_, which SetUp points
// MAVREL_HOME at) and a way to shut the main window the way a user would.
class SettingsTest : public TShellTest {
 public:
  std::string Ini() { return ReadFile(home_ + "mavrel.INI"); }
  // Binary mode keeps the "\r\n" line ends as given, which the byte-for-byte comparisons below
  // rely on; any earlier file is replaced.
  void WriteIni(const std::string& bytes) {
    std::ofstream out(home_ + "mavrel.INI", std::ios::binary);
    out << bytes;
  }
  bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // Closes the window by its close box and lets it be freed.
  void CloseBox() {
    // The form is freed by a deferred delete, so posted DeferredDelete events are flushed before
    // checking that the QPointer form_ has gone null.
    ASSERT_TRUE(form_->Close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(form_.isNull());
  }
};

// With neither a settings file nor a registry key, the only question asked is the owner's name;
// cancelling it must still let start-up go on with built-in defaults.
TEST_F(SettingsTest, AFirstStartTakesTheDefaultsAndCreatesTheKey) {
  MakeData();
  CancelInput();  // the owner's name
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  EXPECT_EQ(form.Co->text().toStdString(), "CoStr");
  EXPECT_EQ(form.CoDet->text().toStdString(), "CoDetStr");
  EXPECT_EQ(form.ABN->text().toStdString(), "TIN");
  EXPECT_EQ(form.ABNLabel->text().toStdString(), "TIN");
  EXPECT_EQ(form.Settings().DataFolderName.toStdString(), "Data");
  EXPECT_EQ(form.LocalHead->StartColor(), QColor(Qt::blue));
  EXPECT_EQ(form.LocalHead->EndColor(), QColor(Qt::green));
  EXPECT_EQ(form.AdminBtn->StartColor(), QColor(Qt::green));  // buttons run the other way
  EXPECT_EQ(form.Co->font().family().toStdString(), "Arial");
  EXPECT_TRUE(form.OwnerName->font().bold());  // style 1
  // The key lives under XDG_CONFIG_HOME, which SetUp aimed at the test's own config folder.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/config/Corvane/Mavrel/key.reg"));
  EXPECT_FALSE(AskedError());
}

TEST_F(SettingsTest, TheIniKeepsWhatTheProgramDoesNotWriteByteForByte) {
  MakeData();
  KnownOwner();
  // Holds a comment line, a key the program does not know, odd spacing and quotes, and a whole
  // unknown section; all of it must survive the run unchanged.
  WriteIni(
      "; kept\r\n[Detail]\r\nTIN/ABN#=ABN\r\nMystery =  odd \"value\"  \r\nCoStr=Widgets\r\n\r\n"
      "[Font]\r\nCompanyFontStyle=19\r\nCompanyColor=clNavy\r\n[Elsewhere]\r\nk=v\r\n");
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  EXPECT_EQ(form.ABNLabel->text().toStdString(), "ABN");
  EXPECT_TRUE(form.Co->font().bold());  // 19 = 16 + 2 + 1: only the low four bits count
  EXPECT_TRUE(form.Co->font().italic());
  EXPECT_FALSE(form.Co->font().underline());
  // clNavy is read as a colour name and gives (0, 0, 0x80).
  EXPECT_EQ(form.Co->palette().color(QPalette::Text), QColor(0, 0, 0x80));
  EXPECT_EQ(form.Caption().toStdString(), " Mavrel  -   Registered Owner : Widgets");
  // Captured after start-up, so only what the close writes can make the two differ.
  const std::string before = Ini();
  CloseBox();
  // Nothing was changed here, so nothing is written: not even the style
  // read as 3, nor the keys that took their defaults.
  EXPECT_EQ(Ini(), before);
}

TEST_F(SettingsTest, AValueOfTheWrongKindFallsBackAlone) {
  MakeData();
  KnownOwner();
  {
    // Written straight into the store before start: integers where strings are read (Grad1Str,
    // FaxStr) and a colour name that names no colour, beside two good values.
    TRegistry reg;
    reg.OpenKey(kRegistryKey, true);
    reg.WriteInteger("Grad1Str", 5);
    reg.WriteString("Grad2Str", "clTeal");
    reg.WriteString("Addr1Str", "1 Main St");
    reg.WriteInteger("FaxStr", 7);
    reg.WriteString("Grad3Str", "no colour");
  }
  // Exactly one answer is queued, so a second error box would reach the responder's unanswered
  // hook and fail the test.
  responder_.AnswerMessage(mrOk);
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Registry Exception 01: Registry Read Error."});
  EXPECT_TRUE(AskedError());
  const TShellSettings& s = form.Settings();
  // Only the bad values take their defaults; the good neighbours (Grad2, Addr1) are kept, so one
  // failed read does not discard the rest.
  EXPECT_EQ(s.Grad1Colour.toStdString(), "clNavy");
  EXPECT_EQ(s.Grad2Colour.toStdString(), "clTeal");
  EXPECT_EQ(s.Grad3Colour.toStdString(), "$00BBFFFF");
  // The local heading's start colour follows Grad1, so it too shows the fallback navy.
  EXPECT_EQ(form.LocalHead->StartColor(), QColor(0, 0, 0x80));
  EXPECT_EQ(form.Addr1->text().toStdString(), "1 Main St");
  EXPECT_EQ(form.Fax->text().toStdString(), "Fax No");
  // Read after the failing values, proving reading goes on past a failure.
  EXPECT_EQ(form.OwnerName->text().toStdString(), "Ann");
}

TEST_F(SettingsTest, BothExitsStoreThisRunsValuesAndTheCaptionFollowsTheCompany) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  // Outside administrator mode the company's name cannot be typed over.
  EXPECT_TRUE(form.Co->isReadOnly());
  EXPECT_TRUE(form.ABN->isReadOnly());
  EXPECT_FALSE(form.Addr1->isReadOnly());
  // Outside administrator mode the font button only shows a refusal, answered here.
  responder_.AnswerMessage(mrOk);
  form.FontBtn4Click();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Administrator Privelleges Required"});
  // AdminMode is set directly and CoChange called by hand; the check below expects the company
  // field to be writable afterwards.
  form.AdminMode = "y";
  form.CoChange();
  QFont others("Liberation Mono", 11);
  others.setItalic(true);
  // Italic alone is expected to be stored as style 2, the same bit layout that made 19 read as
  // bold and italic.
  responder_.AnswerFont(others);
  form.FontBtn4Click();
  EXPECT_EQ(form.Email->font().family().toStdString(), "Liberation Mono");
  EXPECT_FALSE(form.Co->isReadOnly());
  form.Co->clear();
  QTest::keyClicks(form.Co, "Acme");
  // keyClicks types as a user would, and the settings are expected to follow each field at once,
  // without a save step.
  QTest::keyClicks(form.Addr1, "PO Box 9");
  form.ABN->setText("12 345");
  EXPECT_EQ(form.Settings().CompanyName.toStdString(), "Acme");
  // The caption is expected to pick up the new company name on the next show.
  form.Hide();
  form.Show();
  EXPECT_EQ(form.Caption().toStdString(), " Mavrel  -   Registered Owner : Acme");
  responder_.AnswerFont(QFont("Liberation Serif", 16));
  form.FontBtn1Click();
  // File > Exit writes the settings file; deleting the form afterwards is what writes the registry
  // values checked below.
  form.Exit1->trigger();
  delete form_.data();
  const std::string ini = Ini();
  EXPECT_TRUE(Contains(ini, "CoStr=Acme\r\n")) << ini;
  EXPECT_TRUE(Contains(ini, "ABN=12 345\r\n")) << ini;
  EXPECT_TRUE(Contains(
      ini, "[Font]\r\nOthersFont=Liberation Mono\r\nOthersSize=11\r\nOthersColor=$00000005\r\nOthersFontStyle=2\r\n"))
      << ini;
  EXPECT_FALSE(Contains(ini, "CompanyFont")) << "unchanged, so not written: " << ini;
  EXPECT_EQ(RegistryValue("Addr1Str"), "PO Box 9");
  EXPECT_EQ(RegistryValue("NameString"), "Ann");
  // A field left empty is still written, as an empty string rather than left absent.
  EXPECT_EQ(RegistryValue("EntryStr"), "");
  EXPECT_EQ(RegistryValue("OwnerNameFontStr"), "Liberation Serif");
  EXPECT_EQ(RegistryValue("OwnerNameSizeStr"), "16");
  EXPECT_EQ(RegistryValue("Grad1Str"), "(none)");  // the scheme is written by its own window only
  EXPECT_FALSE(AskedError());
}

// The settings file is the office's: a workstation started earlier that
// changed nothing puts nothing back at its exit, and one that changed a key
// writes that key alone, read afresh, so another's change stays beside it.
TEST_F(SettingsTest, AWorkstationWritesOnlyTheKeysItChanged) {
  const QString path = QString::fromStdString(home_ + "mavrel.INI");
  // Workstation A: started, then told to change the company and exit.
  TChildProcess other([&path](TChildProcess& self) {
    TShellSettings settings;
    if (self.Receive() != 's') return 1;
    {
      // The reading file object ends before the writing one is made, so the save works on the file
      // as it is at that moment.
      const desktop::ui::TIniFile ini(path);
      settings.LoadFontSettings(ini);
      if (!settings.LoadDetailSettings(ini)) return 2;
    }
    if (self.Receive() != 'x') return 3;
    settings.CompanyName = "New Co";
    desktop::ui::TIniFile ini(path);
    settings.SaveFontSettings(ini);
    settings.SaveDetailSettings(ini);
    self.Send('d');
    return 0;
  });
  MakeData();
  KnownOwner();
  WriteIni("[Detail]\r\nCoStr=Old Co\r\nPix=No\r\n[Font]\r\nCompanySize=12\r\n");
  TMainForm& form = Start(As(1));  // workstation B
  ASSERT_FALSE(form.Terminated());
  ASSERT_TRUE(other.Send('s') && other.Send('x'));
  ASSERT_EQ(other.Receive(), 'd');
  EXPECT_EQ(other.Wait(), 0);
  // A changed only the company, so Pix and CompanySize stay, and none of A's defaults are added.
  EXPECT_EQ(Ini(), "[Detail]\r\nCoStr=New Co\r\nPix=No\r\n[Font]\r\nCompanySize=12\r\n");
  // B changes the other details' font (written when chosen) and leaves by File > Exit.
  form.AdminMode = "y";
  responder_.AnswerFont(QFont("Liberation Mono", 11));
  form.FontBtn4Click();
  const std::string afterFont = Ini();
  // The font keys are appended inside [Font], and A's "New Co" stays: B does not put back the "Old
  // Co" it read at start.
  EXPECT_TRUE(Contains(afterFont, "[Detail]\r\nCoStr=New Co\r\nPix=No\r\n[Font]\r\nCompanySize=12\r\nOthersFont=Liberation Mono\r\nOthersSize=11\r\n")) << afterFont;
  form.Exit1->trigger();
  delete form_.data();
  // B changed nothing else, so its exit leaves the file exactly as the font choice left it.
  EXPECT_EQ(Ini(), afterFont);
  EXPECT_EQ(RegistryValue("NameString"), "Ann");  // the workstation's own store is written as before
}

TEST_F(SettingsTest, AValueTheStoreRefusesIsToldOnceAndTheRestAreWritten) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  form.Addr1->setText("First");
  form.Fax->setText("Fax 1");
  form.WPhone->setText("Last");
  // Refuses two of the values to be written; one answer is queued, so a second box for the second
  // refusal would fail the test.
  form.Settings().BeforeRegistryWrite = [](const QString& name) {
    if (name == "EmailStr" || name == "HPhoneStr") throw desktop::ui::ERegistryException("refused");
  };
  responder_.AnswerMessage(mrOk);
  CloseBox();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Registry Exception 02: Registry Read Error."});
  EXPECT_EQ(RegistryValue("Addr1Str"), "First");
  EXPECT_EQ(RegistryValue("FaxStr"), "Fax 1");
  EXPECT_EQ(RegistryValue("WPhoneStr"), "Last");
  // ServicesSizeStr is still written despite the refusals, so the write goes on after a failure.
  EXPECT_EQ(RegistryValue("ServicesSizeStr"), "10");
  // A refused value is simply absent from the store.
  EXPECT_EQ(RegistryValue("EmailStr"), "(none)");
}

TEST_F(SettingsTest, TheConfigurationWindowStoresItsChoicesAndTheyHoldAfterARestart) {
  MakeData();
  KnownOwner();
  {
    TMainForm& form = Start(As(1));
    ASSERT_FALSE(form.Terminated());
    form.AdminMode = "y";
    {
      // Scoped so the window is gone before the main form's next activation.
      TConfigForm config(form);
      EXPECT_EQ(config.FiscalSel->currentText().toStdString(), "Calendar");
      EXPECT_EQ(config.PeriodSel->currentText().toStdString(), "3 Months");
      config.DFormat->setCurrentIndex(1);
      // Changing the date format warns at once and takes effect in the settings right away.
      responder_.AnswerMessage(mrOk);  // the restart warning
      config.DFormatChange();
      EXPECT_EQ(form.Settings().DateFormatSetting.toStdString(), "mm/dd/yyyy");
      config.FiscalSel->setCurrentIndex(1);
      config.FiscalSelChange();
      config.PeriodSel->setCurrentIndex(2);
      config.PeriodSelChange();
      config.TinSel->setCurrentIndex(0);
      config.TinSelChange();
      config.N1->setText("Size");
      config.Show();
      responder_.AnswerMessage(mrOk);  // " Close and re-start ..."
      ASSERT_TRUE(config.Close());
      // The remaining choices show in the main form once the window closes.
      EXPECT_EQ(form.Settings().AlphaHeading.toStdString(), "Size");
      EXPECT_EQ(form.ABNLabel->text().toStdString(), "ABN");
    }
    // The next activation takes the new date format.
    form.Activate();
    EXPECT_EQ(platform::data::FormatSettings().ShortDateFormat, "mm/dd/yyyy");
    const std::string ini = Ini();
    for (const char* key :
         {"DateFormat=mm/dd/yyyy", "FiscalYr=Fin", "Period=6", "TIN/ABN#=ABN", "Alpha=Size"})
      EXPECT_TRUE(Contains(ini, key)) << key;
    CloseBox();
  }
  // Put back to the default so the second start must read the chosen format from the file.
  platform::data::FormatSettings().ShortDateFormat = "dd/mm/yyyy";
  TMainForm& again = Start(As(1));
  ASSERT_FALSE(again.Terminated());
  EXPECT_EQ(again.Settings().FiscalYear.toStdString(), "Fin");
  EXPECT_EQ(platform::data::FormatSettings().ShortDateFormat, "mm/dd/yyyy");
  TConfigForm config(again);
  // The stored "Fin" is shown in the list as "June - July".
  EXPECT_EQ(config.FiscalSel->currentText().toStdString(), "June - July");
  EXPECT_EQ(config.PeriodSel->currentText().toStdString(), "6 Months");
  EXPECT_EQ(config.N1->text().toStdString(), "Size");
  // Outside administrator mode the headings are read-only and the lists only tell.
  EXPECT_TRUE(config.N1->isReadOnly());
  // The new form is not in administrator mode, so the list's change only shows a notice.
  responder_.AnswerMessage(mrOk);
  config.TinSelChange();
  EXPECT_EQ(Messages().back(), "Set by Administrator");
  // Messages accumulate over both starts: the restart warning, the close notice, and this refusal.
  EXPECT_EQ(Messages().size(), 3u);
}

TEST_F(SettingsTest, AConfigurationTheFileCannotTakeIsToldAndTheChoicesStay) {
  MakeData();
  KnownOwner();
  TMainForm& form = Start(As(1));
  ASSERT_FALSE(form.Terminated());
  form.AdminMode = "y";
  // Stands for a settings file that cannot be replaced (also for root).
  std::filesystem::create_directory(home_ + "mavrel.INI");
  {
    TConfigForm config(form);
    config.DFormat->setCurrentIndex(1);
    config.Show();
    // One answer for the save error, one for the close notice.
    responder_.AnswerMessage(mrOk);
    responder_.AnswerMessage(mrOk);
    ASSERT_TRUE(config.Close());
  }
  ASSERT_EQ(Messages().size(), 2u);
  // rfind with position 0 tests that the message starts with this text; the rest may vary.
  EXPECT_EQ(Messages()[0].rfind("Exception 12: Failed to save to IniFile.", 0), 0u) << Messages()[0];
  EXPECT_EQ(responder_.Asked()[0].type, desktop::ui::mtError);
  EXPECT_EQ(Messages()[1], " Close and re-start the program if you have made changes!");
  // The choice stays in memory even though the file could not take it.
  EXPECT_EQ(form.Settings().DateFormatSetting.toStdString(), "mm/dd/yyyy");
  // Removing the directory lets the menu's run below save again.
  std::filesystem::remove(home_ + "mavrel.INI");
  // The menu's road: the window, then the hint about moved columns.
  QTimer::singleShot(0, [] { desktop::ui::TForm::ActiveForm()->Close(); });
  responder_.AnswerMessage(mrOk);
  responder_.AnswerMessage(mrOk);
  form.Program1Click();
  EXPECT_EQ(Messages().back(),
            "If Grid Columns were previously moved, then it may be necessary to re-start this program.");
}

}  // namespace
}  // namespace mavrel::test
