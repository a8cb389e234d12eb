#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "platform/ui/ControlColours.h"
#include "platform/ui/DBMemo.h"
#include "tests/app/diary/DiaryFixture.h"

namespace mavrel::test {
namespace {

using platform::ui::mrOk;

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
  EXPECT_EQ(platform::ui::FontColour(form.PresToggle), QColor(255, 0, 0));
  form.PresToggle->click();
  EXPECT_FALSE(pres.IsEmpty());
  EXPECT_EQ(platform::ui::FontColour(form.PresToggle), QColor(0, 255, 0));
  // Entering again with the filter on still finds today's record (hidden by it).
  form.PresToggle->click();
  form.TabPresEnter();
  EXPECT_EQ(CountRecords("Pres"), 3);
  EXPECT_TRUE(pres.IsEmpty());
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
