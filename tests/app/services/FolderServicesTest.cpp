// The folder copies, the warning before a deletion that would leave one
// record, and the two outside programs started through a recording opener.
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <cstdlib>

#include "desktop/ui/IniFile.h"
#include "tests/app/services/ServicesFixture.h"

namespace mavrel::test {
namespace {

namespace fs = std::filesystem;
using desktop::ui::mrOk;
using desktop::ui::mrYesToAll;

// Adds three helpers that check what a handler left behind: every copied file with its contents, a
// stub program placed on PATH, and whether the deletion warning appeared.
class FolderServicesTest : public TServicesTest {
 protected:
  // Every file below `folder`, relative path -> bytes.
  std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> out;
    // A folder that does not exist gives an empty map instead of letting the directory iterator
    // throw, so a copy that never happened fails the comparison in the usual way.
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = ReadFile(e.path().string());
    return out;
  }
  static void MakeExecutable(const std::string& path) {
    // A script that exits at once, made executable (mode 0755) so that a search of PATH accepts it
    // as a program to start.
    WriteFile(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0755);
  }
  bool Warned() {
    // Looks through every recorded message for the warning's text, so other messages shown at the
    // same time do not change the result.
    for (const std::string& m : Messages())
      if (m.find("Do NOT completley empty databases (Grids)") != std::string::npos) return true;
    return false;
  }
};

TEST_F(FolderServicesTest, EachCopyGivesTheFolderByteForByte) {
  struct TCase {
    const char* folder;
    // Each case pairs a folder under home_ with the menu handler that copies it, called through a
    // pointer to member.
    void (TMainForm::*handler)();
  };
  const TCase cases[] = {{"Data", &TMainForm::CopyData1Click},
                         {"Forms", &TMainForm::CopyForms1Click},
                         {"Images", &TMainForm::CopyImages1Click}};
  TMainForm& form = StartPlain();
  // The length-taking string constructor keeps the embedded NUL, so the copy is checked on binary
  // bytes; the space in a name and the subfolder check naming and recursion.
  WriteFile(home_ + "Forms/F001.odt", std::string("form\0bytes", 10));
  WriteFile(home_ + "Images/Fig 1.jpg", "jpeg");
  WriteFile(home_ + "Images/sub/Fig 1.txt", "notes");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.folder);
    // Each folder gets its own target, so files from one copy never show up in another case's
    // comparison.
    const std::string target = root_ + "/backup-" + c.folder;
    responder_.AnswerFolder(QString::fromStdString(target));
    (form.*c.handler)();
    // The handler copies the folder itself into the chosen target, so the result sits at
    // target/<folder>.
    EXPECT_EQ(Files(target + "/" + c.folder), Files(home_ + c.folder));
    // Without this check, two empty trees would pass the equality above.
    EXPECT_FALSE(Files(target + "/" + c.folder).empty());
  }
  // The dialog starts in the backup folder and names what it copies.
  const desktop::ui::TAsked& asked = responder_.Asked().front();
  // front() is the first question asked, from the Data case, so its default and caption describe
  // the Data copy.
  EXPECT_EQ(asked.defaultValue.toStdString(), home_ + "DataBackUp/");
  EXPECT_EQ(asked.caption.toStdString(), "Copying " + home_ + "Data/ To : (Select)");
}

TEST_F(FolderServicesTest, CancelCopiesNothingAndAnExistingCopyIsAskedAbout) {
  TMainForm& form = StartPlain();
  const std::string target = root_ + "/backup";
  // A null answer cancels the folder dialog, and nothing may then be created in the target.
  responder_.AnswerFolder(std::nullopt);
  form.CopyData1Click();
  EXPECT_FALSE(fs::exists(target + "/Data"));

  responder_.AnswerFolder(QString::fromStdString(target));
  form.CopyData1Click();
  ASSERT_TRUE(fs::exists(target + "/Data/ToDo.Txt"));
  // A first copy into an empty target asks nothing.
  EXPECT_TRUE(Messages().empty());
  // Changing the copied file makes the next copy meet an existing file; Yes to All must overwrite
  // it with the source bytes.
  WriteFile(target + "/Data/ToDo.Txt", "older");
  responder_.AnswerFolder(QString::fromStdString(target));
  responder_.AnswerMessage(mrYesToAll);
  form.CopyData1Click();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("already contains a file named"), std::string::npos);
  EXPECT_EQ(ReadFile(target + "/Data/ToDo.Txt"), ReadFile(home_ + "Data/ToDo.Txt"));
}

TEST_F(FolderServicesTest, TheDataCopyTakesTheFolderInUseWithItsPendingEdit) {
  TMainForm& form = StartPlain();
  // A pending edit of the signed-in user's notes reaches the copy.
  TAppQuery& names = *form.Data().Names;
  // The edit is left unposted; the test expects the copy to hold the typed value anyway.
  names.Edit();
  names.FieldByName("Notes")->SetAsString("typed just now");
  const std::string target = root_ + "/backup";
  responder_.AnswerFolder(QString::fromStdString(target));
  form.CopyData1Click();
  ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
  // Opening the copied table directly needs the table password in the shared session. It is
  // dropped afterwards, with the table scoped so it closes first.
  session.AddTablePassword(schema::kDefaultTablePassword);
  bool found = false;
  {
    ostrel::TOstrelTable copy;
    copy.SetDatabaseName(target + "/Data");
    copy.SetTableName("Names");
    copy.Open();
    // found is built up over every record, because the signed-in user's row need not come first.
    for (copy.First(); !copy.Eof(); copy.Next()) found |= copy.FieldByName("Notes")->AsString() == "typed just now";
    copy.Close();
  }
  session.DropTablePassword(schema::kDefaultTablePassword);
  EXPECT_TRUE(found);

  // DataStr names another folder: that one is copied.
  WriteFile(home_ + "Data2/Names.DAT", "second");
  // With DataFolderName set to Data2, that folder is copied under its own name, and no Data folder
  // appears in the target.
  form.Settings().DataFolderName = "Data2";
  const std::string second = root_ + "/backup2";
  responder_.AnswerFolder(QString::fromStdString(second));
  form.CopyData1Click();
  EXPECT_EQ(ReadFile(second + "/Data2/Names.DAT"), "second");
  EXPECT_FALSE(fs::exists(second + "/Data"));
}

TEST_F(FolderServicesTest, DeletingWarnsOnlyWhenTwoRecordsAreLeft) {
  TMainForm& form = StartPlain();
  ostrel::TOstrelTable& level = *form.Data().Level;
  // The sample Level table starts with four records.
  ASSERT_EQ(level.RecordCount(), 4);
  // Records before each deletion: 4 and 3 (no warning), 2 (the warning), 1 (none).
  const bool warned[] = {false, false, true, false};
  // Each pass deletes the first record, and an Ok answer is scripted only for the deletion that
  // starts from two records.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(4 - i);
    responder_.Clear();
    if (warned[i]) responder_.AnswerMessage(mrOk);
    level.First();
    level.Delete();
    EXPECT_EQ(Warned(), warned[i]);
    EXPECT_EQ(level.RecordCount(), 3 - i);
  }
  EXPECT_EQ(CountRecords("Level"), 0);
}

TEST_F(FolderServicesTest, TheCalculatorStartsAsAnArgumentVector) {
  const std::string bin = root_ + "/bin";
  MakeExecutable(bin + "/galculator");
  MakeExecutable(bin + "/mycalc");
  // PATH is saved and then replaced with a folder that holds only the two stubs, so no calculator
  // installed elsewhere on the machine can be found.
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.c_str(), 1);
  struct TCase {
    const char* setting;  // null: none
    std::vector<std::string> started;  // empty: nothing starts, a message shows
  };
  // The cases are: no setting, where galculator is found on PATH; a setting split into words with
  // the quoted argument kept whole; a quoted absolute path that does not exist; and a bare name
  // that is not on PATH.
  const TCase cases[] = {
      {nullptr, {bin + "/galculator"}},
      {"mycalc --mode \"two words\"", {bin + "/mycalc", "--mode", "two words"}},
      {"\"/no/such/calc\" -x", {}},
      {"absent-calc", {}},
  };
  TMainForm& form = StartPlain();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(none)");
    // A case without a setting writes nothing, so the first case, with no setting, runs before any
    // setting exists in the file.
    desktop::ui::TIniFile ini(form.IniFileName);
    if (c.setting != nullptr) ini.WriteString("Detail", "Calculator", c.setting);
    opener_.started.clear();
    responder_.Clear();
    // Only the failing cases expect a message, so only they script an Ok answer.
    if (c.started.empty()) responder_.AnswerMessage(mrOk);
    form.Calculator1Click();
    if (c.started.empty()) {
      EXPECT_TRUE(opener_.started.empty());
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_NE(Messages()[0].find("No calculator was found."), std::string::npos);
    } else {
      ASSERT_EQ(opener_.started.size(), 1u);
      EXPECT_EQ(opener_.started[0], c.started);
    }
  }
  // No calculator anywhere on the path.
  ::setenv("PATH", (root_ + "/empty").c_str(), 1);
  desktop::ui::TIniFile(form.IniFileName).WriteString("Detail", "Calculator", "");
  opener_.started.clear();
  responder_.Clear();
  responder_.AnswerMessage(mrOk);
  form.Calculator1Click();
  EXPECT_TRUE(opener_.started.empty());
  EXPECT_EQ(Messages().size(), 1u);
  ::setenv("PATH", savedPath.c_str(), 1);
}

#if defined(MAVREL_PROGRAM_DIR) && defined(FRENWICK_DIR)
// The build tree as a README run leaves it: UpDate finds the built frenwick.
TEST_F(FolderServicesTest, BuildPutsFrenwickBesideMavrel) {
  // The build must put frenwick in the same directory as the program, because UpDate looks for it
  // there.
  EXPECT_EQ(std::string(FRENWICK_DIR), std::string(MAVREL_PROGRAM_DIR));
  TMainForm& form = StartPlain();
  form.ExecutableFolder = MAVREL_PROGRAM_DIR;
  form.UpDate1Click();
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(opener_.started.size(), 1u);
  EXPECT_EQ(opener_.started[0], std::vector<std::string>{std::string(MAVREL_PROGRAM_DIR) + "/frenwick"});
}
#endif

TEST_F(FolderServicesTest, UpDateStartsFrenwickBesideTheProgramAndCloses) {
  TMainForm& form = StartPlain();
  // The folder is created empty, so frenwick is missing from ExecutableFolder for the first click.
  const std::string bin = root_ + "/program";
  fs::create_directories(bin);
  form.ExecutableFolder = QString::fromStdString(bin);
  // Missing: a message, Mavrel stays open.
  responder_.AnswerMessage(mrOk);
  form.UpDate1Click();
  EXPECT_TRUE(opener_.started.empty());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find(bin + "/frenwick"), std::string::npos);
  EXPECT_TRUE(form.isVisible());
  // No settings file appears, which shows that the failure path neither closes the window nor
  // saves.
  EXPECT_FALSE(fs::exists(home_ + "mavrel.INI"));

  // Present: started by its absolute path, then the window closes through
  // FormClose (which writes the settings this workstation changed).
  MakeExecutable(bin + "/frenwick");
  // The changed setting shows up as Pix=No with a CRLF ending in the file, which shows that
  // closing wrote the settings.
  form.Settings().PixSetting = "No";
  form.UpDate1Click();
  ASSERT_EQ(opener_.started.size(), 1u);
  EXPECT_EQ(opener_.started[0], std::vector<std::string>{bin + "/frenwick"});
  EXPECT_NE(ReadFile(home_ + "mavrel.INI").find("Pix=No\r\n"), std::string::npos);
  // The window is deleted through a deferred delete; sending those posted events lets the guarded
  // form_ pointer turn null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form_.isNull());
}

}  // namespace
}  // namespace mavrel::test
