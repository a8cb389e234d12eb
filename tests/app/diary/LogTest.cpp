#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <fstream>

#include "app/shell/DiaryDays.h"
#include "app/shell/Messages.h"
#include "app/shell/ToDoFile.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/DBMemo.h"
#include "tests/app/diary/DiaryFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;

class LogTest : public TDiaryTest {
 public:
  std::string ToDoPath() const { return home_ + "Data/ToDo.Txt"; }
  void WriteToDo(const std::string& bytes) { std::ofstream(ToDoPath(), std::ios::binary) << bytes; }
};

TEST_F(LogTest, ToDoFileBytesSurviveALoadAndASave) {
  struct TCase {
    const char* name;
    std::string file;
    std::string shown;  // the memo's text, UTF-8
    std::string saved;
  };
  const TCase cases[] = {
      {"Ctrl-Z ends the text", std::string("one\r\ntwo\x1athree", 13), "one\r\ntwo", "one\r\ntwo"},
      {"lone LF", "a\nb", "", "a\nb"},
      {"lone CR", "a\rb", "", "a\rb"},
      {"empty", "", "", ""},
      {"Windows-1252", "caf\xe9\r\n", "caf\xc3\xa9\r\n", "caf\xe9\r\n"},
  };
  MakeData(false);
  TMainForm& form = StartAs(1, "admin");
  for (const TCase& c : cases) {
    WriteToDo(c.file);
    form.LoadToDoList();
    if (!c.shown.empty()) {
      EXPECT_EQ(form.ToDo->Text().toStdString(), c.shown) << c.name;
    }
    std::filesystem::remove(ToDoPath());
    form.SaveToDoList();
    EXPECT_TRUE(std::filesystem::exists(ToDoPath())) << c.name;
    EXPECT_EQ(ReadFile(ToDoPath()), c.saved) << c.name;
  }
}

TEST_F(LogTest, TypedToDoTextReachesTheFileOnFileExit) {
  MakeData(false);
  WriteToDo("first");
  TMainForm& form = StartAs(1, "admin");
  form.ToDo->setFocus();
  form.ToDo->moveCursor(QTextCursor::End);
  QTest::keyClicks(form.ToDo, " and more");
  form.Exit1->trigger();
  EXPECT_EQ(ReadFile(ToDoPath()), "first and more");
}

TEST_F(LogTest, EnteringTheLogMakesTodayAndEndsOnTheLastRecord) {
  MakeData(false);
  AddDay("Pres", 2025, 3, 1, "   Message: hello\r\n");
  AddDay("Pres", 2025, 3, 9, "later");
  TMainForm& form = StartAs(1, "admin");
  EXPECT_EQ(PresToday(), "");
  ostrel::TOstrelTable& pres = *form.Data().Pres;
  EXPECT_EQ(pres.FieldByName("DATE")->AsDateTime(), platform::data::EncodeDate(2025, 3, 9));
  // Nothing tagged: the filtered log is empty.
  form.PresToggle->click();
  EXPECT_TRUE(pres.IsEmpty());
  EXPECT_EQ(desktop::ui::FontColour(form.PresToggle), QColor(255, 0, 0));
  form.PresToggle->click();
  EXPECT_FALSE(pres.IsEmpty());
  EXPECT_EQ(desktop::ui::FontColour(form.PresToggle), QColor(0, 255, 0));
  // Entering again with the filter on still finds today's record (hidden by it).
  form.PresToggle->click();
  form.TabPresEnter();
  EXPECT_EQ(CountRecords("Pres"), 3);
  EXPECT_TRUE(pres.IsEmpty());
  // A message logged meanwhile reaches today's record; the page stays filtered.
  TMessages(*form.Data().Names, pres).AppendToLog(platform::data::EncodeDate(2025, 3, 3), "logged\r\n");
  EXPECT_TRUE(pres.Filtered());
  EXPECT_TRUE(pres.IsEmpty());
  delete form_.data();
  EXPECT_EQ(PresToday(), "logged\r\n");
}

// Two workstations reaching a day that has no record yet at the same
// moment: the second one's insert meets the first one's record and takes it,
// so the day keeps one record and neither workstation sees an error.
TEST_F(LogTest, TwoWorkstationsMakingTheSameDayKeepOneRecord) {
  const char* const tables[] = {"Diary", "Pres"};
  const double day = platform::data::EncodeDate(2025, 3, 4);
  TOtherStation other(home_ + "Data", [&](TMainData& data, char which) {
    FindOrCreateDay(which == 0 ? *data.Diary : *data.Pres, day);
  });
  MakeData(false);
  {
    TMainData data;
    data.OpenDatabase(home_ + "Data", schema::kDefaultTablePassword);
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(tables[which]);
      ostrel::TOstrelTable& table = which == 0 ? *data.Diary : *data.Pres;
      // The other workstation makes the day after this one found it missing.
      bool ran = false;
      table.SetBeforeInsert([&](platform::data::TDataSet*) { ran = other.Run(static_cast<char>(which)); });
      EXPECT_NO_THROW(FindOrCreateDay(table, day));
      table.SetBeforeInsert({});
      EXPECT_TRUE(ran);
      EXPECT_TRUE(IsDayRecord(table, day));
      EXPECT_EQ(table.State(), platform::data::dsBrowse);
    }
    data.CloseDatabase();
  }
  EXPECT_EQ(other.End(), 0);
  for (const char* table : tables) {
    int records = 0;
    ForEachDay(table, [&](double date, const std::string&) { records += date == day; });
    EXPECT_EQ(records, 1) << table;
  }
}

// A time stamp on a day whose notes another workstation changed since this
// one showed them goes after the stored notes.
TEST_F(LogTest, ATimeStampAfterAnotherWorkstationsNoteKeepsBoth) {
  TOtherStation other(home_ + "Data", [](TMainData& data, char) {
    ostrel::TOstrelTable& diary = *data.Diary;
    FindOrCreateDay(diary, platform::data::EncodeDate(2025, 3, 3));
    diary.Edit();
    diary.FieldByName("Day")->SetAsString(diary.FieldByName("Day")->AsString() + "from the other one\r\n");
    diary.Post();
  });
  MakeData(false);
  AddDay("Diary", 2025, 3, 3, "mine\r\n");
  TMainForm& form = StartAs(1, "admin");
  ASSERT_TRUE(other.Run());
  EXPECT_NO_THROW(form.DaytimeDblClick());
  delete form_.data();
  EXPECT_EQ(other.End(), 0);
  EXPECT_EQ(DayText("Diary", 2025, 3, 3), "mine\r\nfrom the other one\r\n03/03/2025 14:05:09 ");
}

// The to-do file is the office's one list: what another workstation saved
// while this one had the list open is never overwritten.
TEST_F(LogTest, TheToDoListKeepsWhatAnotherWorkstationSaved) {
  struct TCase {
    const char* name;
    const char* typed;  // null: nothing typed here
    std::string saved;
    bool told;
  };
  const TCase cases[] = {
      {"nothing typed here", nullptr, "first\r\nfrom the other one", false},
      {"a line added here", "\r\nmine", "first\r\nfrom the other one\r\nmine", true},
  };
  TOtherStation other(home_ + "Data", [this](TMainData&, char) {
    std::ofstream(ToDoPath(), std::ios::binary) << "first\r\nfrom the other one";
  });
  MakeData(false);
  TMainForm& form = StartAs(1, "admin");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.Clear();
    WriteToDo("first");
    form.LoadToDoList();
    if (c.typed != nullptr) {
      form.ToDo->SetText(form.ToDo->Text() + c.typed);
      form.ToDo->document()->setModified(true);
    }
    ASSERT_TRUE(other.Run());
    if (c.told) responder_.AnswerMessage(mrOk);
    form.ToDoExit();
    EXPECT_EQ(ReadFile(ToDoPath()), c.saved);
    EXPECT_EQ(form.ToDo->Text().toStdString(), c.saved);
    EXPECT_EQ(Messages(), c.told ? std::vector<std::string>{TMainForm::kToDoMerged} : std::vector<std::string>{});
  }
  EXPECT_EQ(other.End(), 0);
}

// Two workstations each add a line and save at the same moment, round after
// round: the read, compare and write of each save is one step for the
// office, so every line of both stays, once, and a workstation that says
// it merged did not lose anything.
TEST_F(LogTest, ToDoLinesSavedAtOnceOnTwoWorkstationsAllStay) {
  constexpr int kRounds = 40;
  const QString path = QString::fromStdString(ToDoPath());
  TChildProcess other([&path](TChildProcess& self) {
    if (self.Receive() != 'r') return 1;
    QString stored = ReadToDoFile(path).value_or(QString());
    for (int round = 0; self.Receive() == 'g'; ++round) {
      stored = SaveToDoFile(path, stored, stored + "\r\nthere " + QString::number(round), true).Text;
      self.Send('d');
    }
    return 0;
  });
  MakeData(false);
  TMainForm& form = StartAs(1, "admin");
  WriteToDo("first");
  form.LoadToDoList();
  ASSERT_TRUE(other.Send('r'));
  for (int round = 0; round < kRounds; ++round) {
    form.ToDo->SetText(form.ToDo->Text() + "\r\nhere " + QString::number(round));
    form.ToDo->document()->setModified(true);
    responder_.AnswerMessage(mrOk);  // the merge notice, when this save comes second
    ASSERT_TRUE(other.Send('g'));
    form.ToDoExit();
    ASSERT_EQ(other.Receive(), 'd');
    for (const std::string& message : Messages()) EXPECT_EQ(message, TMainForm::kToDoMerged);
    responder_.Clear();
  }
  other.Send('q');
  EXPECT_EQ(other.Wait(), 0);
  const QStringList lines = QString::fromStdString(ReadFile(ToDoPath())).split("\r\n");
  EXPECT_EQ(lines.count(QStringLiteral("first")), 1);
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(lines.count("here " + QString::number(round)), 1) << round;
    EXPECT_EQ(lines.count("there " + QString::number(round)), 1) << round;
  }
  EXPECT_EQ(lines.size(), 1 + 2 * kRounds);
}

TEST_F(LogTest, LogSearchesStopOnAHitInTheFirstRecord) {
  MakeData(false);
  AddDay("Pres", 2025, 3, 1, "   Message: hello\r\n");
  AddDay("Pres", 2025, 3, 2, "   Message: other\r\n");
  TMainForm& form = StartAs(1, "admin");
  ostrel::TOstrelTable& pres = *form.Data().Pres;
  AnswerText("hello");
  form.RevScanPresBtn->click();
  EXPECT_EQ(Messages().size(), 0u);
  EXPECT_EQ(pres.FieldByName("DATE")->AsDateTime(), platform::data::EncodeDate(2025, 3, 1));
  EXPECT_EQ(form.MemoPres->SelStart(), 12);
  EXPECT_EQ(form.MemoPres->SelLength(), 5);
  responder_.AnswerMessage(mrOk);
  form.PriorPresBtn->click();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"No more entries were found.\r\n\r\nReturning to Today"}));
  EXPECT_EQ(pres.FieldByName("DATE")->AsDateTime(), platform::data::EncodeDate(2025, 3, 3));
}

TEST_F(LogTest, LogMemoRefusesCopyAndCutKeys) {
  MakeData(false);
  AddDay("Pres", 2025, 3, 3, "secret");
  TMainForm& form = StartAs(1, "admin");
  // In administrator mode the window's own guard lets these keys through.
  form.AdminMode = "y";
  struct TCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool refused;
  };
  const TCase cases[] = {
      {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, true},
      {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, true},
      {"Ctrl+numeric-pad 3", Qt::Key_3, Qt::ControlModifier | Qt::KeypadModifier, true},
      {"Ctrl+F9", Qt::Key_F9, Qt::ControlModifier, true},
      {"Ctrl+Shift+C", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false},
      {"Ctrl+3", Qt::Key_3, Qt::ControlModifier, false},
  };
  for (const TCase& c : cases) {
    responder_.Clear();
    if (c.refused) responder_.AnswerMessage(mrOk);
    QTest::keyClick(form.MemoPres, c.key, c.mods);
    EXPECT_EQ(Messages().size(), c.refused ? 1u : 0u) << c.name;
    if (c.refused) {
      EXPECT_EQ(Messages()[0], "You are NOT permitted to copy or cut.") << c.name;
    }
  }
}

}  // namespace
}  // namespace mavrel::test
