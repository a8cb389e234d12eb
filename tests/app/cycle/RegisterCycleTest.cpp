// The cycle's buttons on the register pages: what each click asks and
// tells, which view it leaves, and that a stale button does nothing.
#include <QCheckBox>
#include <QPushButton>
#include <filesystem>

#include "platform/os/RetryPolicy.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/DBNavigator.h"
#include "tests/support/ChildProcess.h"

#include "tests/app/cycle/CycleFixture.h"

namespace mavrel::test {
namespace {

using documents::TRegister;
using desktop::ui::mrNo;
using desktop::ui::mrOk;
using desktop::ui::mrYes;

// Page-level tests. Notices from register pages are captured in sent_ by a sender factory
// installed for each test and removed after it.
class RegisterCycleTest : public TCycleTest {
 public:
  void SetUp() override {
    TCycleTest::SetUp();
    // The factory is set on TRegisterPage itself, so TearDown must clear it, or later tests would
    // write into this fixture's sent_ after it is gone.
    documents::TRegisterPage::SetNoticeSenderFactory([this](TMainForm&) {
      return [this](const documents::TNoticeAddressee& to, const QString& text) { sent_.push_back({to, text}); };
    });
  }
  void TearDown() override {
    documents::TRegisterPage::SetNoticeSenderFactory({});
    TCycleTest::TearDown();
  }

  // Signs in as the first user (grade 1, level 1, department 1).
  TMainForm& StartAdmin() {
    TMainForm& form = Start(As(1));
    form.CurrentUserID = "admin";
    form.UserFirstName = "Mavrel";
    form.UserFullName = "Mavrel Administrator";
    return form;
  }

  static void GoTo(documents::TRegisterPage& page, const std::string& code, const std::string& status) {
    // Locates by DocCode and Status together; a failed locate ends the test.
    ASSERT_TRUE(page.DataSet()->Locate("DocCode;Status",
                                       platform::data::TVariant{platform::data::TVariant(code),
                                                                platform::data::TVariant(status)},
                                       {}))
        << code << " " << status;
  }

  static std::string Field(documents::TRegisterPage& page, const char* name) {
    return page.DataSet()->FieldByName(name)->AsString();
  }
};

struct TApproveCase {
  TRegister reg;
  const char* table;
  const char* code;
  bool admin;
  bool box;  // the approval box after the previous revision became obsolete
};

TEST_F(RegisterCycleTest, ApproveMakesTheRevisionCurrentAndShowsItInTheCurrentView) {
  MakeDemo();
  const TApproveCase cases[] = {
      {TRegister::QM, "QM", "QM-001", false, false},
      {TRegister::Proc, "Proc", "P-001", false, true},  // Proc shows its box in every mode
      {TRegister::WI, "WI", "WI-001", true, true},      // administrator mode, nothing scrolled before
  };
  for (const TApproveCase& c : cases)
    AddReady(c.table, c.code, "1", {{"Reviewer", "admin,daniel,"}, {"Reviewed", "daniel,admin,"}});
  TMainForm& form = StartAdmin();
  for (const TApproveCase& c : cases) {
    SCOPED_TRACE(c.table);
    form.AdminMode = c.admin ? "y" : "n";
    form.PageControl->SetActivePage(form.TabDiary);
    documents::TRegisterPage& page = Show(c.reg);
    if (!c.admin) page.Toggle->click();  // the "For Review" view
    GoTo(page, c.code, "For Review");
    ASSERT_TRUE(Shown(page.ApproveBtn));
    responder_.Clear();
    // A box is expected only where the case says so, and one OK is queued for it.
    if (c.box) responder_.AnswerMessage(mrOk);
    page.ApproveBtn->click();
    EXPECT_EQ(Messages().size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(Messages().front(),
                "You have approved this Review, and made this the Current Document.\r\n\r\nThe previous \"Current "
                "Document\" now has a status of \"Obsolete\".");
    }
    EXPECT_EQ(Revisions(c.table, c.code), (std::vector<std::string>{"1 Obsolete", "2 Current"}));
    EXPECT_EQ(page.Toggle->text().toStdString(), c.admin ? "All Records" : "Current");
    EXPECT_EQ(Field(page, "DocCode"), c.code);
    EXPECT_EQ(Field(page, "Status"), "Current");
    // ApprovedBy takes UserFullName as set in StartAdmin.
    EXPECT_EQ(Field(page, "ApprovedBy"), "Mavrel Administrator");
    EXPECT_FALSE(Shown(page.ApproveBtn));
  }
  // One notice per approval, three cases in all.
  EXPECT_EQ(sent_.size(), 3u);
}

TEST_F(RegisterCycleTest, ApproveRefusesWithoutRightsAndDoesNothingOnAStaleButton) {
  MakeDemo();
  AddReady("OTP", "OTP-009", "1", {{"Reviewer", "admin,"}, {"Reviewed", "admin,"}, {"Need", "1"}, {"Done", "1"}});
  AddReady("Proc", "P-009", "1", {{"Reviewer", "admin,"}, {"Reviewed", "admin,"}, {"Need", "1"}, {"Done", "1"}});
  // An obsolete revision 1 is in the way of the current one's.
  AddRecord("Proc", {{"DocCode", "P-001"}, {"RevNo", "1"}, {"Status", "Obsolete"}});
  AddReady("Proc", "P-001", "1", {{"Reviewer", "admin,"}, {"Reviewed", "admin,"}, {"Need", "1"}, {"Done", "1"}});
  TMainForm& form = StartAdmin();
  // Grade 3 is refused on the OTP record, as in the rights table.
  form.UserGrade = 3;
  documents::TRegisterPage& otp = Show(TRegister::OTP);
  otp.Toggle->click();
  GoTo(otp, "OTP-009", "For Review");
  responder_.AnswerMessage(mrOk);
  otp.ApproveBtn->click();
  EXPECT_EQ(Messages().back(), "Sorry Mavrel, you may not approve this document.");
  EXPECT_FALSE(Shown(otp.ApproveBtn));
  EXPECT_EQ(Revisions("OTP", "OTP-009"), (std::vector<std::string>{"1 For Review"}));

  // The failure box keeps its number and first sentence and says nothing changed.
  form.UserGrade = 1;
  documents::TRegisterPage& proc = Show(TRegister::Proc);
  proc.Toggle->click();
  GoTo(proc, "P-001", "For Review");
  // The obsolete revision 1 already in Proc clashes when the current revision 1 is made obsolete,
  // so the approval fails and all three records keep their statuses.
  responder_.AnswerMessage(mrOk);
  proc.ApproveBtn->click();
  EXPECT_TRUE(QString::fromStdString(Messages().back())
                  .startsWith("Exception 05: Your Approval has not proceded correctly.\r\n\r\nNothing was changed"))
      << Messages().back();
  EXPECT_EQ(Revisions("Proc", "P-001"), (std::vector<std::string>{"1 Current", "1 For Review", "1 Obsolete"}));

  // A button left visible on a record it does not belong to only hides.
  const size_t asked = responder_.Asked().size();
  GoTo(proc, "P-009", "For Review");
  // Setting Done to 0 makes the record not ready while its button is forced visible.
  proc.DataSet()->Edit();
  proc.DataSet()->FieldByName("Done")->SetAsInteger(0);
  proc.DataSet()->Post();
  proc.ApproveBtn->setVisible(true);
  proc.ApproveBtn->click();
  EXPECT_FALSE(Shown(proc.ApproveBtn));
  // And so does Approve on an empty view.
  form.AdminMode = "n";
  documents::TRegisterPage& ie = Show(TRegister::IE);
  ie.Toggle->click();
  ASSERT_TRUE(ie.DataSet()->IsEmpty());
  ie.ApproveBtn->setVisible(true);
  ie.ApproveBtn->click();
  EXPECT_FALSE(Shown(ie.ApproveBtn));
  // Neither stale click asked anything or changed P-009.
  EXPECT_EQ(responder_.Asked().size(), asked);
  EXPECT_EQ(Revisions("Proc", "P-009"), (std::vector<std::string>{"1 For Review"}));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(RegisterCycleTest, NominateFromTheContactsViewThenSignOff) {
  MakeDemo();
  TMainForm& form = StartAdmin();
  form.AdminMode = "y";
  documents::TRegisterPage& qm = Show(TRegister::QM);
  GoTo(qm, "QM-002", "For Review");
  ASSERT_TRUE(Shown(qm.ReviewersBtn));
  // Answering No writes no reviewers and hides the button.
  responder_.AnswerMessage(mrNo);
  qm.ReviewersBtn->click();
  EXPECT_TRUE(QString::fromStdString(Messages().back()).startsWith("Reviewers have NOT been nominated."));
  EXPECT_EQ(Row("QM", "QM-002", "For Review").at("Reviewer"), "");
  EXPECT_FALSE(Shown(qm.ReviewersBtn));

  // Yes: the contacts view in its order, those without an ID left out.
  qm.ReviewersBtn->setVisible(true);
  responder_.AnswerMessage(mrYes);
  qm.ReviewersBtn->click();
  TRow r = Row("QM", "QM-002", "For Review");
  EXPECT_EQ(r.at("Reviewer"), "admin,ann,maria,daniel,");  // by surname, as the view shows them
  // Need equals the number of IDs listed.
  EXPECT_EQ(r.at("Need"), "4");
  EXPECT_EQ(Field(qm, "DocCode"), "QM-002");

  // The reviewer signs off outside administrator mode.
  form.AdminMode = "n";
  form.PageControl->SetActivePage(form.TabDiary);
  Show(TRegister::QM);
  qm.Toggle->click();
  GoTo(qm, "QM-002", "For Review");
  ASSERT_TRUE(Shown(qm.ReviewBtn));
  // admin is a nominee, so its sign-off counts once and hides the review controls.
  qm.ReviewBtn->click();
  r = Row("QM", "QM-002", "For Review");
  EXPECT_EQ(r.at("Reviewed"), "admin,");
  EXPECT_EQ(r.at("Done"), "1");
  EXPECT_FALSE(Shown(qm.ReviewBtn));
  EXPECT_FALSE(Shown(qm.ReviewLabel));
  EXPECT_FALSE(Shown(qm.ApproveBtn));
  qm.ReviewBtn->setVisible(true);  // a second click of a stale button counts nothing
  qm.ReviewBtn->click();
  EXPECT_EQ(Row("QM", "QM-002", "For Review").at("Done"), "1");
}

// Two administrators confirm "Reviewers" on one record at the same moment:
// the other workstation's nomination is written first, so this one's is
// refused and the user told whose list stands, in every register that
// nominates.
TEST_F(RegisterCycleTest, ASecondNominationOfOneRecordIsRefusedAndTold) {
  struct TCase {
    TRegister reg;
    const char* table;
    const char* code;
  };
  const TCase cases[] = {{TRegister::QM, "QM", "QM-077"}, {TRegister::OTP, "OTP", "OTP-077"},
                         {TRegister::Forms, "Forms", "F-077"}};
  const std::string folder = home_ + "Data";
  // For each 'n' and index byte, opens its own data, nominates one ID on revision 0, closes the
  // data, and replies D or F.
  TChildProcess other([&](TChildProcess& self) {
    platform::os::TScopedLockRetryPolicy waits({3000, 2, {}});
    // Beside the data folder, once that is made.
    const std::string temp = folder + "/../tmp-other";
    char which = 0;
    while (self.Receive() == 'n' && self.Receive(which)) {
      std::filesystem::create_directories(temp);
      const TCase& c = cases[static_cast<int>(which)];
      TMainData data;
      data.Session->SetPrivateDir(temp);
      data.OpenDatabase(folder, schema::kDefaultTablePassword);
      const documents::TCycleOutcome out =
          documents::TDocumentCycle(data, documents::Spec(c.reg)).Nominate(Key(c.code, "0", "For Review"), {"maria"});
      data.CloseDatabase();
      self.Send(out.Status == documents::TCycleStatus::Done ? 'D' : 'F');
    }
    return 0;
  });
  MakeDemo();
  for (const TCase& c : cases)
    AddRecord(c.table, {{"DocCode", c.code}, {"RevNo", "0"}, {"Status", "For Review"}, {"Need", "0"}});
  TMainForm& form = StartAdmin();
  form.AdminMode = "y";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.table);
    documents::TRegisterPage& page = Show(c.reg);
    GoTo(page, c.code, "For Review");
    ASSERT_TRUE(Shown(page.ReviewersBtn));
    ASSERT_TRUE(other.Send('n') && other.Send(static_cast<char>(i)));
    // The other station's nomination is written before this click.
    ASSERT_EQ(other.Receive(), 'D');
    // Yes to the nominate question, then OK to the refusal box.
    responder_.AnswerMessage(mrYes);
    responder_.AnswerMessage(mrOk);
    page.ReviewersBtn->click();
    EXPECT_EQ(Messages().back(),
              "Reviewers of this document have just been nominated by another user:\r\n\r\nmaria,\r\n\r\nYour "
              "nomination was not made; nothing was changed.");
    const TRow row = Row(c.table, c.code, "For Review");
    // The other station's single ID stands, so Need is 1.
    EXPECT_EQ(row.at("Reviewer"), "maria,");
    EXPECT_EQ(row.at("Need"), "1");
    EXPECT_FALSE(Shown(page.ReviewersBtn));
    // The page shows the stored list after the refusal.
    EXPECT_EQ(Field(page, "Reviewer"), "maria,");
  }
  other.Send('q');
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(RegisterCycleTest, ReplicateAndObsoleteAskAndTellAsTheRegisterSays) {
  MakeDemo();
  TMainForm& form = StartAdmin();
  form.AdminMode = "y";
  documents::TRegisterPage& qm = Show(TRegister::QM);
  GoTo(qm, "QM-001", "Current");
  ASSERT_TRUE(Shown(qm.ReplicateBtn));
  qm.ReplicateBtn->click();
  // After replication the page's query orders by DocCode, Status, RevNo and stands on the new
  // copy.
  EXPECT_EQ(SqlOf(qm), "SELECT * FROM QM\r\nORDER by DocCode,Status,RevNo\r\n");
  EXPECT_EQ(Field(qm, "DocCode"), "QM-001");
  EXPECT_EQ(Field(qm, "Status"), "For Review");
  EXPECT_EQ(Revisions("QM", "QM-001"), (std::vector<std::string>{"1 Current", "1 For Review"}));
  GoTo(qm, "QM-001", "Current");
  responder_.AnswerMessage(mrOk);
  qm.ReplicateBtn->click();
  // A second replication of the same current record is refused with this box, and no record is
  // added.
  EXPECT_EQ(Messages().back(),
            "A \"Review\" of this document already exists.\r\n\r\nThe \"Review\" document must have its Status "
            "changed to \"Obsolete\" before you can procede.");
  EXPECT_EQ(Revisions("QM", "QM-001").size(), 2u);

  // Obsolete: refused on a "For Review" record; No changes nothing; Yes the status only.
  GoTo(qm, "QM-001", "For Review");
  responder_.AnswerMessage(mrOk);
  qm.ObsoleteBtn->click();
  EXPECT_EQ(Messages().back(), "Only \"Current\" records may be changed to \"Obsolete\"  !");
  // The refusal is asked as an error box.
  EXPECT_TRUE(AskedError());
  GoTo(qm, "QM-001", "Current");
  responder_.AnswerMessage(mrNo);
  qm.ObsoleteBtn->click();
  // The register's own question was asked; answering No changed nothing.
  EXPECT_EQ(Messages().back(), documents::Spec(TRegister::QM).ObsoleteQuestion);
  EXPECT_EQ(Revisions("QM", "QM-001"), (std::vector<std::string>{"1 Current", "1 For Review"}));
  responder_.AnswerMessage(mrYes);
  qm.ObsoleteBtn->click();
  EXPECT_EQ(Revisions("QM", "QM-001"), (std::vector<std::string>{"1 For Review", "1 Obsolete"}));
  EXPECT_EQ(Field(qm, "Status"), "Obsolete");

  // Outside administrator mode neither button does anything.
  form.AdminMode = "n";
  GoTo(qm, "QM-001", "For Review");
  const size_t asked = responder_.Asked().size();
  for (QPushButton* b : {qm.ReplicateBtn, qm.ObsoleteBtn}) {
    b->setVisible(true);
    b->click();
    EXPECT_FALSE(Shown(b));
  }
  EXPECT_EQ(responder_.Asked().size(), asked);
}

// Another workstation approves the record shown, then makes it obsolete:
// each Refresh brings the record's own buttons without moving off it.
TEST_F(RegisterCycleTest, TheCycleButtonsFollowTheRecordARefreshBrings) {
  MakeDemo();
  AddReady("QM", "QM-009", "1");
  TMainForm& form = StartAdmin();
  form.AdminMode = "y";
  documents::TRegisterPage& qm = Show(TRegister::QM);
  GoTo(qm, "QM-009", "For Review");
  // On a "For Review" record the Replicate button is hidden.
  ASSERT_FALSE(Shown(qm.ReplicateBtn));
  const std::string folder = home_ + "Data";
  for (const char* status : {"Current", "Obsolete"}) {
    SCOPED_TRACE(status);
    // Changes QM-009's status from a separate process, as another workstation would. The child
    // returns 1 if the record is not found.
    const int written = RunInChild([&] {
      ostrel::GetDefaultSession()->AddTablePassword(schema::kDefaultTablePassword);
      ostrel::TOstrelTable t;
      t.SetDatabaseName(folder);
      t.SetTableName("QM");
      t.Open();
      for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName("DocCode")->AsString() != "QM-009") continue;
        t.Edit();
        t.FieldByName("Status")->SetAsString(status);
        t.Post();
        return 0;
      }
      return 1;
    });
    ASSERT_EQ(written, 0);
    // Refresh must stay on QM-009 and show the buttons for its new status: Replicate and Obsolete
    // only while it is Current.
    qm.Navigator->BtnClick(desktop::ui::nbRefresh);
    EXPECT_EQ(Field(qm, "DocCode"), "QM-009");
    EXPECT_EQ(Field(qm, "Status"), status);
    EXPECT_EQ(Shown(qm.ReplicateBtn), std::string(status) == "Current");
    EXPECT_EQ(Shown(qm.ObsoleteBtn), std::string(status) == "Current");
  }
}

TEST_F(RegisterCycleTest, TheNoticeLandsInTheAdministratorsSlotAndTheContactsStayAsTheyWere) {
  documents::TRegisterPage::SetNoticeSenderFactory({});  // the program's message send
  MakeDemo();
  const std::map<std::string, std::string> ready = {{"Reviewer", "admin,"}, {"Reviewed", "admin,"}, {"Need", "1"},
                                                    {"Done", "1"}};
  AddReady("QM", "QM-005", "-1", ready);
  AddReady("QM", "QM-006", "-1", ready);
  SetContact(3, "Tag", "y");
  TMainForm& form = StartAdmin();
  // Keeps the Names query's SQL and current Ref, so the test can show that sending the notice
  // leaves both as they were.
  TAppQuery& names = *form.Data().Names;
  const std::string view = names.SQL().Text();
  const int current = names.FieldByName("Ref")->AsInteger();
  documents::TRegisterPage& qm = Show(TRegister::QM);
  qm.Toggle->click();
  GoTo(qm, "QM-005", "For Review");
  qm.ApproveBtn->click();
  // The notice lands in contact 2's first message slot, typed "For Information", with its sender
  // and a message count of 1.
  EXPECT_EQ(Contact(2, "M0"),
            "User : admin,  Mavrel Administrator  ... has just Approved a \"Quality Manual\" record  \"QM-005\"   "
            "entitled  \"QM-005 title\"");
  EXPECT_EQ(Contact(2, "Type0"), "For Information");
  EXPECT_EQ(Contact(2, "SentBy0"), "Mavrel Administrator");
  EXPECT_EQ(Contact(2, "Msg"), "1");
  EXPECT_EQ(Contact(3, "M0"), "");
  EXPECT_EQ(Contact(3, "Tag"), "y");
  // Contact 2's tag stays empty and contact 3's stays set.
  EXPECT_EQ(Contact(2, "Tag"), "");
  EXPECT_EQ(names.SQL().Text(), view);
  EXPECT_EQ(names.FieldByName("Ref")->AsInteger(), current);
  // A notice that is sent shows no box.
  EXPECT_TRUE(Messages().empty());

  // Without a level-2 contact the approval stands and the approver is told.
  SetContact(2, "Level", "3");
  qm.Toggle->click();
  GoTo(qm, "QM-006", "For Review");
  responder_.AnswerMessage(mrOk);
  qm.ApproveBtn->click();
  EXPECT_EQ(Messages().back(), "No contact has Level 2, so no Administrator was told of this Approval.");
  EXPECT_EQ(Revisions("QM", "QM-006"), (std::vector<std::string>{"0 Current"}));
  // The message count is still the 1 from the first notice.
  EXPECT_EQ(Contact(2, "Msg"), "1");
}

}  // namespace
}  // namespace mavrel::test
