/*
 * Tests the messaging between contacts: sends through the Clients page's send dialog or the
 * unattended road, the receive dialog at sign-in, clearing, and the message menu. A send fills a
 * contact's lowest free numbered slot, raises the count in "Msg" and appends a block to today's
 * record of the president's log. Reading shows slots highest first, and each acknowledgement
 * empties a slot and logs its own block. Every test uses the fixture's database under home_, with
 * responder_ answering message boxes and Messages() collecting their texts. The race tests run a
 * second workstation with TOtherStation or TChildProcess.
 */
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/common/ColorButton.h"
#include "app/shell/Messages.h"
#include "app/shell/MessagesDialogs.h"
#include "desktop/ui/DBMemo.h"
#include "tests/app/diary/DiaryFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrOk;

// Every send and acknowledgement block is expected to carry exactly this date and time, so the
// tests compare log text literally.
const std::string kStamp = "03/03/2025 14:05:09";

class MessagesTest : public TDiaryTest {
 public:
  // Sends to the tagged contacts through the Clients page as a user would:
  // picks the type (-1: none), types the text, presses Send, and cancels a
  // dialog that is still open after it.
  void SendTagged(TMainForm& form, int type, const QString& text) {
    // The handler runs while the modal send dialog is open. If a refused send leaves the dialog
    // showing, Cancel closes it so the click below returns.
    TOnDialog<TMsgSendDlg> act([&](TMsgSendDlg& d) {
      d.MsgType->setCurrentIndex(type);
      d.MsgMemo->SetText(text);
      d.SendBtn2->click();
      if (d.isVisible()) d.CancelBtn->click();
    });
    form.MsgSendBtn->click();
    // Exactly one send dialog must have opened for each press of the page's button.
    EXPECT_EQ(act.Seen, 1);
  }

  // Slots the receive dialog showed, in order, acknowledging each.
  struct TRead {
    // One entry per showing. -1 is the value expected when the count says messages wait but no
    // slot holds one.
    std::vector<int> shownSlots;
    std::vector<std::string> texts;
  };
  // Returned on the heap so the caller can set it up before StartAs, whose sign-in opens the
  // receive dialog. It captures read by reference, so read must outlive it.
  std::unique_ptr<TOnDialog<TMsgRecvDlg>> AcknowledgeAll(TRead& read) {
    return std::make_unique<TOnDialog<TMsgRecvDlg>>([&read](TMsgRecvDlg& d) {
      // The loop ends when the last acceptance hides the dialog or sets a modal result. The cap of
      // 12 exceeds the ten slots and stops a dialog that never closes from looping forever.
      for (int guard = 0; guard < 12 && d.isVisible() && d.ModalResult() == desktop::ui::mrNone; ++guard) {
        // The layout is checked once, on the first message shown.
        if (read.shownSlots.empty()) ExpectLabelsShowWhole(d);
        read.shownSlots.push_back(d.ShownSlot());
        read.texts.push_back(d.MsgMemo->Text().toStdString());
        d.AcceptBtn->click();
      }
    });
  }

  // Every text of a dialog shows whole (the dialogs have a fixed size).
  static void ExpectLabelsShowWhole(QWidget& dialog) {
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
      if (!l->isVisible() || l->text().isEmpty()) continue;
      // A wrapped label must fit its height at its current width, and any other label must fit its
      // width at its preferred size.
      const bool whole = l->wordWrap() ? l->heightForWidth(l->width()) <= l->height()
                                       : l->sizeHint().width() <= l->width();
      EXPECT_TRUE(whole) << l->text().toStdString();
    }
  }

  // Removes every file whose name contains SendSpec anywhere under home_, so the no-file case
  // really finds none.
  void RemoveQuickTexts() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_))
      if (entry.path().filename().string().find("SendSpec") != std::string::npos)
        std::filesystem::remove(entry);
  }
};

TEST_F(MessagesTest, SendsFillTheLowestSlotsAndAreReadNewestFirst) {
  MakeData();
  SetContact(2, "Tag", "y");
  SetContact(1, "Site", "HQ");
  SetContact(2, "Site", "Branch");
  // Slot 1 is already taken: the sends take 0, 2 and 3.
  SetContact(2, "M1", "older");
  // The count agrees with the one filled slot, M1.
  SetContact(2, "Msg", "1");
  {
    TMainForm& form = StartAs(1, "admin");
    // Type index 4 is the one stored as "For Information" (see Type3 below).
    for (const char* text : {"one", "two", "three"}) SendTagged(form, 4, text);
    EXPECT_EQ(Messages().size(), 0u);
  }
  EXPECT_EQ(Contact(2, "M0"), "one");
  EXPECT_EQ(Contact(2, "M2"), "two");
  EXPECT_EQ(Contact(2, "M3"), "three");
  // One waiting message plus three sends gives 4.
  EXPECT_EQ(Contact(2, "Msg"), "4");
  EXPECT_EQ(Contact(2, "Type3"), "For Information");
  EXPECT_EQ(Contact(2, "SentBy3"), "Mavrel Administrator");
  // The sender is not tagged, so nothing reaches her.
  EXPECT_EQ(Contact(1, "Msg"), "0");
  const std::string sendBlock =
      "> Sent By:  Mavrel Administrator,  of: Branch,   From Computer: Ann\r\n"
      "   To:  Ann Brennan,   On: " +
      kStamp +
      "\r\n"
      "   Type: For Information\r\n"
      "   Message: one\r\n";
  const std::string log = PresToday();
  // The first send's block opens today's log and names the addressee's site, Branch.
  EXPECT_EQ(log.substr(0, sendBlock.size()), sendBlock);
  EXPECT_NE(log.find("   Message: three\r\n"), std::string::npos);

  // Ann signs in: her messages show at once, newest first, and the last
  // acknowledgement closes the dialog.
  delete form_.data();
  TRead read;
  auto reading = AcknowledgeAll(read);
  // Ann's sign-in opens the receive dialog, which the handler above acknowledges to the end.
  StartAs(2, "ann");
  EXPECT_EQ(reading->Seen, 1);
  // Slots are shown from the highest down, so the older message in slot 1 comes between the sends.
  EXPECT_EQ(read.shownSlots, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(read.texts, (std::vector<std::string>{"three", "two", "older", "one"}));
  delete form_.data();
  // Acknowledging everything brings the count to 0 and empties every slot field, as the next line
  // checks.
  EXPECT_EQ(Contact(2, "Msg"), "0");
  for (const char* f : {"M0", "M1", "M2", "M3", "SentBy3", "Type3"}) EXPECT_EQ(Contact(2, f), "") << f;
  const std::string ackBlock =
      "   Acknowledged By: Ann Brennan,  of: Branch,   From Computer: Ann   On: " + kStamp +
      "\r\n"
      "   Type: For Information\r\n"
      "   Sent By: Mavrel Administrator  At: 14:05:09  On: 03/03/2025\r\n"
      "   Message: three\r\n";
  EXPECT_NE(PresToday().find(ackBlock), std::string::npos);
}

// The send block's site is where delivery ended: the last addressee's in
// the query's order (Ref), not the sender's; with no addressee it is empty.
TEST_F(MessagesTest, SendBlockNamesTheLastAddresseesSite) {
  MakeData();
  SetContact(1, "Site", "HQ");
  SetContact(2, "Site", "Branch");
  SetContact(3, "Site", "Depot");
  SetContact(2, "Tag", "y");
  SetContact(3, "Tag", "y");
  TMainForm& form = StartAs(1, "admin");
  // Contacts 2 and 3 are tagged; 3 comes last by Ref, so the block must name Depot.
  SendTagged(form, 4, "to two");
  SetContact(2, "Tag", "");
  SetContact(3, "Tag", "");
  // With no one tagged the block is still logged, with an empty site.
  SendTagged(form, 4, "to nobody");
  delete form_.data();
  const std::string log = PresToday();
  EXPECT_NE(log.find("> Sent By:  Mavrel Administrator,  of: Depot,   From Computer: Ann\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("> Sent By:  Mavrel Administrator,  of: ,   From Computer: Ann\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("of: HQ"), std::string::npos) << log;
}

TEST_F(MessagesTest, RefusedSendsWriteNothing) {
  struct TCase {
    const char* name;
    int type;
    const char* text;
    bool unattended;  // the notices' road, without the dialog
  };
  // -1 picks no type. 99 lies past the type list and can only be passed on the unattended road.
  const TCase cases[] = {{"no type", -1, "hello", false},
                         {"no text", 4, "", false},
                         {"unattended, no type", -1, "hello", true},
                         {"unattended, no text", 4, "", true},
                         {"unattended, type past the list", 99, "hello", true}};
  MakeData();
  SetContact(2, "Tag", "y");
  TMainForm& form = StartAs(1, "admin");
  for (const TCase& c : cases) {
    responder_.Clear();
    // Each refusal is expected to show exactly one box, kNotSent, answered with OK.
    responder_.AnswerMessage(mrOk);
    if (c.unattended) {
      EXPECT_FALSE(TMsgSendDlg::SendUnattended(form, c.type, c.text)) << c.name;
    } else {
      SendTagged(form, c.type, c.text);
    }
    EXPECT_EQ(Messages(), (std::vector<std::string>{TMsgSendDlg::kNotSent})) << c.name;
  }
  delete form_.data();
  // None of the refused attempts changed the contact or wrote a log block.
  EXPECT_EQ(Contact(2, "Msg"), "0");
  EXPECT_EQ(Contact(2, "M0"), "");
  EXPECT_EQ(PresToday(), "");
}

TEST_F(MessagesTest, FullStorageKeepsTheTenMessagesAndTheCount) {
  MakeData();
  SetContact(2, "Tag", "y");
  // SlotFields(n).front() is the text field of slot n (M0 to M9, as the check of M9 shows). All
  // ten are filled and the count set to match.
  for (int n = 0; n < 10; ++n) SetContact(2, TMessages::SlotFields(n).front().toStdString(), "kept " + std::to_string(n));
  SetContact(2, "Msg", "10");
  TMainForm& form = StartAs(1, "admin");
  responder_.AnswerMessage(mrOk);
  // The eleventh message cannot be stored: one notice names the addressee and the count and slots
  // stay as they were.
  SendTagged(form, 9, "eleventh");
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                "Message toAnn Brennan  ID = annwas not delivered - user message storage is full."}));
  delete form_.data();
  EXPECT_EQ(Contact(2, "Msg"), "10");
  EXPECT_EQ(Contact(2, "M9"), "kept 9");
  // The attempt is still logged.
  EXPECT_NE(PresToday().find("   Message: eleventh\r\n"), std::string::npos);
}

TEST_F(MessagesTest, UnattendedNoticeAndCopiedAddresseeList) {
  MakeData();
  TMainForm& form = StartAs(1, "admin");
  TAppQuery& names = *form.Data().Names;
  // The approval road: the query holds exactly the administrator.
  names.Close();
  // A query on Level 1 ordered by Ref gives a live result holding only the administrator.
  names.SetSQLText("SELECT * FROM Names WHERE Level = 1\nORDER by Ref");
  names.Open();
  // Without the dialog, the recipient text and count are set on the form by hand.
  form.MsgRecipients = "Mavrel Administrator, ";
  form.MsgRecipientCount = 1;
  // Its line breaks are stored as the dialog's memo gives them, "\r\n".
  EXPECT_TRUE(TMsgSendDlg::SendUnattended(form, 4, "QM-001 approved\nfor use"));
  EXPECT_EQ(Messages().size(), 0u);
  // A result that is a copy would swallow the edits: refused, nothing written.
  names.Close();
  // The same filter ordered by Numbr gives a result that is not live, as the assertion shows, so
  // the send must refuse it.
  names.SetSQLText("SELECT * FROM Names WHERE Level = 1\nORDER by Numbr");
  names.Open();
  ASSERT_FALSE(names.IsResultLive());
  responder_.AnswerMessage(mrOk);
  EXPECT_FALSE(TMsgSendDlg::SendUnattended(form, 4, "lost"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{TMsgSendDlg::kNotLive}));
  delete form_.data();
  EXPECT_EQ(Contact(1, "M0"), "QM-001 approved\r\nfor use");
  EXPECT_EQ(Contact(1, "Type0"), "For Information");
  EXPECT_EQ(Contact(1, "M1"), "");
  // Only the first unattended send counted.
  EXPECT_EQ(Contact(1, "Msg"), "1");
  EXPECT_EQ(PresToday().find("lost"), std::string::npos);
}

TEST_F(MessagesTest, QuickTextsAddresseesAndCount) {
  struct TCase {
    const char* file;  // null: no quick-text file
    std::vector<std::string> items;
  };
  // No quick-text file gives an empty list; a two-line file gives one item per line, without the
  // line ends.
  const TCase cases[] = {{nullptr, {}}, {"Call me\r\nSee the register\r\n", {"Call me", "See the register"}}};
  MakeData();
  SetContact(2, "Tag", "y");
  SetContact(3, "Tag", "y");
  TMainForm& form = StartAs(1, "admin");
  for (const TCase& c : cases) {
    RemoveQuickTexts();
    if (c.file != nullptr) std::ofstream(home_ + "Letters/SendSpec.Txt", std::ios::binary) << c.file;
    std::vector<std::string> items;
    std::string folk, count, memo;
    TOnDialog<TMsgSendDlg> look([&](TMsgSendDlg& d) {
      for (int i = 0; i < d.AddSpec->count(); ++i) items.push_back(d.AddSpec->itemText(i).toStdString());
      folk = d.MsgFolk->Text().toStdString();
      count = d.NoMsgs->text().toStdString();
      // Choosing the second item puts its text in the memo, which is read next.
      if (d.AddSpec->count() > 1) d.AddSpec->setCurrentIndex(1);
      memo = d.MsgMemo->Text().toStdString();
      ExpectLabelsShowWhole(d);
      d.CancelBtn->click();
    });
    form.MsgSendBtn->click();
    EXPECT_EQ(items, c.items);
    // Every tagged contact is listed, each followed by ", ", and the count matches them.
    EXPECT_EQ(folk, "Ann Brennan, Daniel Okafor, ");
    EXPECT_EQ(count, "2");
    EXPECT_EQ(memo, c.items.size() > 1 ? c.items[1] : "");
  }
  // The program's log file must mention the quick-text file.
  EXPECT_NE(ReadFile(home_ + "mavrel.Log").find("SendSpec"), std::string::npos);
}

TEST_F(MessagesTest, CountWithoutAFilledSlotIsClearedAndTheDialogCloses) {
  MakeData();
  // The count says one message waits, though no slot holds one.
  SetContact(2, "Msg", "1");
  TRead read;
  auto reading = AcknowledgeAll(read);
  StartAs(2, "ann");
  // The dialog opens once with no slot shown, and accepting it clears the count without logging
  // anything.
  EXPECT_EQ(read.shownSlots, (std::vector<int>{-1}));
  delete form_.data();
  EXPECT_EQ(Contact(2, "Msg"), "0");
  EXPECT_EQ(PresToday(), "");
}

TEST_F(MessagesTest, ClearingEmptiesEverySlotOfTheQueryOnly) {
  MakeData();
  for (int ref : {2, 3}) {
    SetContact(ref, "M4", "waiting");
    SetContact(ref, "Type4", "Urgent");
    SetContact(ref, "Msg", "1");
  }
  TMainForm& form = StartAs(1, "admin");
  TAppQuery& names = *form.Data().Names;
  names.Close();
  // The query is narrowed to contact 2, so clearing must leave contact 3 as it was.
  names.SetSQLText("SELECT * FROM Names WHERE Ref = 2");
  names.Open();
  form.ClrMemosBtnClick();
  delete form_.data();
  EXPECT_EQ(Contact(2, "M4"), "");
  EXPECT_EQ(Contact(2, "Type4"), "");
  // Clearing leaves "Msg" empty, not "0".
  EXPECT_EQ(Contact(2, "Msg"), "");
  EXPECT_EQ(Contact(3, "M4"), "waiting");
  EXPECT_EQ(Contact(3, "Msg"), "1");
}

TEST_F(MessagesTest, MessageMenuOnlyOnTheUsersOwnWaitingRecord) {
  struct TCase {
    int ref;
    int msg;
    bool shown;
  };
  // The menu shows only for the signed-in user's own record (Ref 1 for admin) with a nonzero
  // count.
  const TCase cases[] = {{1, 0, false}, {1, 2, true}, {2, 2, false}};
  MakeData();
  TMainForm& form = StartAs(1, "admin");
  TAppQuery& names = *form.Data().Names;
  for (const TCase& c : cases) {
    platform::data::TLocateOptions none;
    // Locate makes the case's contact current, and posting the new count is what the menu responds
    // to.
    ASSERT_TRUE(names.Locate("Ref", platform::data::TVariant(c.ref), none));
    names.Edit();
    names.FieldByName("Msg")->SetAsInteger(c.msg);
    names.Post();
    EXPECT_EQ(form.MenuMsg->isVisible(), c.shown) << c.ref << " " << c.msg;
  }
}

TEST_F(MessagesTest, TwoWorkstationsSendingAtOnceNeverShareASlot) {
  MakeData();
  constexpr int kEach = 5;
  auto sendFrom = [this](TMainData& data, const char* who) {
    // Lock waits and retries are raised so that each process waits out the other's lock instead of
    // failing its send.
    data.Session->SetLockWaitTime(2);
    data.Session->SetLockRetryCount(250);
    TAppQuery& names = *data.Names;
    names.Close();
    names.SetSQLText("SELECT * FROM Names WHERE Ref = 2");
    names.Open();
    TMessages messages(names, *data.Pres);
    for (int i = 0; i < kEach; ++i) {
      TOutgoing out;
      out.SentBy = who;
      out.Type = "Other";
      out.Text = QString("%1 %2").arg(who).arg(i);
      out.When = platform::data::EncodeDate(2025, 3, 3);
      out.LogBlock = [&out](const TSendResult&) { return "   Message: " + out.Text + "\r\n"; };
      // A send that did not deliver exactly once ends the sender with exit code 2, which the
      // checks below catch.
      if (messages.Send(out).Delivered != 1) return 2;
    }
    return 0;
  };
  TChildProcess child([&](TChildProcess& self) {
    // The child starts sending only after the parent opened its own database and sends 'g'.
    if (self.Receive() != 'g') return 1;
    TMainData data;
    data.OpenDatabase(home_ + "Data", schema::kDefaultTablePassword);
    const int result = sendFrom(data, "Child");
    data.CloseDatabase();
    return result;
  });
  {
    TMainData data;
    data.OpenDatabase(home_ + "Data", schema::kDefaultTablePassword);
    child.Send('g');
    EXPECT_EQ(sendFrom(data, "Parent"), 0);
    data.CloseDatabase();
  }
  EXPECT_EQ(child.Wait(), 0);
  // Ten sends leave a count of 10, and each slot must hold one text: five from each process.
  EXPECT_EQ(Contact(2, "Msg"), std::to_string(2 * kEach));
  int parent = 0, fromChild = 0;
  for (int n = 0; n < 2 * kEach; ++n) {
    const std::string m = Contact(2, TMessages::SlotFields(n).front().toStdString());
    // rfind with position 0 is a prefix test.
    parent += m.rfind("Parent", 0) == 0;
    fromChild += m.rfind("Child", 0) == 0;
  }
  EXPECT_EQ(parent, kEach);
  EXPECT_EQ(fromChild, kEach);
  // Every send logged its block once, whoever wrote the day's record last.
  const std::string log = PresToday();
  for (const char* who : {"Parent", "Child"})
    for (int i = 0; i < kEach; ++i) {
      const std::string block = "   Message: " + std::string(who) + " " + std::to_string(i) + "\r\n";
      const size_t at = log.find(block);
      EXPECT_NE(at, std::string::npos) << block;
      if (at != std::string::npos) {
        // A second hit after the first would mean the block was logged twice.
        EXPECT_EQ(log.find(block, at + 1), std::string::npos) << block;
      }
    }
}

TEST_F(MessagesTest, AppendsAfterAnotherWorkstationWroteTodayKeepEveryBlock) {
  const double today = platform::data::EncodeDate(2025, 3, 3);
  TOtherStation other(home_ + "Data", [today](TMainData& data, char) {
    TMessages(*data.Names, *data.Pres).AppendToLog(today, "other\r\n");
  });
  MakeData();
  {
    TMainData data;
    data.OpenDatabase(home_ + "Data", schema::kDefaultTablePassword);
    TMessages messages(*data.Names, *data.Pres);
    messages.AppendToLog(today, "first\r\n");
    // The other workstation appends between this one's two appends, so the third must follow the
    // stored text instead of overwriting it.
    ASSERT_TRUE(other.Run());
    EXPECT_NO_THROW(messages.AppendToLog(today, "third\r\n"));
    data.CloseDatabase();
  }
  EXPECT_EQ(other.End(), 0);
  EXPECT_EQ(PresToday(), "first\r\nother\r\nthird\r\n");
}

// The other workstation appends between this one's search for today's
// record and its edit of it: the append retries on the stored text.
TEST_F(MessagesTest, AnAppendRacingAnotherWorkstationKeepsBothBlocks) {
  const double today = platform::data::EncodeDate(2025, 3, 3);
  TOtherStation other(home_ + "Data", [today](TMainData& data, char) {
    TMessages(*data.Names, *data.Pres).AppendToLog(today, "other\r\n");
  });
  MakeData();
  {
    TMainData data;
    data.OpenDatabase(home_ + "Data", schema::kDefaultTablePassword);
    TMessages messages(*data.Names, *data.Pres);
    messages.AppendToLog(today, "first\r\n");
    bool raced = false;
    // The hook runs the other workstation once, on the first edit of the log record. raced keeps
    // the later edits from running it again.
    data.Pres->SetBeforeEdit([&](platform::data::TDataSet*) {
      if (!raced) raced = other.Run();
    });
    EXPECT_NO_THROW(messages.AppendToLog(today, "third\r\n"));
    EXPECT_TRUE(raced);
    data.Pres->SetBeforeEdit({});
    data.CloseDatabase();
  }
  EXPECT_EQ(other.End(), 0);
  EXPECT_EQ(PresToday(), "first\r\nother\r\nthird\r\n");
}

TEST_F(MessagesTest, ASendAfterAnotherWorkstationLoggedDeliversOnceAndLogsOnce) {
  const double today = platform::data::EncodeDate(2025, 3, 3);
  TOtherStation other(home_ + "Data", [today](TMainData& data, char) {
    TMessages(*data.Names, *data.Pres).AppendToLog(today, "other\r\n");
  });
  MakeData();
  SetContact(2, "Tag", "y");
  TMainForm& form = StartAs(1, "admin");
  // Start-up read today's log record; the other workstation writes it now.
  ASSERT_TRUE(other.Run());
  SendTagged(form, 4, "once");
  EXPECT_EQ(Messages().size(), 0u);
  delete form_.data();
  EXPECT_EQ(other.End(), 0);
  EXPECT_EQ(Contact(2, "M0"), "once");
  EXPECT_EQ(Contact(2, "M1"), "");
  EXPECT_EQ(Contact(2, "Msg"), "1");
  const std::string log = PresToday();
  // The log must start with the other's block followed by the send block; rfind at position 0 is a
  // prefix test.
  EXPECT_EQ(log.rfind("other\r\n> Sent By:  Mavrel Administrator", 0), 0u) << log;
  // First and last hits coincide only if the message was logged once.
  EXPECT_EQ(log.find("   Message: once\r\n"), log.rfind("   Message: once\r\n"));
}

TEST_F(MessagesTest, AcknowledgingAfterAnotherWorkstationChangedTheRecord) {
  // What another workstation does between the reader's look at her message
  // and her acknowledgement; each case on a contact of its own.
  struct TCase {
    const char* name;
    int ref;
    bool sendsAnother;  // false: acknowledges the same message itself
    std::string msg, m0, m1;
    bool logged;
  };
  const TCase cases[] = {
      {"a new message arrives", 2, true, "1", "", "new", true},
      {"the message was acknowledged there", 3, false, "0", "", "", false},
  };
  const double today = platform::data::EncodeDate(2025, 3, 3);
  auto onContact = [](TMainData& data, int ref) -> TAppQuery& {
    TAppQuery& names = *data.Names;
    names.Close();
    names.SetSQLText("SELECT * FROM Names WHERE Ref = " + std::to_string(ref));
    names.Open();
    return names;
  };
  TOtherStation other(home_ + "Data", [&](TMainData& data, char which) {
    // which indexes cases, as passed by the Run call below.
    const TCase& c = cases[static_cast<size_t>(which)];
    TMessages messages(onContact(data, c.ref), *data.Pres);
    if (c.sendsAnother) {
      TOutgoing out;
      out.SentBy = "Daniel Okafor";
      out.Type = "Other";
      out.Text = "new";
      out.When = today;
      messages.Send(out);
    } else {
      // The other workstation acknowledges the same slot that this one is about to acknowledge.
      messages.Acknowledge(messages.Finder(), today, "acknowledged there\r\n");
    }
  });
  MakeData();
  for (const TCase& c : cases) {
    SetContact(c.ref, "M0", "waiting");
    SetContact(c.ref, "Msg", "1");
  }
  {
    TMainData data;
    data.OpenDatabase(home_ + "Data", schema::kDefaultTablePassword);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.name);
      TMessages messages(onContact(data, c.ref), *data.Pres);
      // Both cases start with the waiting message in slot 0.
      const TShownSlot shown = messages.Finder();
      ASSERT_EQ(shown.Slot, 0);
      ASSERT_TRUE(other.Run(static_cast<char>(&c - cases)));
      // Acknowledging what was shown must not throw. If a new message came meanwhile, slot 0 is
      // emptied and the acknowledgement logged, leaving the count at 1. If the slot was already
      // acknowledged there, nothing more is logged.
      EXPECT_NO_THROW(messages.Acknowledge(shown, today, "acknowledged " + QString::number(c.ref) + "\r\n"));
    }
    data.CloseDatabase();
  }
  EXPECT_EQ(other.End(), 0);
  const std::string log = PresToday();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Contact(c.ref, "Msg"), c.msg);
    EXPECT_EQ(Contact(c.ref, "M0"), c.m0);
    EXPECT_EQ(Contact(c.ref, "M1"), c.m1);
    EXPECT_EQ(log.find("acknowledged " + std::to_string(c.ref)) != std::string::npos, c.logged) << log;
  }
}

}  // namespace
}  // namespace mavrel::test
