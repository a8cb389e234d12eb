// Database components and the session's AcquireDatabase/ReleaseDatabase:
// names and folders, duplicates, sharing, transactions, and what happens to
// a database whose session goes away.
#include <string>
#include <vector>

#include "tests/db/components/session/SessionFixture.h"

namespace ostrel::test {
namespace {

class DatabaseTest : public TSessionTest {};

// "MAVREL" finds the component named Mavrel despite the case, and no temporary is made for it; a
// folder path and "Memory" each make a temporary.
TEST_F(DatabaseTest, AcquireOpensANamedDatabaseAFolderOrMemory) {
  TOstrelDatabase& named = NewDatabase("Mavrel");
  named.SetDirectory(folder_ + "/named");
  struct TCase {
    std::string name;
    bool temporary;
    std::string directory;  // the engine directory's folder
  };
  // Engine directory paths end with a slash; Memory's path is empty.
  const std::vector<TCase> cases = {
      {"MAVREL", false, folder_ + "/named/"},
      {folder_, true, folder_ + "/"},
      {"Memory", true, ""},
  };
  TOstrelSession& session = Default();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOstrelDatabase& database = session.AcquireDatabase(c.name);
    EXPECT_EQ(database.Temporary(), c.temporary);
    if (!c.temporary) {
      EXPECT_EQ(&database, &named);
    }
    ASSERT_TRUE(database.Connected());
    EXPECT_EQ(database.DataDirectory()->Path(), c.directory);
    EXPECT_EQ(database.RefCount(), 1);
    // Acquiring again returns the same database and raises RefCount to 2.
    EXPECT_EQ(&session.AcquireDatabase(c.name), &database);  // found again by name
    EXPECT_EQ(database.RefCount(), 2);
    // Two releases balance the two acquires.
    session.ReleaseDatabase(&database);
    session.ReleaseDatabase(&database);
    EXPECT_TRUE(database.Connected());  // KeepConnection keeps it open
  }
  // A folder given as the temporary's name opens with an empty engine name;
  // "Memory" keeps neither a folder nor a server name.
  TOstrelDatabase* memory = session.FindDatabase("Memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->Directory(), "");
  EXPECT_EQ(memory->RemoteDatabase(), "");
  // The temporary made from a folder path has an engine directory with an empty name.
  EXPECT_EQ(session.FindDatabase(folder_)->DataDirectory()->Name(), "");

  // Stopping the session frees the temporaries and closes the others.
  session.SetActive(false);
  // Only the named database is left, and it is disconnected.
  EXPECT_EQ(session.Databases(), std::vector<TOstrelDatabase*>{&named});
  EXPECT_FALSE(named.Connected());
}

// With KeepConnections off, a temporary made by the session has KeepConnection off and is freed on
// its last release; a named database only closes and stays bound to the session.
TEST_F(DatabaseTest, WithoutKeepConnectionTheLastReleaseClosesOrFrees) {
  TOstrelSession& session = NewSession("Brief");
  session.SetKeepConnections(false);
  TOstrelDatabase& temporary = session.AcquireDatabase(folder_);
  EXPECT_FALSE(temporary.KeepConnection());
  session.AcquireDatabase(folder_);
  session.ReleaseDatabase(&temporary);
  ASSERT_EQ(session.Databases().size(), 1u);  // one user left
  session.ReleaseDatabase(&temporary);
  EXPECT_TRUE(session.Databases().empty());

  TOstrelDatabase& named = NewDatabase("Named", "Brief");
  named.SetKeepConnection(false);
  session.AcquireDatabase("Named");
  session.AcquireDatabase("Named");
  // Turning KeepConnection off while the database is still acquired does not close it.
  named.SetKeepConnection(false);  // still acquired: stays open
  EXPECT_TRUE(named.Connected());
  session.ReleaseDatabase(&named);
  EXPECT_TRUE(named.Connected());
  session.ReleaseDatabase(&named);
  EXPECT_FALSE(named.Connected());
  EXPECT_EQ(named.Session(), &session);

  named.SetKeepConnection(true);
  named.Open();
  // After a plain Open with nothing acquired, turning KeepConnection off closes the database at
  // once.
  named.SetKeepConnection(false);  // nobody acquired it: closes
  EXPECT_FALSE(named.Connected());
}

// The handler arms a throwing BeforeConnect on the database reported with code 2, so the connect
// fails; the temporary that AcquireDatabase made must not stay in the session.
TEST_F(DatabaseTest, AFailedOpenFreesTheTemporaryItMade) {
  TOstrelSession& session = Default();
  session.OnDatabaseNotify = [](int code, TOstrelDatabase* database) {
    if (code == 2) database->BeforeConnect = [](platform::data::TComponent*) { throw std::runtime_error("refused"); };
  };
  EXPECT_THROW(session.AcquireDatabase(folder_), std::runtime_error);
  // Clears the handler so later acquires are not refused.
  session.OnDatabaseNotify = nullptr;
  EXPECT_TRUE(session.Databases().empty());
}

TEST_F(DatabaseTest, NamesFoldersAndServerNames) {
  TOstrelDatabase& database = NewDatabase("Plain");
  // Each name with a backslash, a slash or a colon is refused for a named database; the message
  // shows backslashes as slashes, and the old name stays.
  for (const std::string name : {"C:\\Data", "Data\\Sub", "data/sub", "x:y"}) {
    SCOPED_TRACE(name);
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    EXPECT_EQ(MessageOf([&] { database.SetDatabaseName(name); }), "Database name " + shown + " is not valid.");
    EXPECT_EQ(database.DatabaseName(), "Plain");
  }
  // A temporary accepts a path as its name and stores it with forward slashes.
  auto* temporary = new TOstrelDatabase(form_.get());
  temporary->SetTemporary(true);
  temporary->SetDatabaseName("Data\\Sub");
  EXPECT_EQ(temporary->DatabaseName(), "Data/Sub");

  // Directory separators become slashes, while the remote name loses its outer spaces and
  // separators and uses backslashes.
  database.SetDirectory("C:\\Mavrel\\Data\\");
  EXPECT_EQ(database.Directory(), "C:/Mavrel/Data/");
  database.SetRemoteDatabase("  \\Sales/2026\\ ");
  EXPECT_EQ(database.RemoteDatabase(), "Sales\\2026");

  auto* unnamed = new TOstrelDatabase(form_.get());
  // Opening without a name fails and leaves the database unconnected.
  EXPECT_EQ(MessageOf([&] { unnamed->Open(); }), "Database name is missing.");
  EXPECT_FALSE(unnamed->Connected());

  database.SetDirectory(folder_);
  database.Open();
  // While the database is open, changing its name, directory, remote name or session name is
  // refused with this text.
  const std::string open = "Cannot perform this operation on an open database.";
  EXPECT_EQ(MessageOf([&] { database.SetDatabaseName("Other"); }), open);
  EXPECT_EQ(MessageOf([&] { database.SetDirectory("/elsewhere"); }), open);
  EXPECT_EQ(MessageOf([&] { database.SetRemoteDatabase("Elsewhere"); }), open);
  EXPECT_EQ(MessageOf([&] { database.SetSessionName("Other"); }), open);
  database.SetDirectory(folder_);  // the same value is no change
}

TEST_F(DatabaseTest, ADuplicateNameRemovesAnUnusedTemporaryAndRefusesAUsedOne) {
  TOstrelSession& session = Default();
  TOstrelDatabase& unused = session.AcquireDatabase("Memory");
  session.ReleaseDatabase(&unused);
  // Creating a named database with a temporary's name removes that temporary, since no one holds
  // it.
  TOstrelDatabase& named = NewDatabase("Memory");  // the unused temporary gives way
  EXPECT_EQ(session.Databases(), std::vector<TOstrelDatabase*>{&named});
  // Renamed so that the next acquire of "Memory" makes a new temporary.
  named.SetDatabaseName("Mine");

  TOstrelDatabase& used = session.AcquireDatabase("Memory");
  // Names are compared without regard to case, so "memory" clashes with the held temporary, and
  // the name stays Mine.
  EXPECT_EQ(MessageOf([&] { named.SetDatabaseName("memory"); }), "Database name memory already exists.");
  EXPECT_EQ(named.DatabaseName(), "Mine");
  TOstrelDatabase& other = NewDatabase("Other");
  EXPECT_EQ(MessageOf([&] { other.SetDatabaseName("Mine"); }), "Database name Mine already exists.");
  session.ReleaseDatabase(&used);
}

// Two HandleShared databases with the same name are no duplicate: they share one engine directory.
TEST_F(DatabaseTest, HandleSharedDatabasesShareOneDirectoryAndCloseInEitherOrder) {
  TOstrelDatabase& first = NewDatabase("Shared");
  first.SetHandleShared(true);
  first.Open();
  auto* second = new TOstrelDatabase(form_.get());
  second->SetHandleShared(true);
  second->SetDatabaseName("Shared");  // both shared: no duplicate
  second->Open();
  EXPECT_TRUE(second->Shared());
  EXPECT_EQ(second->DataDirectory(), first.DataDirectory());

  // Closing the first leaves the second working on the directory.
  first.Close();
  ASSERT_TRUE(second->Connected());
  {
    // Creating and opening a table through the second database's directory, after the first has
    // closed, shows the directory still works.
    TTableDefinition definition = Definition({Field("ID", fldInteger)});
    definition.Indexes[0] = IndexOn("", {1}, true);
    NewCursor(*second->DataDirectory(), "Kept", true)->CreateTable(definition);
    OpenCursor(*second->DataDirectory(), "Kept", false);
  }
  second->Close();
  EXPECT_FALSE(second->Shared());
  // Once both have closed, the engine session holds no directories.
  EXPECT_EQ(Default().EngineSession()->DirectoryCount(), 0u);

  // And the other way round.
  first.Open();
  second->Open();
  second->Close();
  EXPECT_TRUE(first.Connected());
  // The directory's RefCount is 1 again: the second database's Close released only its own hold.
  EXPECT_EQ(first.DataDirectory()->RefCount(), 1);
}

// Each transaction call checks the state first (closed database, no transaction, one already
// active), and each message names the database.
TEST_F(DatabaseTest, TransactionsRaiseTheirTexts) {
  TOstrelDatabase& database = NewDatabase("Books");
  EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }), "Cannot perform this operation on a closed database.");
  database.Open();
  EXPECT_EQ(MessageOf([&] { database.Commit(); }), "Database Books has no active transaction.");
  EXPECT_EQ(MessageOf([&] { database.Rollback(); }), "Database Books has no active transaction.");
  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }), "Database Books already has an active transaction.");
  database.Commit(true);
  EXPECT_FALSE(database.InTransaction());
  database.StartTransaction();
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());
}

// Deleting a session closes its databases and binds them to the default session with an empty
// session name.
TEST_F(DatabaseTest, FreeingTheBoundSessionRebindsToTheDefault) {
  TOstrelSession& session = NewSession("Other");
  TOstrelDatabase& database = NewDatabase("Books", "Other");
  EXPECT_EQ(database.Session(), &session);
  database.Open();
  EXPECT_TRUE(session.Active());
  std::vector<int> notices;
  session.OnDatabaseNotify = [&](int code, TOstrelDatabase*) { notices.push_back(code); };
  delete &session;
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.SessionName(), "");
  EXPECT_EQ(database.Session(), &Default());
  EXPECT_EQ(notices, (std::vector<int>{1}));  // closing; the session is gone before the removal
  // The rebound database opens through the default session.
  database.Open();
  EXPECT_TRUE(database.Connected());

  // A database bound to a session name that does not exist: opening says so.
  database.Close();
  // Closes first, since the session name cannot be changed while the database is open.
  database.SetSessionName("Nobody");
  EXPECT_EQ(MessageOf([&] { database.Open(); }), "Session name Nobody is not valid.");
}

}  // namespace
}  // namespace ostrel::test
