// The contacts grid and the record tools: numbering across two processes,
// Enter navigation, links, pictures, replication, the diary line, the code
// listing and the filtering demonstration.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <set>

#include "app/shell/MainData.h"
#include "desktop/ui/PageControl.h"
#include "tests/app/shell/ClientsFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using Refs_t = std::vector<int>;
using desktop::ui::mrNo;
using desktop::ui::mrOk;
using desktop::ui::mrYes;

class ClientsToolsTest : public TClientsTest {
 public:
  // Appends a contact through the program's query (its Ref from the post).
  static void AppendContact(TAppQuery& names, const std::string& surname) {
    // Append puts the query into insert state and only Post writes the row. The Ref is left to
    // whatever before-post handler the query carries, so in the child it is the one set by
    // BeginNumbering.
    names.Append();
    names.FieldByName("Surname")->SetAsString(surname);
    names.FieldByName("FirstName")->SetAsString("T");
    names.Post();
  }
};

// Both processes append fifteen contacts each to the same stored table. The map of Refs then holds
// 13 + 2 × 15 = 43 distinct keys and its highest key is 43, so no two posts shared a Ref and none
// was skipped.
TEST_F(ClientsToolsTest, TwoProcessesNumberNewContactsApart) {
  StartClients();
  // The data opened by StartClients is deleted before the child is created, and Start below opens
  // it again for the parent.
  delete form_.data();
  constexpr int kEach = 15;
  // The child opens its own files after the fork, as a second workstation.
  TChildProcess child([&](TChildProcess& self) {
    // The child blocks until the parent's window is up and sends 'g'. Any other byte ends it with
    // exit code 1, which the Wait check reports.
    if (self.Receive() != 'g') return 1;
    TMainData data;
    data.OpenDatabase(home_ + "Data", schema::kDefaultTablePassword);
    TContacts contacts(*data.Names, *data.Database1);
    // BeginNumbering gives the Ref inside the post and EndNumbering(true) runs after it, so every
    // row the child appends goes through that pair.
    data.Names->SetBeforePost([&](platform::data::TDataSet*) {
      data.Names->FieldByName("Ref")->SetAsInteger(contacts.BeginNumbering());
    });
    data.Names->SetAfterPost([&](platform::data::TDataSet*) { contacts.EndNumbering(true); });
    for (int i = 0; i < kEach; ++i) AppendContact(*data.Names, "Child");
    data.CloseDatabase();
    return 0;
  });
  TMainForm& form = Start(As(1));
  // Only after this byte do both processes append at the same time, the parent through the
  // window's own query.
  child.Send('g');
  for (int i = 0; i < kEach; ++i) AppendContact(*form.Data().Names, "Parent");
  // Wait returns the child's exit code. 0 means it received 'g', appended all fifteen and closed
  // its database.
  EXPECT_EQ(child.Wait(), 0);
  // The parent's data is deleted again before Stored reads the table outside the program.
  delete form_.data();
  const std::map<int, std::string> surnames = Stored("Surname");
  EXPECT_EQ(surnames.size(), 13u + 2 * kEach);
  EXPECT_EQ(surnames.rbegin()->first, 13 + 2 * kEach);
}

TEST_F(ClientsToolsTest, AContactStillBeingTypedAtCloseIsDroppedCleanly) {
  // Closing the data cancels the unposted contact after the window's
  // contacts object has gone: its cancel event must not reach it.
  TMainForm& form = StartClients();
  // Setting a surname on an appended row leaves an unposted record. Deleting the data must cancel
  // it without touching the contacts object already gone.
  TAppQuery& names = *form.Data().Names;
  names.Append();
  names.FieldByName("Surname")->SetAsString("Halfway");
  delete form_.data();
  // Only the 13 posted contacts remain, and the half-typed one is not written.
  EXPECT_EQ(Stored("Surname").size(), 13u);
}

TEST_F(ClientsToolsTest, EnterWalksTheCellsAndPictureModeAndEmptyWeb) {
  TMainForm& form = StartClients();
  AdminOn();
  form.NamesCombo->setCurrentIndex(TContacts::kOrderRef);
  Choose(TContacts::kAll, "");
  TAppQuery& names = *form.Data().Names;
  names.First();
  // The cursor is put on Ref 1 (first under the Ref order) in the last column, so a forward Enter
  // has to wrap to the next record.
  form.SetNamesColumn("DOB");  // the last column
  // The argument is the Shift state. Without Shift, Enter in the last column goes to the first
  // column, Grade, of the next record by Ref, 2.
  EXPECT_TRUE(form.NamesGridEnter(false));
  EXPECT_EQ(names.FieldByName("Ref")->AsInteger(), 2);
  EXPECT_EQ(CurrentField().toStdString(), "Grade");
  // With Shift it steps back across the record boundary, from Grade of Ref 2 to DOB of Ref 1.
  EXPECT_TRUE(form.NamesGridEnter(true));
  EXPECT_EQ(names.FieldByName("Ref")->AsInteger(), 1);
  EXPECT_EQ(CurrentField().toStdString(), "DOB");
  // A second Shift+Enter stays on Ref 1 and moves one column left, to Title.
  EXPECT_TRUE(form.NamesGridEnter(true));
  EXPECT_EQ(CurrentField().toStdString(), "Title");
  // The key itself reaches the handler with its Shift state.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  // A real Return press without modifiers, sent to the grid's view, moves forward from Title to
  // DOB, as NamesGridEnter(false) would.
  QCoreApplication::sendEvent(form.NamesGrid->View(), &enter);
  EXPECT_EQ(CurrentField().toStdString(), "DOB");

  // The picture double click asks a question. No stores "No" in PixSetting and turns AutoDisplay
  // off, and Yes stores "Yes" and turns it on.
  responder_.AnswerMessage(mrNo);
  form.PixDblClick();
  EXPECT_EQ(form.Settings().PixSetting.toStdString(), "No");
  EXPECT_FALSE(form.Pix->AutoDisplay());
  responder_.AnswerMessage(mrYes);
  form.PixDblClick();
  EXPECT_EQ(form.Settings().PixSetting.toStdString(), "Yes");
  EXPECT_TRUE(form.Pix->AutoDisplay());

  responder_.AnswerMessage(mrOk);
  // Without a web address the button only shows a message, and opener_ records nothing.
  form.IEbtnClick();  // Ref 1 has no web address
  EXPECT_EQ(Messages().back(), "No Web Address available in Client Grid.");
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(ClientsToolsTest, LinksOpenOnlyWebAndPlainMailAddresses) {
  TMainForm& form = StartClients();
  struct TCase {
    const char* field;
    const char* value;
    const char* opened;  // "" when refused
  };
  const TCase cases[] = {
      {"Web", "www.x.org", "http://www.x.org"},
      {"Web", "https://x", "https://x"},
      {"Web", "file:///etc/passwd", ""},
      {"Web", "javascript:alert(1)", ""},
      {"Email", "a@b.c", "mailto:a@b.c"},
      {"Email", "a@b.c?attach=x", ""},
  };
  form.NamesCombo->setCurrentIndex(TContacts::kOrderRef);
  Choose(TContacts::kAll, "");
  TAppQuery& names = *form.Data().Names;
  // Moved columns still open by their field.
  form.NamesGrid->Columns().Move(form.NamesGrid->Columns().ColumnOf("Web")->Index(), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case edits and posts Ref 1, first under the Ref order, before the double click.
    names.First();
    names.Edit();
    names.FieldByName(c.field)->SetAsString(c.value);
    names.Post();
    opener_.opened.clear();
    responder_.Clear();
    // An empty expected address marks a refusal, which shows one message that needs an OK answer.
    const bool refused = *c.opened == '\0';
    if (refused) responder_.AnswerMessage(mrOk);
    form.SetNamesColumn(c.field);
    form.NamesGridDblClick();
    if (refused) {
      EXPECT_TRUE(opener_.opened.empty());
      // The refusal message differs by field: 05 for Web, 06 for Email.
      EXPECT_EQ(Messages(), std::vector<std::string>{std::string(c.field) == "Web"
                                                          ? "Exception 05: Could Not Open Web Address."
                                                          : "Exception 06: Could Not Open Email Address."});
    } else {
      EXPECT_EQ(opener_.opened, std::vector<std::string>{c.opened});
    }
  }
}

TEST_F(ClientsToolsTest, ModesGuardNotesAndPasswords) {
  TMainForm& form = StartClients();
  form.TabClientsShow();
  TAppQuery& names = *form.Data().Names;
  names.First();
  const std::string before = names.FieldByName("Notes")->AsString();
  // Outside administrator mode the double click leaves Notes as they were, and the Password column
  // stays hidden.
  form.ClientNotesDblClick();
  EXPECT_EQ(names.FieldByName("Notes")->AsString(), before);
  EXPECT_FALSE(form.NamesGrid->Columns().ColumnOf("Password")->Visible());

  AdminOn();
  form.ClientNotesDblClick();
  EXPECT_EQ(names.FieldByName("Notes")->AsString(), "03/03/2025 14:05:09 ");
  // The stored password shows as one "*" in the grid while its edit text is empty.
  EXPECT_EQ(names.FieldByName("Password")->DisplayText(), "*");
  EXPECT_EQ(names.FieldByName("Password")->Text(), "");  // the editor never shows it
  form.SetNamesColumn("Password");
  QTableView* view = form.NamesGrid->View();
  // Opening the editor on the Password cell must create exactly one line edit, capped at 10
  // characters and starting empty.
  view->edit(view->currentIndex());
  const QList<QLineEdit*> editors = view->findChildren<QLineEdit*>();
  ASSERT_EQ(editors.size(), 1);
  EXPECT_EQ(editors[0]->maxLength(), 10);
  EXPECT_TRUE(editors[0]->text().isEmpty());

  // Group on a copied result (a title sort on Password) still clears the old tags.
  form.SetNamesColumn("Password");
  // A title sort on Password turns the flashing mark on. Group "SUP" must still clear the tags of
  // the records shown and then tag only 5 and 9.
  form.NamesGridTitleClick();
  ASSERT_TRUE(Flashing());
  Choose(TContacts::kGroup, "SUP");
  EXPECT_EQ(TaggedRefs("y"), (Refs_t{5, 9}));
}

// A double click on the notes stamps the time after what the box holds:
// text typed there and not yet written is kept, on the screen and in the table.
TEST_F(ClientsToolsTest, TheNotesStampFollowsWhatTheBoxHolds) {
  struct TCase {
    const char* stored;
    const char* typed;
    const char* expected;
  };
  // An empty box gets the stamp straight after the typed text plus CR LF. A stored note gets CR LF
  // between each part, with typed text kept between the note and the stamp.
  const TCase cases[] = {
      {"", "Call back Tuesday", "Call back Tuesday\r\n03/03/2025 14:05:09 "},
      {"Old note", "\nCall back", "Old note\r\nCall back\r\n03/03/2025 14:05:09 "},
      {"Old note", "", "Old note\r\n03/03/2025 14:05:09 "},
  };
  TMainForm& form = StartClients();
  // The Clients page is made active and events are processed, so the notes box is shown and can
  // take focus and key clicks.
  form.PageControl->SetActivePage(form.TabClients);
  AdminOn();
  QCoreApplication::processEvents();
  TAppQuery& names = *form.Data().Names;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.stored + std::string(" + ") + c.typed);
    names.First();
    const int ref = names.FieldByName("Ref")->AsInteger();
    names.Edit();
    names.FieldByName("Notes")->SetAsString(c.stored);
    names.Post();
    form.ClientNotes->setFocus();
    // Typing starts at the end, so typed text follows the stored note.
    form.ClientNotes->moveCursor(QTextCursor::End);
    for (char ch : std::string(c.typed)) {
      // A newline is sent as a Return key so the box applies its own line break, while other
      // characters are typed one at a time.
      if (ch == '\n') {
        QTest::keyClick(form.ClientNotes, Qt::Key_Return);
      } else {
        QTest::keyClicks(form.ClientNotes, QString(QChar(ch)));
      }
    }
    QTest::mouseDClick(form.ClientNotes->viewport(), Qt::LeftButton);
    EXPECT_EQ(form.ClientNotes->Text().toStdString(), c.expected);
    // Contact reads the stored row, so the typed text the box held unposted has been written
    // together with the stamp.
    EXPECT_EQ(Contact(ref, "Notes"), c.expected);
  }
  // None of the three cases raises a message.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ClientsToolsTest, DroppedPictureIsStoredAsBitmapWithoutTheClipboard) {
  TMainForm& form = StartClients();
  const QString dir = QString::fromStdString(root_);
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(dir + "/face.jpg", "JPG"));
  // A text file with no image content, used for the unsupported-file refusal.
  std::ofstream(root_ + "/note.txt") << "not a picture";
  // A known clipboard text, so the last check shows the drop did not pass the picture through the
  // clipboard.
  QGuiApplication::clipboard()->setText("keep me");
  form.NamesCombo->setCurrentIndex(TContacts::kOrderRef);
  Choose(TContacts::kAll, "");
  TAppQuery& names = *form.Data().Names;
  names.First();
  auto stored = [&] { return names.FieldByName("Pix")->AsString(); };

  // Outside administrator mode the drop is ignored without a message.
  form.DropPictureFile({dir + "/face.jpg"});  // outside administrator mode
  EXPECT_TRUE(stored().empty());
  AdminOn();
  responder_.AnswerMessage(mrOk);
  // Two files in one drop are refused, and so is the text file. Each refusal needs an OK.
  form.DropPictureFile({dir + "/face.jpg", dir + "/face.jpg"});
  responder_.AnswerMessage(mrOk);
  form.DropPictureFile({dir + "/note.txt"});
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(Messages(), (std::vector<std::string>{"You can drop only one image file at a time!",
                                                  "Unsupported image file, or not an image!"}));
  form.DropPictureFile({dir + "/face.jpg"});
  // "BM" is the signature of a Windows bitmap, so the JPG was converted. The check is made both in
  // the query and in the stored row.
  EXPECT_EQ(stored().substr(0, 2), "BM");
  EXPECT_EQ(Contact(1, "Pix").substr(0, 2), "BM");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "keep me");
}

TEST_F(ClientsToolsTest, ReplicateDiaryListingAndDemo) {
  TMainForm& form = StartClients();
  AdminOn();
  form.NamesCombo->setCurrentIndex(TContacts::kOrderRef);
  Choose(TContacts::kAll, "");
  TAppQuery& names = *form.Data().Names;
  // Ref 13 has no EntryDate, so the copy's filled EntryDate comes from the replication itself.
  names.Last();  // Ref 13: no EntryDate
  // Ref 13 is copied to Ref 14 with Tag "X", the same surname and notes, an empty ID, and
  // HighestNamesRef raised to 14.
  form.RepeatNameBtnClick();
  EXPECT_EQ(Contact(14, "Tag"), "X");
  EXPECT_EQ(Contact(14, "Surname"), "Brennan");
  EXPECT_EQ(Contact(14, "Notes"), "the fair");
  EXPECT_EQ(Contact(14, "EntryDate"), "04/03/2025");
  EXPECT_EQ(Contact(14, "ID"), "");
  EXPECT_EQ(form.HighestNamesRef, 14);

  // The diary line of a contact without company or phones.
  names.First();
  // The diary line is written into the Day field of the Diary table, and the page switches to
  // Diary. For Ref 1 it ends with the user's name and two line breaks.
  form.ToDiaryBtnClick();
  EXPECT_EQ(form.PageControl->ActivePage(), form.TabDiary);
  const std::string day = form.Data().Diary->FieldByName("Day")->AsString();
  EXPECT_NE(day.find("03/03/2025 14:05:09  Mavrel Administrator\r\n\r\n"), std::string::npos) << day;

  form.NamesCombo->setCurrentIndex(TContacts::kOrderSurname);
  int shown = 0;
  // The display is replaced by a counter, so the listing must call it exactly once.
  form.ShowHelpText = [&](TMainForm&) { ++shown; };
  form.ListNamesBtnClick();
  EXPECT_EQ(shown, 1);
  const char* golden =
      "Clients  Grouping :\r\nRecords\tCODE\t\tCAT\t\tGROUP\r\n\r\n"
      "6     \t\t        \t\t     \t\t        \r\n"
      "2     \t\t        \t\t     \t\tCLI     \r\n"
      "2     \t\t        \t\t     \t\tPROD    \r\n"
      "1     \t\t        \t\t     \t\tQA      \r\n"
      "1     \t\t        \t\t     \t\tSUP     \r\n"
      "1     \t\ts1      \t\tA    \t\tCLI     \r\n"
      "1   \t\ts1      \t\tA    \t\tSUP     ";
  // The group counts 6+2+2+1+1+1+1 add to 14, every contact after the replication, grouped by
  // code, category and group.
  EXPECT_EQ(form.HelpText.toStdString(), golden);
  EXPECT_EQ(form.NamesCombo->currentIndex(), TContacts::kOrderSurname);
  // The listing leaves the order on Surname and the ORDER clause on the four surname-order fields.
  EXPECT_EQ(names.SQL()[1], "ORDER by Surname,FirstName,Company,EntryDate");

  // The demonstration: cancelled changes nothing; accepted, it walks its ten messages.
  responder_.Clear();
  // Declining the demonstration leaves one question asked and nothing else.
  responder_.AnswerMessage(mrNo);
  form.Filtering2Click();
  EXPECT_EQ(responder_.Asked().size(), 1u);
  responder_.AnswerMessage(mrYes);
  for (int i = 0; i < 9; ++i) responder_.AnswerMessage(mrOk);
  // Accepting needs one Yes and nine OKs. The 11 entries are the declined question, the accepted
  // one and the nine that follow.
  form.Filtering2Click();
  const std::vector<std::string> said = Messages();
  ASSERT_EQ(said.size(), 11u);
  EXPECT_EQ(said[8], "Only records whose Company Name contains \" Cor \" are returned.");
  EXPECT_EQ(form.PageControl->ActivePage(), form.TabClients);
  EXPECT_EQ(form.NamesSel->currentIndex(), TContacts::kAll);
  // No queued answer is left over, so every answer given was consumed.
  EXPECT_EQ(responder_.PendingAnswers(), 0);
}

}  // namespace
}  // namespace mavrel::test
