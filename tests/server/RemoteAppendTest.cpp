// Posting new records through a table component of a remote session: after
// each post (and each failed one, cancelled) the component stands where the
// same component over the folder stands, while an append at the end of the
// order costs the append and the one read of the record it shows.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db/engine/cursor/RemoteCursor.h"
#include "tests/server/RemoteTableFixture.h"

namespace ostrel::test {
namespace {

class RemoteAppendTest : public TRemoteTableTest {
 protected:
  // What a user sees of the component: the record shown (or none), the
  // crack flags, the record number and the count.
  static std::string Shows(TOstrelTable& t) {
    std::string shown = t.IsEmpty() ? "empty" : "ID " + std::to_string(t.FieldByName("ID")->AsInteger());
    return shown + (t.Bof() ? " bof" : "") + (t.Eof() ? " eof" : "") + " recno " + std::to_string(t.RecNo()) +
           " of " + std::to_string(t.RecordCount());
  }

  static void Add(TOstrelTable& t, int id, const std::string& surname, int team) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Surname")->SetAsString(surname);
    t.FieldByName("Team")->SetAsInteger(team);
    t.Post();
  }

  static uint64_t Sent(TOstrelTable& t) { return t.Cursor()->Remote()->RequestsSent(); }

  // "People" on the folder, and "Mirror", made alike, through a server
  // over the folder; both open.
  void OpenPeopleBothWays() {
    local_ = &CreatePeople("People");
    CreatePeople("Mirror");
    server_ = std::make_unique<TServerFixture>(60'000, 64, folder_);
    Connect(server_->Port());
    served_ = &RemoteTable("Mirror");
    local_->Open();
    served_->Open();
  }

  std::unique_ptr<TServerFixture> server_;
  TOstrelTable* local_ = nullptr;
  TOstrelTable* served_ = nullptr;
};

TEST_F(RemoteAppendTest, APostShowsWhatALocalPostShowsAndAnAppendAtTheEndAsksTwice) {
  // "People" is posted to here, "Mirror" through the server; each gets the
  // same appends, in each order, with and without a filter, and a second
  // station (a component of its own) appends past them in between.
  OpenPeopleBothWays();
  TOstrelTable& local = *local_;
  TOstrelTable& remote = *served_;
  TOstrelTable& otherLocal = NewTable("People");
  TOstrelTable& otherRemote = NewTable("Mirror");
  otherLocal.Open();
  otherRemote.Open();

  struct TCase {
    const char* index;
    const char* filter;
    int id;
    const char* surname;
    int team;
    // Another station appends this ID first (0: none).
    int otherId;
    // Requests the remote post may send at most (0: not counted).
    uint64_t mostRequests;
  };
  const TCase cases[] = {
      {"", "", 10, "Kern", 1, 0, 0},       // the first record: the component reads it from BOF
      {"", "", 20, "Abel", 2, 0, 2},       // the new last record
      {"", "", 30, "Zorn", 1, 0, 2},
      {"", "", 15, "Moss", 2, 0, 0},       // inside the order: the next record is shown
      {"", "", 40, "Lamb", 1, 50, 0},      // another station added past it: shown next
      {"", "", 60, "Ide", 2, 0, 2},
      {"ByName", "", 70, "Zz", 1, 0, 2},   // last by name
      {"ByName", "", 71, "Baker", 1, 0, 0},
      {"ByTeam", "", 72, "Fay", 1, 0, 0},  // team 1 comes before team 2
      {"ByTeam", "", 73, "Zz", 9, 0, 2},
      {"", "Team = 1", 80, "Gray", 1, 0, 0},
      {"", "Team = 1", 90, "Hale", 2, 0, 0},  // filtered out once posted
      {"ByName", "Team = 2", 91, "Zzz", 2, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("ID ") + std::to_string(c.id) + " index '" + c.index + "' filter '" + c.filter + "'");
    if (c.otherId != 0) {
      Add(otherLocal, c.otherId, "Other", 3);
      Add(otherRemote, c.otherId, "Other", 3);
    }
    for (TOstrelTable* t : {&local, &remote}) {
      t->SetIndexName(c.index);
      t->SetFilter(c.filter);
      t->SetFilteredValue(*c.filter != '\0');
      t->Last();
    }
    Add(local, c.id, c.surname, c.team);
    const uint64_t before = Sent(remote);
    Add(remote, c.id, c.surname, c.team);
    if (c.mostRequests != 0) {
      EXPECT_LE(Sent(remote) - before, c.mostRequests);
    }
    EXPECT_EQ(Shows(remote), Shows(local));
    remote.Next();
    local.Next();
    EXPECT_EQ(Shows(remote), Shows(local));
    remote.Prior();
    local.Prior();
    EXPECT_EQ(Shows(remote), Shows(local));
  }
  for (TOstrelTable* t : {&local, &remote}) {
    t->SetFilteredValue(false);
    t->SetIndexName("");
  }
  EXPECT_EQ(Ids(remote), Ids(local));
}

TEST_F(RemoteAppendTest, InNaturalOrderANewRecordInAFreedSlotIsNotTakenForTheLast) {
  // Without indexes the order is the record slots': a new record takes the
  // slot a deleted one freed, inside the order, and the component then
  // shows the record after it, as locally.
  for (const char* name : {"Plain", "PlainMirror"}) {
    TOstrelTable& t = NewTable(name);
    t.FieldDefs().Add("ID", platform::data::ftInteger, 0, true);
    t.FieldDefs().Add("Surname", platform::data::ftString, 20);
    t.FieldDefs().Add("Team", platform::data::ftInteger);
    t.CreateTableFromDefs();
  }
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  TOstrelTable& local = NewTable("Plain");
  TOstrelTable& remote = RemoteTable("PlainMirror");
  for (TOstrelTable* t : {&local, &remote}) t->Open();
  for (int id = 1; id <= 5; ++id) {
    SCOPED_TRACE(id);
    Add(local, id, "Name", 1);
    const uint64_t before = Sent(remote);
    Add(remote, id, "Name", 1);
    if (id > 1) {
      EXPECT_LE(Sent(remote) - before, 2u);
    }
    EXPECT_EQ(Shows(remote), Shows(local));
  }
  for (TOstrelTable* t : {&local, &remote}) {
    t->First();
    t->Next();
    t->Delete();
  }
  EXPECT_EQ(Shows(remote), Shows(local));
  for (TOstrelTable* t : {&local, &remote}) Add(*t, 6, "Reused", 2);
  EXPECT_EQ(Shows(remote), Shows(local));
  EXPECT_EQ(Ids(remote), Ids(local));
}

TEST_F(RemoteAppendTest, AFailedPostLeavesTheComponentWhereALocalOneLeavesIt) {
  // The move to the end travels with the append: when the append is
  // refused (a key violation) the move is still made, and a cancel shows
  // what it shows locally.
  OpenPeopleBothWays();
  TOstrelTable& local = *local_;
  TOstrelTable& remote = *served_;
  for (TOstrelTable* t : {&local, &remote}) {
    for (int id : {5, 7, 9}) Add(*t, id, "Name" + std::to_string(id), 1);
    t->First();
  }
  for (TOstrelTable* t : {&local, &remote}) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(7);
    EXPECT_THROW(t->Post(), EOstrelEngineError);
    t->Cancel();
  }
  EXPECT_EQ(Shows(remote), Shows(local));
  // Appended again after the failure, from where the cancel left it.
  Add(local, 8, "Eight", 2);
  Add(remote, 8, "Eight", 2);
  EXPECT_EQ(Shows(remote), Shows(local));
  EXPECT_EQ(Ids(remote), Ids(local));
}

}  // namespace
}  // namespace ostrel::test
