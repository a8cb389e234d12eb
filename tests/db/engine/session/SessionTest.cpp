/*
 * Checks how a data session shares one directory among the spellings of a folder, counts
 * references to it and frees it, and how it keeps passwords, its temporary folder, progress steps
 * and hooks. It also checks that remote work with no server fails with a clear error. The last two
 * tests check the path helpers the session relies on: table-name extensions, names that must stay
 * inside their folder, and folder comparison whatever the case, slashes or outer spaces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/storage/PooledMemory.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/EngineErrors.h"

namespace ostrel {
namespace {

// Turns a callable into the engine error code it raised, so each expectation compares one code.
constexpr auto CodeOf = &mavrel::test::EngineErrorCodeOf;

TEST(DataSession, SpellingsOfOneFolderShareOneDirectory) {
  TDataSession session;
  TDataDirectory* first = session.OpenDataDir("Mavrel", "/srv/Mavrel/Data/");
  // Case, outer spaces, backslashes and a missing or present trailing delimiter must all reach the
  // directory opened on the line above.
  for (const char* spelling : {"/SRV/mavrel/data", " /srv/Mavrel/Data ", "\\srv\\Mavrel\\Data\\"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(session.OpenDataDir("Other", spelling), first);
  }
  // One first open plus three more spellings gives four references to one object.
  EXPECT_EQ(first->RefCount(), 4);
  // The first open fixes the stored path and name; later opens under "Other" or another spelling
  // change neither.
  EXPECT_EQ(first->Path(), "/srv/Mavrel/Data/");
  EXPECT_EQ(first->Name(), "Mavrel");
  // A different last component is another folder, so a second directory appears and the count
  // becomes 2.
  EXPECT_NE(session.OpenDataDir("Mavrel", "/srv/Mavrel/Data2"), first);
  EXPECT_EQ(session.DirectoryCount(), 2u);
}

TEST(DataSession, DirectoryIsFreedOnlyWithItsLastReference) {
  TDataSession session;
  TDataDirectory* dir = session.OpenDataDir("A", "/tmp/a");
  session.OpenDataDir("A", "/tmp/a");
  // Two opens give two references, so the first close only takes the count down to 1.
  session.CloseDataDir(dir);
  ASSERT_EQ(session.DirectoryCount(), 1u);
  EXPECT_EQ(dir->RefCount(), 1);
  session.CloseDataDir(dir);
  EXPECT_EQ(session.DirectoryCount(), 0u);
  session.CloseDataDir(dir);  // no longer the session's: nothing happens
  TDataSession other;
  // A directory of another session is not this session's, so closing it here leaves the other
  // session's count at 1.
  session.CloseDataDir(other.OpenDataDir("B", "/tmp/b"));
  EXPECT_EQ(other.DirectoryCount(), 1u);
}

TEST(DataSession, EmptyPathGivesCreationFolderExceptForMemory) {
  TDataSession session;
  // Only the name "Memory" keeps an empty path; the next line reaches that directory again with
  // another case and a trailing space.
  EXPECT_EQ(session.OpenDataDir("Memory", "")->Path(), "");
  EXPECT_EQ(session.OpenDataDir("memory ", "")->RefCount(), 2);
  // Any other name with an empty path opens the session's creation folder, which ends in a
  // delimiter.
  EXPECT_EQ(session.OpenDataDir("Mavrel", "")->Path(), session.CreationDirectory());
  EXPECT_TRUE(HasTrailingDelimiter(session.CreationDirectory()));
}

TEST(DataSession, OpeningADirectoryTakesNoPoolMemoryAhead) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Buffer settings (data, index) in MiB, from none to far more than a
  // statement could use: an open maps no region of the pool, whatever the
  // settings; a table's caches take their memory as they fill.
  struct TCase {
    uint32_t data, index;
  };
  const TCase cases[] = {{0, 0}, {1, 1}, {3, 2}, {64, 256}};
  int folder = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data << " + " << c.index << " MiB");
    const TPooledMemoryStats before = PooledMemoryStats();
    TDataSession session;
    // Each case adds 16384 to its MiB figure, so even the {0, 0} case passes a non-zero buffer
    // size.
    session.SetBufferSettings(c.data * kMiB + 16384, 64, c.index * kMiB + 16384, 32768, 64);
    // A new folder name for each case makes every open a fresh directory.
    session.OpenDataDir("Reserve", "/tmp/reserve" + std::to_string(++folder));
    EXPECT_EQ(PooledMemoryStats().RegionBytes, before.RegionBytes);
    EXPECT_EQ(PooledMemoryStats().SpareBytes, before.SpareBytes);
  }
}

TEST(DataSession, PasswordsAreExactAndUnique) {
  TDataSession session;
  session.AddPassword("");
  session.AddPassword("Secret");
  session.AddPassword("Secret");
  session.AddPassword("other");
  // The empty password and the second "Secret" are not added, so only "Secret" and "other" count.
  EXPECT_EQ(session.PasswordCount(), 2u);
  EXPECT_TRUE(session.HasPassword("Secret"));
  EXPECT_FALSE(session.HasPassword("secret"));
  // Deleting matches exactly as adding does, so the wrong case removes nothing.
  session.DelPassword("SECRET");
  EXPECT_EQ(session.PasswordCount(), 2u);
  session.DelPassword("Secret");
  EXPECT_FALSE(session.HasPassword("Secret"));
  session.AddPassword(std::string(300, 'x'));
  // A 300-character password answers to its first 255 characters.
  EXPECT_TRUE(session.HasPassword(std::string(255, 'x')));
  session.DelAllPasswords();
  EXPECT_EQ(session.PasswordCount(), 0u);
}

TEST(DataSession, TempDirectoryFallsBackToCreationFolder) {
  TDataSession session;
  EXPECT_FALSE(session.GetTempDirectory().empty());
  // The path is trimmed and given a trailing delimiter.
  session.SetPrivateDir(" /var/tmp/x ");
  EXPECT_EQ(session.GetTempDirectory(), "/var/tmp/x/");
  // An empty private folder sends temporary files back to the creation folder.
  session.SetPrivateDir("");
  EXPECT_EQ(session.GetTempDirectory(), session.CreationDirectory());
}

TEST(DataSession, ProgressStep) {
  const struct {
    uint16_t steps;
    uint16_t step;
  } cases[] = {{20, 5}, {3, 33}, {0, 100}, {1, 100}, {200, 0}};
  TDataSession session;
  for (const auto& c : cases) {
    session.SetProgressSteps(c.steps);
    EXPECT_EQ(session.GetProgressStep(), c.step) << c.steps;
  }
}

TEST(DataSession, RemoteWorkWithoutAServerIsRefusedClearly) {
  TDataSession session;
  session.SetRemote(true);
  // A port nobody listens on, held closed for the test.
  const mavrel::test::TClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  // The closed port makes the connection fail straight away instead of timing out.
  session.RemoteAddress = "127.0.0.1";
  session.RemotePort = closed.Port();
  EXPECT_EQ(CodeOf([&] { session.OpenDataDir("Mavrel", ""); }), OSTREL_REMOTECONNECT);
  EXPECT_EQ(CodeOf([&] { session.AddPassword("x"); }), OSTREL_REMOTECONNECT);
  // A failed remote open registers no directory.
  EXPECT_EQ(session.DirectoryCount(), 0u);
  session.SetRemote(false);
  // Once remote mode is off, the same open works locally.
  EXPECT_NE(session.OpenDataDir("Mavrel", ""), nullptr);
}

TEST(DataSession, UnsetHooksLeaveOutputs) {
  TDataSession session;
  std::string path = "kept";
  bool flag = true;
  // With no hook set, each call leaves its output argument as it was.
  session.CallDirectoryHook(path);
  session.CallDatabaseHook("Mavrel", path);
  session.CallDatabaseFlagHook("Mavrel", flag);
  EXPECT_EQ(path, "kept");
  EXPECT_TRUE(flag);
  session.DatabaseHook = [](std::string_view db, std::string& out) { out = std::string(db) + "/"; };
  session.CallDatabaseHook("Mavrel", path);
  EXPECT_EQ(path, "Mavrel/");
}

TEST(EnginePaths, TableNamesAndExtensions) {
  EXPECT_EQ(WithTableExtension("Names", ".IDX"), "Names.IDX");
  // Outer spaces are trimmed and a ".dat" extension is replaced in any case; an extension like
  // ".b" is kept and the new one appended.
  EXPECT_EQ(WithTableExtension(" Names.dat ", ".IDX"), "Names.IDX");
  EXPECT_EQ(WithTableExtension("Names.DAT", ".DAT"), WithTableExtension("Names", ".DAT"));
  EXPECT_EQ(WithTableExtension("a.b", ".DAT"), "a.b.DAT");
  const struct {
    const char* name;
    bool inside;
  } cases[] = {{"Names", true},        {"sub/Names", true},    {"sub\\Names.DAT", true},
               {"..", false},          {"../Names", false},    {"sub\\..\\..\\x", false},
               {"/etc/passwd", false}, {"C:\\Data\\x", false}, {"", false},
               {"  ", false},          {"..Names", true},      {"a/ .. /b", false}};
  // Parent steps, rooted or drive paths and blank names are refused; "..Names" is an ordinary
  // name, and "a/ .. /b" counts as a parent step once its spaces are trimmed.
  for (const auto& c : cases) EXPECT_EQ(TableNameStaysInside(c.name), c.inside) << c.name;
}

// A statement opens its table through its own folder only when both name one
// folder; a wrong "same" reads another folder's table of that name, a wrong
// "different" opens the folder a second time.
TEST(EnginePaths, FoldersAreTheSameWhateverTheSpelling) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/data/db", "/data/db", true},        {"/data/db", "/data/db/", true},
      {"/data/db/", "/data/db", true},        {"/Data/DB", "/data/db/", true},
      {"\\data\\db", "/data/db/", true},     {"/data/db\\", "/data/db", true},
      {"  /data/db  ", "/data/db/", true},    {"/data/db/ ", " /data/db", true},
      {"", "", true},                         {"  ", "", true},
      {"/", "\\", true},                      {"C:\\Data", "c:/data/", true},
      {"/data/db", "/data/dbx", false},       {"/data/db", "/data/d", false},
      {"/data/db//", "/data/db", false},      {"/data/db//", "/data/db/", false},
      {"/data/db", "", false},                {"", "/", false},
      {"  ", "/", false},                     {"/data/db", "/data/db /", false},
      {"/data/db", "/data /db", false},       {"/data/\xc4", "/data/\xe4", false},
      {"/data/db", "/data/db/x", false},      {"/data/a/b", "/data/a\\b", true},
  };
  // Only one trailing delimiter is ignored; a doubled one, inner spaces or an empty path against
  // "/" all mean a different folder.
  for (const auto& c : cases) {
    // Each pair is also checked in reverse order, so the comparison must give the same answer both
    // ways.
    EXPECT_EQ(SameFolder(c.a, c.b), c.same) << "'" << c.a << "' '" << c.b << "'";
    EXPECT_EQ(SameFolder(c.b, c.a), c.same) << "'" << c.b << "' '" << c.a << "'";
    // The folder each names, written out, agrees.
    EXPECT_EQ(SameTextNoCase(NormalizeFolder(c.a), NormalizeFolder(c.b)), c.same) << "'" << c.a << "' '" << c.b << "'";
  }
}

}  // namespace
}  // namespace ostrel
