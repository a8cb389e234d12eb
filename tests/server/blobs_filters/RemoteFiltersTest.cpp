// Filters and table passwords of a remote session, over a real server that
// serves the test folder: expression filters run on the server and show
// what the same filter shows over the folder; callback filters and password
// questions come back to the client in the middle of a request.
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "tests/server/RemoteTableFixture.h"

namespace ostrel::test {
namespace {

class RemoteFiltersTest : public TRemoteTableTest {
 protected:
  // People with IDs 1 to 40 in the test folder; its local table stays open
  // as the expectation.
  TOstrelTable& FillPeople() {
    TOstrelTable& local = CreatePeople();
    std::vector<std::tuple<int, std::string, double, int>> rows;
    for (int i = 1; i <= 40; ++i) rows.emplace_back(i, "Person" + std::to_string(i % 7), 30000.0 + i, i % 4);
    AddPeople(local, rows);
    local.Open();
    return local;
  }
  // Vault (encrypted with "s3cret", made before the server starts) through
  // the server; OnPassword adds `password(n)` at its n-th ask, counted in
  // `asked`, and says to go on.
  TOstrelTable& ServedVault(TServerFixture& fx, int& asked, std::function<std::string(int)> password) {
    TOstrelSession& session = Connect(fx.Port());
    session.OnPassword = [&asked, password](TOstrelSession* sender, bool& continueOpen) {
      sender->AddTablePassword(password(++asked));
      continueOpen = true;
    };
    return RemoteTable("Vault");
  }
};

TEST_F(RemoteFiltersTest, ExpressionFiltersOnTheServerShowWhatTheFolderShows) {
  TOstrelTable& local = FillPeople();
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  TOstrelTable& remote = RemoteTable("People");
  remote.Open();
  struct TCase {
    const char* filter;
    const char* index;
    size_t expected;
  };
  // Comparisons both ways round, LIKE, a partial compare, OR across
  // indexes, and one that nothing passes.
  const TCase cases[] = {
      {"Team = 2", "", 10},
      {"5 < ID", "ByTeam", 35},
      {"Surname LIKE 'Person1%'", "ByName", 6},
      {"Surname = 'Pers*'", "", 40},
      {"Team = 1 OR ID > 35", "ByBorn", 14},
      {"ID > 100", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.filter);
    for (TOstrelTable* t : {&local, &remote}) {
      t->SetIndexName(c.index);
      t->SetFilter(c.filter);
      t->SetFilteredValue(true);
    }
    const std::vector<int> ids = Ids(local);
    EXPECT_EQ(ids.size(), c.expected);
    EXPECT_EQ(Ids(remote), ids);
  }
  remote.SetFilteredValue(false);
  EXPECT_EQ(Ids(remote).size(), 40u);
  remote.Close();
  local.Close();
}

TEST_F(RemoteFiltersTest, OnFilterRecordFiltersARemoteTableAfterItsExpression) {
  TOstrelTable& local = FillPeople();
  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  TOstrelTable& remote = RemoteTable("People");
  int asked = 0;
  const auto evenIds = [&asked](platform::data::TDataSet* d, bool& accept) {
    ++asked;
    accept = d->FieldByName("ID")->AsInteger() % 2 == 0;
  };
  remote.SetOnFilterRecordValue(evenIds);
  local.SetOnFilterRecordValue([](platform::data::TDataSet* d, bool& accept) {
    accept = d->FieldByName("ID")->AsInteger() % 2 == 0;
  });
  remote.SetFilteredValue(true);
  local.SetFilteredValue(true);
  remote.Open();
  EXPECT_EQ(Ids(remote), Ids(local));
  EXPECT_EQ(Ids(remote).size(), 20u);
  EXPECT_GT(asked, 0);
  EXPECT_LE(asked, 2 * 40);

  // With an expression too, the handler sees only the records it passes.
  remote.Close();
  asked = 0;
  remote.SetFilter("ID > 30");
  local.SetFilter("ID > 30");
  remote.Open();
  EXPECT_EQ(Ids(remote), Ids(local));
  EXPECT_EQ(Ids(remote).size(), 5u);
  EXPECT_LE(asked, 10);
  EXPECT_GT(asked, 0);
  // A search goes through a clone of the server's cursor: it sees the
  // filters too, and the client's clone answers its questions.
  EXPECT_TRUE(remote.Locate("ID", 34, {}));
  EXPECT_FALSE(remote.Locate("ID", 33, {}));  // the handler's
  EXPECT_FALSE(remote.Locate("ID", 20, {}));  // the expression's
  remote.Close();
  local.Close();
}

// IDs of the records `cursor` visits.
std::vector<int32_t> VisitedIds(TDataCursor& cursor) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  for (int i = 0; i < 1000 && cursor.GetNextRecord(record.data()) == OSTREL_NONE; ++i) {
    int32_t id = 0;
    bool isNull = false;
    cursor.GetFieldValue(1, record.data(), isNull, reinterpret_cast<uint8_t*>(&id));
    ids.push_back(id);
  }
  return ids;
}

TEST_F(RemoteFiltersTest, TextSearchesRunOnTheServerOverTheWordsItsWritesKeep) {
  TOstrelDatabase& here = Default().AcquireDatabase(folder_);
  // Texts(ID integer primary, Note string(60)) with a full-text index on
  // Note; records written here and through the server.
  const auto append = [](TDataCursor& cursor, int32_t id, const std::string& note) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.ClearRecordBuffer(record.data());
    cursor.SetFieldValue(1, record.data(), false, false, reinterpret_cast<const uint8_t*>(&id));
    cursor.SetFieldValue(2, record.data(), false, false, reinterpret_cast<const uint8_t*>(note.c_str()));
    cursor.AppendRecord(record.data(), false);
  };
  TDataCursor local(*here.DataDirectory());
  local.SetTableName("Texts");
  local.SetExclusive(true);
  TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Note", fldString, 60)});
  definition.Indexes[0] = IndexOn("", {1}, true);
  definition.TextIndex = IndexOn("", {2}, false);
  local.CreateTable(definition);
  local.SetExclusive(false);
  local.OpenCursor();
  append(local, 1, "red green red");
  append(local, 2, "blue sky");
  local.CloseCursor();

  TServerFixture fx(60'000, 64, folder_);
  Connect(fx.Port());
  TDataCursor remote(*Served().DataDirectory());
  remote.SetTableName("Texts");
  remote.OpenCursor();
  append(remote, 3, "greener pastures");
  append(remote, 4, "grey skies");
  local.OpenCursor();
  for (const char* search : {"TEXTSEARCH('gre*' IN Note)", "TEXTSEARCH('sky' IN Note)",
                             "TEXTSEARCH('red green' IN Note)", "TEXTOCCURS('red' IN Note) = 2"}) {
    SCOPED_TRACE(search);
    std::vector<std::vector<int32_t>> seen;
    for (TDataCursor* cursor : {&local, &remote}) {
      TFilter* filter = cursor->AddFilter(search, TFilterOptions{});
      cursor->ActivateFilter(filter);
      seen.push_back(VisitedIds(*cursor));
      cursor->DropFilter(filter);
    }
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[1], seen[0]);
  }
  remote.CloseCursor();
  local.CloseCursor();
  Default().ReleaseDatabase(&here);
}

bool ThrowingFilter(void* calls, TDataCursor&, const uint8_t*, uint32_t) {
  ++*static_cast<int*>(calls);
  throw std::runtime_error("the handler failed");
}

TEST_F(RemoteFiltersTest, ACallbackFilterThatThrowsEndsTheCallOnceAndNothingIsResent) {
  FillPeople().Close();
  TServerFixture fx(60'000, 64, folder_);
  TLossyProxy proxy(fx.Port());
  Connect(proxy.Port());
  TDataCursor cursor(*Served().DataDirectory());
  cursor.SetTableName("People");
  cursor.OpenCursor();
  int calls = 0;
  TFilterOptions options;
  options.AfterOthers = true;
  TFilter* filter = cursor.AddFilter({}, options, &ThrowingFilter, &calls);
  EXPECT_NE(filter->RemoteHandle(), 0);
  EXPECT_THROW(cursor.ActivateFilter(filter), std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(proxy.Connections(), 1);  // no reconnect, no second try

  // The session goes on over a new link once the filter is out of the way.
  cursor.DropFilter(filter);
  EXPECT_EQ(proxy.Connections(), 2);
  cursor.SetToBegin();
  int seen = 0;
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int i = 0; i < 100 && cursor.GetNextRecord(record.data()) == OSTREL_NONE; ++i) ++seen;
  EXPECT_EQ(seen, 40);
  EXPECT_EQ(calls, 1);
  cursor.CloseCursor();
}

TEST_F(RemoteFiltersTest, AnEncryptedTableAsksOnPasswordOnceAndOpens) {
  CreateEncryptedTable(Default(), "Vault", "s3cret");
  TServerFixture fx(60'000, 64, folder_);
  int asked = 0;
  TOstrelTable& vault = ServedVault(fx, asked, [](int) { return std::string("s3cret"); });
  vault.Open();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(vault.RecordCount(), 0);
  vault.Close();
  vault.Open();  // the server's session keeps the password
  EXPECT_EQ(asked, 1);
  vault.Close();
}

TEST_F(RemoteFiltersTest, AHandlerThatAlwaysContinuesEndsInInsufficientRights) {
  CreateEncryptedTable(Default(), "Vault", "s3cret");
  TServerFixture fx(60'000, 64, folder_);
  int asked = 0;
  TOstrelTable& vault = ServedVault(fx, asked, [](int n) { return "wrong" + std::to_string(n); });
  EXPECT_EQ(CodeOf([&] { vault.Open(); }), OSTREL_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(vault.Active());
  // The link stayed in step: the session still serves.
  FillPeople().Close();
  TOstrelTable& people = RemoteTable("People");
  people.Open();
  EXPECT_EQ(people.RecordCount(), 40);
  people.Close();
}

}  // namespace
}  // namespace ostrel::test
