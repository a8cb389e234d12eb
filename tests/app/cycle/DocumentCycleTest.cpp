// The review cycle without its page: nomination, sign-off, approval with
// its rights, obsolescence of the previous revision and notice, failures at
// each step of an approval, replication per register, making obsolete, the
// register guard against a second "Current", and two workstations running
// each step on the same record at once.
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/schema/DataFolder.h"
#include "db/base/EngineErrors.h"
#include "platform/os/RetryPolicy.h"
#include "tests/app/cycle/CycleFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using documents::TCycleStatus;
using documents::TCycleStep;
using documents::TNoticeStatus;
using documents::TRegister;

// Gives these tests their own suite name over the shared fixture.
class DocumentCycleTest : public TCycleTest {};

// One nomination case: the IDs offered, the expected status, and the Reviewer list and Need count
// expected on the record afterwards.
struct TNominateCase {
  const char* name;
  std::vector<QString> ids;
  TCycleStatus status;
  std::string reviewer, need;
};

// Each case gets a fresh code (N-0, N-1, ...) so no case sees another's record.
TEST_F(DocumentCycleTest, NominationStoresEachIdOnceAndRefusesMoreThanTen) {
  MakeDemo();
  Start(As(1));
  std::vector<QString> ten, eleven;
  // r0..r9 go to ten and r10 to eleven. Inserting ten in front then makes eleven hold r0..r10,
  // which is eleven distinct IDs.
  for (int i = 0; i < 11; ++i) (i < 10 ? ten : eleven).push_back("r" + QString::number(i));
  eleven.insert(eleven.begin(), ten.begin(), ten.end());
  std::string tenList;
  // The stored list is each ID followed by a comma, for example "r0,r1,...,r9,".
  for (const QString& id : ten) tenList += id.toStdString() + ",";
  std::vector<QString> tenAndRepeats = ten;
  // Inserts a repeat, an empty ID, a padded " r2 " and another repeat after r2. The expected list
  // is still the plain ten, so none of these may add an entry or count toward the limit.
  tenAndRepeats.insert(tenAndRepeats.begin() + 3, {"r1", "", " r2 ", "r0"});
  // An empty list is still Done and leaves Need at 0. Eleven IDs are refused whole, writing
  // neither Reviewer nor Need.
  const TNominateCase cases[] = {
      {"none", {}, TCycleStatus::Done, "", "0"},
      {"one", {"ann"}, TCycleStatus::Done, "ann,", "1"},
      {"ten", ten, TCycleStatus::Done, tenList, "10"},
      {"eleven", eleven, TCycleStatus::TooMany, "", "0"},
      {"without ID and duplicate", {"ann", "", "daniel", "ann"}, TCycleStatus::Done, "ann,daniel,", "2"},
      {"ten after repeats go", tenAndRepeats, TCycleStatus::Done, tenList, "10"},
  };
  int n = 0;
  for (const TNominateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = "N-" + std::to_string(n++);
    // Starts with Need 0 and no Reviewer, the state a nomination accepts.
    AddRecord("QM", {{"DocCode", code}, {"RevNo", "-1"}, {"Status", "For Review"}, {"Need", "0"}});
    EXPECT_EQ(Cycle(TRegister::QM).Nominate(Key(code, "-1", "For Review"), c.ids).Status, c.status);
    const TRow r = Row("QM", code, "For Review");
    EXPECT_EQ(r.at("Reviewer"), c.reviewer);
    EXPECT_EQ(r.at("Need"), c.need);
  }
  // A record that already has reviewers is not nominated again.
  EXPECT_EQ(Cycle(TRegister::QM).Nominate(Key("N-1", "-1", "For Review"), {"maria"}).Status, TCycleStatus::Stale);
  EXPECT_EQ(Row("QM", "N-1", "For Review").at("Reviewer"), "ann,");
}

TEST_F(DocumentCycleTest, SignOffCountsEachNominatedReviewerOnce) {
  MakeDemo();
  Start(As(1));
  AddRecord("QM", {{"DocCode", "S"}, {"RevNo", "0"}, {"Status", "For Review"}, {"Reviewer", "AB,CD,"},
                   {"Reviewed", "AB,"}, {"Need", "2"}, {"Done", "1"}});
  auto cycle = Cycle(TRegister::QM);
  const auto key = Key("S", "0", "For Review");
  // "A" is a prefix of "AB", so a sign-off must match whole comma-separated entries, not
  // substrings.
  EXPECT_EQ(cycle.SignOff(key, "A").Status, TCycleStatus::Stale);  // not a nominee: no part of one counts
  EXPECT_EQ(cycle.SignOff(key, "AB").Status, TCycleStatus::Stale);  // signed already
  // CD is the last unsigned nominee, so Reviewed gains "CD," and Done goes from 1 to 2.
  EXPECT_EQ(cycle.SignOff(key, "CD").Status, TCycleStatus::Done);
  // A second sign-off by the same ID is Stale and Done stays at 2.
  EXPECT_EQ(cycle.SignOff(key, "CD").Status, TCycleStatus::Stale);
  const TRow r = Row("QM", "S", "For Review");
  EXPECT_EQ(r.at("Reviewed"), "AB,CD,");
  EXPECT_EQ(r.at("Done"), "2");
}

// The user's grade, level and department against the record's own, plus administrator mode and the
// answer expected for "For Review".
struct TRightsCase {
  TRegister reg;
  int grade, level, dept;
  int docGrade, docLevel, docDept;
  bool admin;
  bool may;
};

TEST_F(DocumentCycleTest, ApprovalRightsTakeTheRecordsOwnGradeLevelAndDepartment) {
  // With the record at grade 5 and level 4, grade 3 level 2 may approve in QM but not in OTP,
  // while grade 2 level 3 may approve in OTP.
  const TRightsCase cases[] = {
      {TRegister::QM, 3, 2, 1, 5, 4, 1, false, true},
      {TRegister::OTP, 3, 2, 1, 5, 4, 1, false, false},  // grade 3 approves a manual, not an objective
      {TRegister::OTP, 2, 3, 1, 5, 4, 1, false, true},
      {TRegister::QM, 4, 2, 1, 5, 4, 1, false, false},
      {TRegister::OTP, 4, 2, 1, 5, 4, 1, false, false},
      {TRegister::QM, 1, 4, 1, 5, 4, 1, false, false},  // level 4 never approves
      {TRegister::Proc, 1, 1, 1, 0, 4, 1, true, false},  // a record without grade, in administrator mode too
      {TRegister::Proc, 1, 1, 1, 5, 4, 7, true, true},  // administrator mode needs nothing scrolled before
      {TRegister::WI, 2, 2, 0, 5, 4, 1, false, false},  // a department that is no number
      {TRegister::IE, 6, 6, 0, 0, 0, 0, false, true},  // IE: whoever is offered the button
  };
  // Each case is first asked for a "For Review" record. The same record as "Current" or "Obsolete"
  // must then be refused even to a grade 1, level 1 user.
  for (const TRightsCase& c : cases) {
    SCOPED_TRACE(documents::Spec(c.reg).Name + " grade " + std::to_string(c.grade));
    // MayApprove is static and takes the record state directly, so no table is read here.
    documents::TRecordState rec;
    rec.Status = "For Review";
    rec.Grade = c.docGrade;
    rec.Level = c.docLevel;
    rec.Dept = c.docDept;
    EXPECT_EQ(documents::TDocumentCycle::MayApprove(documents::Spec(c.reg), User("ann", c.grade, c.level, c.dept, c.admin),
                                                    rec),
              c.may);
    for (const char* status : {"Current", "Obsolete"}) {
      rec.Status = status;
      EXPECT_FALSE(documents::TDocumentCycle::MayApprove(documents::Spec(c.reg), User("ann", 1, 1), rec));
    }
  }
}

TEST_F(DocumentCycleTest, ApprovalMakesTheRevisionCurrentObsoletesTheOtherAndNotifiesTheAdministrator) {
  MakeDemo();
  Start(As(1));
  // Contact 3 carries a tag so the test can show that sending the notice leaves tags alone.
  SetContact(3, "Tag", "y");
  // Revision 2 of A; 0 is obsolete already, 1 is current.
  AddRecord("QM", {{"DocCode", "A"}, {"RevNo", "0"}, {"Status", "Obsolete"}});
  AddRecord("QM", {{"DocCode", "A"}, {"RevNo", "1"}, {"Status", "Current"}, {"ApprovedBy", "Old Hand"}});
  // The ready revision shares RevNo 1 with the current one. Its title holds quotes, to show how
  // they appear in the notice text.
  AddReady("QM", "A", "1", {{"Title", "Calibration \"bench\""}});
  // A code that differs only in case is another document.
  AddRecord("QM", {{"DocCode", "a"}, {"RevNo", "4"}, {"Status", "Current"}});
  auto cycle = Cycle(TRegister::QM);
  // A grade 2, level 2 approver against AddReady's record grade 5 and level 4.
  const auto out = cycle.Approve(Key("A", "1", "For Review"), User("ann", 2, 2), Now());
  ASSERT_EQ(out.Status, TCycleStatus::Done) << out.Error.toStdString();
  // The approved record's RevNo is its old value plus one (1 becomes 2), and exactly one previous
  // Current became Obsolete.
  EXPECT_EQ(out.RevNo, 2);
  EXPECT_EQ(out.Obsoleted, 1);
  EXPECT_EQ(Revisions("QM", "A"), (std::vector<std::string>{"0 Obsolete", "1 Obsolete", "2 Current"}));
  EXPECT_EQ(Revisions("QM", "a"), (std::vector<std::string>{"4 Current"}));
  const TRow approved = Row("QM", "A", "Current");
  EXPECT_EQ(approved.at("ApprovedBy"), "Ann Brennan");
  EXPECT_EQ(approved.at("Approved"), "2025-03-03");
  EXPECT_EQ(approved.at("Reviewer"), "ann,daniel,");  // the review stays on the record
  EXPECT_EQ(Row("QM", "A", "Obsolete").size(), Rows("QM").front().size());
  // The notice goes to Ann Brennan (Ref 2, the only level-2 contact); no tag changes.
  ASSERT_EQ(out.Notice, TNoticeStatus::Sent);
  // sent_ holds every notice since the fixture started, so at this point there is exactly one.
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].to.Ref, 2);
  EXPECT_EQ(sent_[0].text.toStdString(),
            "User : ann,  Ann Brennan  ... has just Approved a \"Quality Manual\" record  \"A\"   entitled  "
            "\"Calibration \"bench\"\"");
  EXPECT_EQ(Contact(3, "Tag"), "y");

  // A first revision (-1) becomes 0 and makes nothing obsolete.
  AddReady("QM", "B", "-1");
  // RevNo -1 marks a revision never approved: it becomes 0 and finds no current revision to make
  // obsolete.
  const auto first = cycle.Approve(Key("B", "-1", "For Review"), User("ann", 2, 2), Now());
  EXPECT_EQ(first.RevNo, 0);
  EXPECT_EQ(first.Obsoleted, 0);
  EXPECT_EQ(Revisions("QM", "B"), (std::vector<std::string>{"0 Current"}));

  // IE writes its own approver fields; its notice names the register.
  AddRecord("IE", {{"Title", "Supplier list"}, {"DocCode", "IE-9"}, {"RevNo", "3"}, {"CopyNo", "1"},
                   {"Status", "For Review"}});
  // The IE key is read from the table with KeyOf instead of being built with Key. The user's
  // department 0 still approves, because IE grants the right to whoever is offered the button.
  const auto ieOut = Cycle(TRegister::IE).Approve(KeyOf(TRegister::IE, "IE-9", "For Review"), User("ken", 6, 6, 0), Now());
  ASSERT_EQ(ieOut.Status, TCycleStatus::Done) << ieOut.Error.toStdString();
  TRow got;
  for (const TRow& r : Rows("IE"))
    if (r.at("DocCode") == "IE-9") got = r;
  EXPECT_EQ(got.at("Status"), "Current");
  // RevNo 3 becomes 4. IE writes the approver's name and date into AppDist and Distributed.
  EXPECT_EQ(got.at("RevNo"), "4");
  EXPECT_EQ(got.at("AppDist"), "Ann Brennan");
  EXPECT_EQ(got.at("Distributed"), "2025-03-03");
  EXPECT_TRUE(sent_.back().text.contains("a \"Internal - External Documents\" record  \"IE-9\""));
}

TEST_F(DocumentCycleTest, NoticeWithoutAdministratorOrFailingKeepsTheApproval) {
  MakeDemo();
  Start(As(1));
  AddReady("QM", "A", "0");
  AddReady("QM", "B", "0");
  // Moving contact 2 to level 3 leaves no level-2 contact, so the approval is Done, nobody is
  // notified, and nothing is sent.
  SetContact(2, "Level", "3");
  auto cycle = Cycle(TRegister::QM);
  const auto none = cycle.Approve(Key("A", "0", "For Review"), User("ann", 2, 2), Now());
  EXPECT_EQ(none.Status, TCycleStatus::Done);
  EXPECT_EQ(none.Notice, TNoticeStatus::NoAdministrator);
  EXPECT_TRUE(sent_.empty());

  // Two level-2 contacts: the first by surname, first name, company, entry date.
  SetContact(2, "Level", "2");
  SetContact(4, "Level", "2");
  // FindAdministrator returns the first level-2 contact in that order. Before the surname change,
  // contact 2 sorts ahead of 4.
  EXPECT_EQ(cycle.FindAdministrator()->Ref, 2);
  SetContact(4, "Surname", "Abbott");
  EXPECT_EQ(cycle.FindAdministrator()->Ref, 4);

  // A sender that throws. The approval must still be Done, and the exception's text comes back as
  // NoticeError.
  documents::TDocumentCycle failing(form_->Data(), documents::Spec(TRegister::QM),
                                    [](auto&, const QString&) { throw std::runtime_error("storage is full"); });
  const auto failed = failing.Approve(Key("B", "0", "For Review"), User("ann", 2, 2), Now());
  EXPECT_EQ(failed.Status, TCycleStatus::Done);
  EXPECT_EQ(failed.Notice, TNoticeStatus::Failed);
  EXPECT_EQ(failed.NoticeError.toStdString(), "storage is full");
  // B's revision 0 became 1 Current; it had no earlier Current to make obsolete.
  EXPECT_EQ(Revisions("QM", "B"), (std::vector<std::string>{"1 Current"}));
}

TEST_F(DocumentCycleTest, ApprovalOfAStaleRecordChangesNothing) {
  MakeDemo();
  Start(As(1));
  AddReady("QM", "A", "0", {{"Done", "1"}});  // not ready
  AddRecord("QM", {{"DocCode", "B"}, {"RevNo", "0"}, {"Status", "Current"}});
  auto cycle = Cycle(TRegister::QM);
  // Done 1 of Need 2 gives Stale even to a grade 1, level 1 user, so readiness is checked apart
  // from rights.
  EXPECT_EQ(cycle.Approve(Key("A", "0", "For Review"), User("ann", 1, 1), Now()).Status, TCycleStatus::Stale);
  // B has no "For Review" record to approve.
  EXPECT_EQ(cycle.Approve(Key("B", "0", "For Review"), User("ann", 1, 1), Now()).Status, TCycleStatus::Stale);
  // A "Current" record cannot be approved.
  EXPECT_EQ(cycle.Approve(Key("B", "0", "Current"), User("ann", 1, 1), Now()).Status, TCycleStatus::Stale);
  // A default key matches no record.
  EXPECT_EQ(cycle.Approve(documents::TRecordKey{}, User("ann", 1, 1), Now()).Status, TCycleStatus::Stale);
  EXPECT_EQ(Revisions("QM", "A"), (std::vector<std::string>{"0 For Review"}));
  EXPECT_EQ(Revisions("QM", "B"), (std::vector<std::string>{"0 Current"}));
  EXPECT_TRUE(sent_.empty());
}

// One failure injected into an approval: either an engine error at one step, or a real key clash.
struct TFailureCase {
  const char* name;
  TCycleStep step;  // where the error is raised (Begin with keyViolation: none)
  int code;         // engine error raised there
  bool keyViolation = false;
};

TEST_F(DocumentCycleTest, AFailureAtAnyStepOfAnApprovalLeavesBothRecordsAsTheyWere) {
  MakeDemo();
  Start(As(1));
  const TFailureCase cases[] = {
      {"lock timeout at the start", TCycleStep::Begin, ostrel::OSTREL_LOCKTIMEOUT},
      {"lock timeout on the re-read", TCycleStep::ReRead, ostrel::OSTREL_LOCKTIMEOUT},
      {"refused post of the previous revision", TCycleStep::ObsoletePrevious, ostrel::OSTREL_RECLOCKFAILED},
      {"refused post of the approval", TCycleStep::WriteApproved, ostrel::OSTREL_RECLOCKFAILED},
      {"lock timeout at commit", TCycleStep::Commit, ostrel::OSTREL_LOCKTIMEOUT},
      {"key violation", TCycleStep::Begin, 0, true},
  };
  int n = 0;
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = "F-" + std::to_string(n++);
    // Each case adds its own code F-n with a current revision 1 and a ready revision 1 to approve.
    AddRecord("QM", {{"DocCode", code}, {"RevNo", "1"}, {"Status", "Current"}});
    AddReady("QM", code, "1");
    // An obsolete revision 1 already there: obsoleting the current one hits the key.
    if (c.keyViolation) AddRecord("QM", {{"DocCode", code}, {"RevNo", "1"}, {"Status", "Obsolete"}});
    // Snapshot of the whole table, to compare against after the failed approval.
    const std::vector<TRow> before = Rows("QM");
    auto cycle = Cycle(TRegister::QM);
    if (!c.keyViolation)
      cycle.OnStep = [&](TCycleStep step) {
        if (step == c.step) ostrel::RaiseEngineError(c.code);
      };
    const auto out = cycle.Approve(Key(code, "1", "For Review"), User("ann", 1, 1), Now());
    // Every failure reports Failed with a message, leaves the table equal to the snapshot, leaves
    // no transaction open on the main database, and sends no notice.
    EXPECT_EQ(out.Status, TCycleStatus::Failed);
    EXPECT_FALSE(out.Error.isEmpty());
    EXPECT_EQ(Rows("QM"), before);
    EXPECT_FALSE(form_->Data().Database1->InTransaction());
    EXPECT_TRUE(sent_.empty());
  }
  // After all that the approval still goes through.
  const auto out = Cycle(TRegister::QM).Approve(Key("F-0", "1", "For Review"), User("ann", 1, 1), Now());
  EXPECT_EQ(out.Status, TCycleStatus::Done) << out.Error.toStdString();
  EXPECT_EQ(Revisions("QM", "F-0"), (std::vector<std::string>{"1 Obsolete", "2 Current"}));
}

struct TReplicateCase {
  TRegister reg;
  std::string table;
  std::map<std::string, std::string> current;
  std::map<std::string, std::string> copied;  // expected in the copy ("" for empty)
};

TEST_F(DocumentCycleTest, ReplicateCopiesTheRegistersFieldsAndRefusesASecondReview) {
  MakeDemo();
  Start(As(1));
  // A fully filled current record that serves as the base for the DocCode registers.
  const std::map<std::string, std::string> doc = {
      {"DocCode", "R-1"},     {"RevNo", "3"},        {"Status", "Current"},      {"Title", "Tolerances"},
      {"PreparedBy", "Ann"},  {"Dept", "2"},         {"Grade", "5"},             {"Level", "4"},
      {"Reviewer", "ann,"},   {"Need", "1"},         {"Reviewed", "ann,"},       {"Done", "1"},
      {"ApprovedBy", "Ann"},  {"Created", "2024-01-05"}, {"Approved", "2024-02-01"}, {"Period", "2401"},
      {"Figure1", "f1.bmp"}};
  // Returns a copy of doc with the given fields added or replaced.
  auto with = [&](std::map<std::string, std::string> more) {
    auto m = doc;
    for (auto& [k, v] : more) m[k] = v;
    return m;
  };
  // Returns the map without one field, used for Forms, which is given no Figure1 here.
  auto without = [](std::map<std::string, std::string> m, const std::string& field) {
    m.erase(field);
    return m;
  };
  // Fields the copy must empty: the approval and the sign-offs. Reviewer and Need are kept.
  const std::map<std::string, std::string> reset = {{"ApprovedBy", ""}, {"Approved", ""}, {"Reviewed", ""},
                                                    {"Done", ""}};
  // The expected copy: doc with status "For Review", the reset fields emptied, then the register's
  // own extras.
  auto expect = [&](std::map<std::string, std::string> more) {
    auto m = with({{"Status", "For Review"}});
    for (auto& [k, v] : reset) m[k] = v;
    for (auto& [k, v] : more) m[k] = v;
    return m;
  };
  // DocCode registers keep RevNo in the copy. The IE copy raises RevNo from 2 to 3 and keeps
  // AppDist and Distributed. The MR copy takes a new Date and keeps Present.
  const TReplicateCase cases[] = {
      {TRegister::QM, "QM", doc, expect({})},
      {TRegister::Proc, "Proc", with({{"MO", "y"}, {"Figure4", "f4.bmp"}}), expect({{"MO", "y"}, {"Figure4", "f4.bmp"}})},
      {TRegister::QP, "QP", with({{"Figure8", "f8.bmp"}}), expect({{"Figure8", "f8.bmp"}})},
      {TRegister::Forms, "Forms", without(with({{"Custodian", "Ken"}, {"Tipe", "DOC"}}), "Figure1"),
       without(expect({{"Custodian", "Ken"}, {"Tipe", "DOC"}}), "Figure1")},
      {TRegister::IE, "IE",
       {{"Title", "ISO"}, {"DocCode", "R-1"}, {"RevNo", "2"}, {"CopyNo", "3"}, {"Status", "Current"},
        {"Holder", "QA"}, {"AppDist", "Ann"}, {"Distributed", "2024-02-01"}},
       {{"Title", "ISO"}, {"DocCode", "R-1"}, {"RevNo", "3"}, {"CopyNo", "3"}, {"Status", "For Review"},
        {"Holder", "QA"}, {"AppDist", "Ann"}, {"Distributed", "2024-02-01"}}},
      {TRegister::MR, "MR",
       {{"Meeting_Type", "R-1"}, {"Date", "2025-01-31"}, {"Status", "Current"}, {"Present", "Ann, Ken"}},
       {{"Meeting_Type", "R-1"}, {"Date", "2025-03-02"}, {"Status", "For Review"}, {"Present", "Ann, Ken"}}},
  };
  for (const TReplicateCase& c : cases) {
    const documents::TRegisterSpec& spec = documents::Spec(c.reg);
    SCOPED_TRACE(spec.Name);
    // Each register starts from a single current record.
    AddRecord(c.table, c.current);
    // MR has no DocCode, so the code is read through the spec's code field.
    const documents::TRecordKey key = KeyOf(c.reg, c.current.at(spec.CodeField), "Current");
    const auto rowsBefore = Rows(c.table);
    auto cycle = Cycle(c.reg);
    // A copy that cannot be posted leaves no record behind.
    cycle.OnStep = [](TCycleStep step) {
      if (step == TCycleStep::WriteRecord) ostrel::RaiseEngineError(ostrel::OSTREL_LOCKTIMEOUT);
    };
    EXPECT_EQ(cycle.Replicate(key).Status, TCycleStatus::Failed);
    EXPECT_EQ(Rows(c.table), rowsBefore);
    // Clearing OnStep lets the next attempt post.
    cycle.OnStep = {};
    ASSERT_EQ(cycle.Replicate(key).Status, TCycleStatus::Done);
    TRow copy;
    for (const TRow& r : Rows(c.table))
      if (r.at(spec.CodeField) == key.Code && r.at("Status") == "For Review") copy = r;
    // Only the fields listed in copied are checked; the rest of the row is not compared.
    for (const auto& [field, value] : c.copied) EXPECT_EQ(copy.at(field), value) << field;
    // A second replicate finds the "For Review" copy in the table.
    EXPECT_EQ(cycle.Replicate(key).Status, TCycleStatus::ReviewExists);
    // Exactly one record was added across all three attempts.
    EXPECT_EQ(Rows(c.table).size(), rowsBefore.size() + 1);
  }
  // Improvement requests are never replicated.
  documents::TRecordKey ci;
  ci.Values = {{"DocCode", "CI-001"}};
  ci.Code = "CI-001";
  EXPECT_EQ(Cycle(TRegister::CI).Replicate(ci).Status, TCycleStatus::Stale);
}

TEST_F(DocumentCycleTest, MakeObsoleteChangesOnlyTheStatusOfACurrentRecord) {
  MakeDemo();
  Start(As(1));
  AddRecord("QM", {{"DocCode", "O"}, {"RevNo", "2"}, {"Status", "Current"}, {"ApprovedBy", "Ann"},
                   {"Reviewer", "ann,"}});
  AddReady("QM", "O", "2");
  auto cycle = Cycle(TRegister::QM);
  // MakeObsolete on a "For Review" record is Stale and writes nothing.
  EXPECT_EQ(cycle.MakeObsolete(Key("O", "2", "For Review")).Status, TCycleStatus::Stale);
  TRow before = Row("QM", "O", "Current");
  ASSERT_EQ(cycle.MakeObsolete(Key("O", "2", "Current")).Status, TCycleStatus::Done);
  TRow after = Row("QM", "O", "Obsolete");
  // Apart from Status, the record after must equal the record before.
  before["Status"] = "Obsolete";
  EXPECT_EQ(after, before);
  // The "For Review" record with the same RevNo is left as it was.
  EXPECT_EQ(Revisions("QM", "O"), (std::vector<std::string>{"2 For Review", "2 Obsolete"}));
}

TEST_F(DocumentCycleTest, TheRegisterRefusesAPostThatMakesASecondCurrent) {
  MakeDemo();
  TMainForm& form = Start(As(1));
  AddRecord("QM", {{"DocCode", "G"}, {"RevNo", "1"}, {"Status", "Current"}});
  AddRecord("QM", {{"DocCode", "G"}, {"RevNo", "2"}, {"Status", "For Review"}});
  AddRecord("QM", {{"DocCode", "H"}, {"RevNo", "0"}, {"Status", "For Review"}});
  // Uses the form's own QM query, so the post goes through the register's guard as a user's edit
  // would.
  TAppQuery& qm = *form.Data().QM;
  qm.Close();
  qm.SetSQLText("SELECT * FROM QM ORDER by DocCode,RevNo,Status");
  qm.Open();
  // Moves the query to the first record with that code and status, and records a test failure when
  // none exists.
  auto go = [&](const char* code, const char* status) {
    for (qm.First(); !qm.Eof(); qm.Next())
      if (qm.FieldByName("DocCode")->AsString() == code && qm.FieldByName("Status")->AsString() == status) return;
    ADD_FAILURE() << code << " " << status;
  };
  // G already has a Current revision 1, so posting revision 2 as Current must throw with
  // GuardMessage("G"). Cancel then drops the refused edit.
  go("G", "For Review");
  qm.Edit();
  qm.FieldByName("Status")->SetAsString("Current");
  try {
    qm.Post();
    ADD_FAILURE() << "posted";
  } catch (const platform::data::EDatabaseError& e) {
    EXPECT_EQ(QString::fromStdString(e.what()), documents::TDocumentCycle::GuardMessage("G"));
  }
  qm.Cancel();
  // The refused post leaves no transaction open, and both of G's records keep their statuses.
  EXPECT_FALSE(form.Data().Database1->InTransaction());
  EXPECT_EQ(Revisions("QM", "G"), (std::vector<std::string>{"1 Current", "2 For Review"}));
  // An edit of the current record passes, and so does a code's first "Current".
  go("G", "Current");
  qm.Edit();
  qm.FieldByName("Title")->SetAsString("Edited");
  qm.Post();
  go("H", "For Review");
  qm.Edit();
  qm.FieldByName("Status")->SetAsString("Current");
  qm.Post();
  EXPECT_FALSE(form.Data().Database1->InTransaction());
  EXPECT_EQ(Row("QM", "G", "Current").at("Title"), "Edited");
  EXPECT_EQ(Revisions("QM", "H"), (std::vector<std::string>{"0 Current"}));
}

// ---- Two workstations ----

// Each child is a workstation of its own: its own main data on the folder,
// short lock waits, and one cycle per request from the parent.
struct TStation {
  // Returns 0 on 'q' or an empty read, 10 when the first message is not 'g', and 11 when a request
  // has no round byte.
  static int Run(TChildProcess& self, const std::string& folder, const QString& id) {
    // The lock retry policy applies only while this run is in scope.
    platform::os::TScopedLockRetryPolicy waits({3000, 2, {}});
    TMainData data;
    // Waits for 'g' before opening the data, so the parent can build the demo data first.
    if (self.Receive() != 'g') return 10;
    // Workstations keep their temporary files apart, as on two machines.
    const std::string temp = folder + "/../tmp-" + id.toStdString();
    std::filesystem::create_directories(temp);
    data.Session->SetPrivateDir(temp);
    data.OpenDatabase(folder, schema::kDefaultTablePassword);
    // No sender is passed to this cycle.
    documents::TDocumentCycle cycle(data, documents::Spec(TRegister::QM));
    for (;;) {
      const char what = self.Receive();
      if (what == '\0' || what == 'q') return 0;
      char round = 0;
      if (!self.Receive(round)) return 11;
      // The round byte becomes the code's suffix; round 3 gives A3, B3 and so on.
      const std::string r = std::to_string(static_cast<int>(round));
      documents::TCycleOutcome out;
      documents::TCycleUser user = TCycleTest::User(id, 1, 1);
      if (what == 'a') out = cycle.Approve(TCycleTest::Key("A" + r, "0", "For Review"), user, QDateTime::currentDateTime());
      // The two station IDs approve different ready revisions of B: one takes revision 1, the
      // other revision 2.
      if (what == 'b')
        out = cycle.Approve(TCycleTest::Key("B" + r, id == "ann" ? "1" : "2", "For Review"), user,
                            QDateTime::currentDateTime());
      if (what == 'c') out = cycle.SignOff(TCycleTest::Key("C" + r, "0", "For Review"), id);
      if (what == 'n') out = cycle.Nominate(TCycleTest::Key("N" + r, "-1", "For Review"), {id});
      if (what == 'r') out = cycle.Replicate(TCycleTest::Key("R" + r, "0", "Current"));
      if (what == 'o') out = cycle.MakeObsolete(TCycleTest::Key("O" + r, "0", "Current"));
      // A failed step prints its error to stderr, so a lost race shows why.
      if (out.Status == TCycleStatus::Failed) std::fprintf(stderr, "%s: %s\n", qPrintable(id), qPrintable(out.Error));
      // Each outcome goes back to the parent as one byte: D, S, R or F.
      self.Send(out.Status == TCycleStatus::Done           ? 'D'
                : out.Status == TCycleStatus::Stale        ? 'S'
                : out.Status == TCycleStatus::ReviewExists ? 'R'
                                                           : 'F');
    }
  }
};

TEST_F(DocumentCycleTest, TwoWorkstationsNeverLeaveTwoCurrentRevisions) {
  const std::string folder = home_ + "Data";
  // Both children start before MakeDemo and wait for 'g'.
  TChildProcess ann([&](TChildProcess& self) { return TStation::Run(self, folder, "ann"); });
  TChildProcess dan([&](TChildProcess& self) { return TStation::Run(self, folder, "daniel"); });
  MakeDemo();
  constexpr int kRounds = 12;
  // Each round has: A with one ready revision; B current at 0 with ready revisions 1 and 2; C with
  // two nominees and no sign-offs; N without reviewers; R and O current.
  for (int r = 0; r < kRounds; ++r) {
    const std::string n = std::to_string(r);
    AddReady("QM", "A" + n, "0");
    AddRecord("QM", {{"DocCode", "B" + n}, {"RevNo", "0"}, {"Status", "Current"}});
    AddReady("QM", "B" + n, "1");
    AddReady("QM", "B" + n, "2");
    AddRecord("QM", {{"DocCode", "C" + n}, {"RevNo", "0"}, {"Status", "For Review"}, {"Reviewer", "ann,daniel,"},
                     {"Need", "2"}, {"Done", "0"}});
    AddRecord("QM", {{"DocCode", "N" + n}, {"RevNo", "-1"}, {"Status", "For Review"}, {"Need", "0"}});
    AddRecord("QM", {{"DocCode", "R" + n}, {"RevNo", "0"}, {"Status", "Current"}, {"Title", "R title"}});
    AddRecord("QM", {{"DocCode", "O" + n}, {"RevNo", "0"}, {"Status", "Current"}});
  }
  ASSERT_TRUE(ann.Send('g') && dan.Send('g'));
  // Sends the same request to both stations, then reads the replies in a fixed order, so each
  // position in the result belongs to one station.
  auto both = [&](char what, int round) {
    for (TChildProcess* c : {&ann, &dan}) c->Send(what), c->Send(static_cast<char>(round));
    return std::string{ann.Receive(), dan.Receive()};
  };
  // Fails any code that has more than one Current record.
  auto currents = [&] {
    std::map<std::string, int> count;
    for (const TRow& row : Rows("QM"))
      if (row.at("Status") == "Current") ++count[row.at("DocCode")];
    for (const auto& [code, n] : count) EXPECT_LE(n, 1) << code;
  };
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const std::string n = std::to_string(r);
    // Only one approval of A may succeed; the other reports Stale or Failed.
    const std::string a = both('a', r);
    std::multiset<char> told(a.begin(), a.end());
    EXPECT_EQ(told.count('D'), 1u) << a;
    EXPECT_EQ(Revisions("QM", "A" + n), (std::vector<std::string>{"1 Current"}));
    currents();
    const std::string b = both('b', r);
    // Both approvals succeed, one after the other. The later one makes obsolete the revision the
    // earlier one made current, so revision 0 is obsolete once and one Current remains.
    EXPECT_EQ(b, "DD");
    const auto revs = Revisions("QM", "B" + n);
    EXPECT_EQ(std::count(revs.begin(), revs.end(), std::string("0 Obsolete")), 1);
    EXPECT_EQ(std::count_if(revs.begin(), revs.end(), [](const std::string& s) { return s.ends_with("Current"); }), 1);
    currents();
    // Both sign-offs count: Done reaches 2, and Reviewed lists the two IDs in either order.
    EXPECT_EQ(both('c', r), "DD");
    const TRow c = Row("QM", "C" + n, "For Review");
    EXPECT_EQ(c.at("Done"), "2");
    EXPECT_TRUE(c.at("Reviewed") == "ann,daniel," || c.at("Reviewed") == "daniel,ann,") << c.at("Reviewed");
    // Nomination, replication and obsolescence of one record at once: one
    // workstation does it, the other is told why not, nothing is doubled.
    const std::string nominated = both('n', r);
    EXPECT_EQ(std::multiset<char>(nominated.begin(), nominated.end()), (std::multiset<char>{'D', 'S'})) << nominated;
    const std::string reviewer = Row("QM", "N" + n, "For Review").at("Reviewer");
    // The stored list is the winning station's ID.
    EXPECT_TRUE(reviewer == (nominated[0] == 'D' ? "ann," : "daniel,")) << reviewer;
    const std::string replicated = both('r', r);
    // One replication is Done; the other finds the copy and answers ReviewExists, so there is one
    // copy only.
    EXPECT_EQ(std::multiset<char>(replicated.begin(), replicated.end()), (std::multiset<char>{'D', 'R'})) << replicated;
    const auto copies = Revisions("QM", "R" + n);
    EXPECT_EQ(std::multiset<std::string>(copies.begin(), copies.end()),
              (std::multiset<std::string>{"0 Current", "0 For Review"}));
    const std::string obsoleted = both('o', r);
    // One MakeObsolete is Done; the other is Stale because the record is no longer Current.
    EXPECT_EQ(std::multiset<char>(obsoleted.begin(), obsoleted.end()), (std::multiset<char>{'D', 'S'})) << obsoleted;
    EXPECT_EQ(Revisions("QM", "O" + n), (std::vector<std::string>{"0 Obsolete"}));
  }
  ann.Send('q');
  dan.Send('q');
  // Each station returns 0 after 'q'.
  EXPECT_EQ(ann.Wait(), 0);
  EXPECT_EQ(dan.Wait(), 0);
}

}  // namespace
}  // namespace mavrel::test
